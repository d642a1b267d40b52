// Which triangles of one edge link across it. Two triangles that run an edge in
// opposite directions may link; on an edge that many triangles share (a crafted
// book of pages, one triangle repeated) linking every such pair makes the links
// grow with the square of the edge's triangles, and every pass over neighbours
// with them. So, along the edge's triangles in ascending order, a triangle links
// only the kEdgeLinkReach nearest of the other direction on either side: no
// triangle gets more than 2 * kEdgeLinkReach links from one edge, and an edge of
// at most kEdgeLinkReach + 1 triangles (every edge of an ordinary mesh) keeps
// every pair.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV {

inline constexpr size_t kEdgeLinkReach = 16;

// Storage of ForEachPairWithinReach, kept from edge to edge.
struct EdgeWayScratch {
    std::vector<uint8_t> forward;
    // Positions of the entries of each direction: [0] larger to smaller vertex, [1] smaller to larger.
    std::vector<uint32_t> ways[2];
};

// For the `count` distinct triangle entries of one edge, ascending, where
// runsForward(p) tells whether entry p runs the edge from its smaller vertex to
// its larger: calls visit(p, q) for every pair p < q of opposite directions
// within reach, ascending by p, then q. Within reach: fewer than kEdgeLinkReach
// entries of q's direction lie between them, and fewer than kEdgeLinkReach of
// p's direction.
template <typename RunsForward, typename Visit>
void ForEachPairWithinReach(size_t count, EdgeWayScratch& scratch, RunsForward&& runsForward, Visit&& visit)
{
    scratch.forward.resize(count);
    scratch.ways[0].clear();
    scratch.ways[1].clear();
    for (size_t p = 0; p < count; ++p) {
        const uint8_t way = runsForward(p) ? 1 : 0;
        scratch.forward[p] = way;
        scratch.ways[way].push_back(uint32_t(p));
    }
    // Entries of each direction before p.
    size_t before[2] = { 0, 0 };
    for (size_t p = 0; p < count; ++p) {
        const uint8_t own = scratch.forward[p];
        const uint8_t other = own ^ 1;
        const size_t rank = before[own]++;
        const std::vector<uint32_t>& others = scratch.ways[other];
        const size_t end = std::min(others.size(), before[other] + kEdgeLinkReach);
        for (size_t k = before[other]; k < end; ++k) {
            const size_t q = others[k];
            // q - k entries of p's direction lie before q, rank + 1 of them up to p.
            if (q - k - (rank + 1) >= kEdgeLinkReach)
                break;
            visit(p, q);
        }
    }
}

} // namespace Orvalo::QRV
