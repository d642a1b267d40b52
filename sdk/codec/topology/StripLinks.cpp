// Strip link selection: which pairs of edge-adjacent triangles a meshlet's
// strips run through. A greedy pass prefers triangles with similar attribute
// centroids; augmenting paths (alternating unselected and selected links
// between two chain ends, as in degree-constrained matching) then join chains.
#include "codec/topology/TriangleStrips.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV {

namespace {

    // A triangle takes part in at most this many selected links, so the selected
    // links form chains and loops.
    constexpr uint32_t kMaxLinkDegree = 2;

    // Visits one start triangle's path search may make before it gives up.
    constexpr uint32_t kPathVisitBudget = 1024;

    // Closest first; the index breaks ties so the order is complete. The
    // distance is a sum of squares of finite values, so no weight is NaN.
    bool CandidateBefore(const StripScratch::Candidate& x, const StripScratch::Candidate& y)
    {
        if (x.weight != y.weight)
            return x.weight > y.weight;
        return x.triangle < y.triangle;
    }

    void GreedyPass(const AdjacencyMesh& adjacency, StripScratch& scratch)
    {
        using Candidate = StripScratch::Candidate;
        const uint32_t triangleCount = uint32_t(adjacency.triangles.size());
        const size_t floatCount = adjacency.floatComponents.size();
        assert(adjacency.centroidValues.size() == size_t(triangleCount) * floatCount);
        const float* centroids = adjacency.centroidValues.data();
        uint8_t* degree = scratch.degree.data();
        uint8_t* flags = scratch.linkFlags.data();
        std::vector<Candidate>& candidates = scratch.candidates;
        for (uint32_t b = 0; b < triangleCount; ++b) {
            if (degree[b] >= kMaxLinkDegree)
                continue;
            candidates.clear();
            const float* own = centroids + size_t(b) * floatCount;
            for (uint32_t k = adjacency.neighbourStart[b]; k < adjacency.neighbourStart[b + 1]; ++k) {
                const uint32_t d = adjacency.neighbourList[k];
                if (degree[d] >= kMaxLinkDegree)
                    continue;
                const float* other = centroids + size_t(d) * floatCount;
                float distance = 0.0f;
                for (size_t i = 0; i < floatCount; ++i) {
                    const float delta = own[i] - other[i];
                    distance = distance + delta * delta;
                }
                // Lists are short: insertion keeps them sorted.
                const Candidate candidate { 1.0f / (distance + 1e-6f), d, adjacency.neighbourLinks[k] };
                candidates.push_back(candidate);
                size_t j = candidates.size() - 1;
                for (; j > 0 && CandidateBefore(candidate, candidates[j - 1]); --j)
                    candidates[j] = candidates[j - 1];
                candidates[j] = candidate;
            }
            const size_t tries = std::min<size_t>(kMaxLinkDegree - degree[b], candidates.size());
            for (size_t k = 0; k < tries; ++k) {
                // A link already selected from the other side still uses up a try.
                const Candidate& candidate = candidates[k];
                if (flags[candidate.link] == 0) {
                    flags[candidate.link] = 1;
                    ++degree[b];
                    ++degree[candidate.triangle];
                }
            }
        }
    }

    // Depth-first search for an alternating path from one start triangle: it
    // leaves the start over an unselected link, alternates, and ends over an
    // unselected link at another triangle of degree at most 1. It walks simple
    // paths (a triangle may be reached again along another path) until the
    // visit budget runs out.
    //
    // Every step searches again from every start. A failed search could be
    // skipped until a path touches what it reached, but measured on real
    // meshes the searches that fail again are the short ones: remembering
    // them cost more than searching again.
    class AugmentingPathSearch {
    public:
        AugmentingPathSearch(const AdjacencyMesh& adjacency, StripScratch& scratch)
            : m_adjacency(adjacency)
            , m_scratch(scratch)
            , m_triangleCount(adjacency.triangles.size())
        {
            // A simple path holds each triangle at most once.
            scratch.onPath.assign(m_triangleCount, 0);
            scratch.path.resize(m_triangleCount);
            scratch.pathLinks.resize(m_triangleCount);
            scratch.searchStack.resize(m_triangleCount);
        }

        // Finds the first start, in ascending order, whose search succeeds.
        bool FindPath()
        {
            for (uint32_t s = 0; s < m_triangleCount; ++s) {
                if (m_scratch.degree[s] <= 1 && Run(s))
                    return true;
            }
            return false;
        }

        // Flips every link of the path found: inner triangles swap one selected
        // link for another, both ends gain one.
        void TogglePath()
        {
            const uint32_t* path = m_scratch.path.data();
            uint8_t* degree = m_scratch.degree.data();
            uint8_t* flags = m_scratch.linkFlags.data();
            for (size_t k = 1; k < m_depth; ++k) {
                const uint32_t link = m_scratch.pathLinks[k];
                const bool wasSelected = flags[link] != 0;
                flags[link] = wasSelected ? 0 : 1;
                for (uint32_t t : { path[k - 1], path[k] }) {
                    if (wasSelected)
                        --degree[t];
                    else
                        ++degree[t];
                }
            }
        }

    private:
        void ClearPath()
        {
            for (size_t k = 0; k < m_depth; ++k)
                m_scratch.onPath[m_scratch.path[k]] = 0;
            m_depth = 0;
        }

        // On success the path stays marked until the next run; a failed search
        // leaves nothing marked.
        bool Run(uint32_t start)
        {
            // The path found by the previous run is still marked.
            ClearPath();
            const uint32_t* neighbourStart = m_adjacency.neighbourStart.data();
            const uint32_t* neighbourList = m_adjacency.neighbourList.data();
            const uint32_t* neighbourLinks = m_adjacency.neighbourLinks.data();
            const uint8_t* flags = m_scratch.linkFlags.data();
            const uint8_t* degree = m_scratch.degree.data();
            uint8_t* onPath = m_scratch.onPath.data();
            uint32_t* path = m_scratch.path.data();
            uint32_t* pathLinks = m_scratch.pathLinks.data();
            // Per path position, the next neighbour entry to try.
            uint32_t* cursor = m_scratch.searchStack.data();

            // The start is the first visit; it arrived "over a selected link", so
            // it leaves over an unselected one and cannot end the path itself.
            // The top of the path (triangle d, next entry k, end of its entries)
            // stays in locals; the cursors below it are kept in `cursor`.
            uint32_t visits = 1;
            size_t depth = 1;
            uint32_t d = start;
            uint32_t k = neighbourStart[start];
            uint32_t end = neighbourStart[start + 1];
            path[0] = start;
            pathLinks[0] = 0;
            onPath[start] = 1;
            for (;;) {
                // Position 0 leaves over an unselected link, 1 over a selected one, ...
                const uint8_t wanted = uint8_t((depth - 1) & 1);
                while (k < end && flags[neighbourLinks[k]] != wanted)
                    ++k;
                if (k == end) {
                    onPath[d] = 0;
                    if (--depth == 0)
                        break;
                    d = path[depth - 1];
                    k = cursor[depth - 1];
                    end = neighbourStart[d + 1];
                    continue;
                }
                if (++visits > kPathVisitBudget) {
                    // Every later visit would fail at once as well.
                    m_depth = depth;
                    ClearPath();
                    return false;
                }
                const uint32_t f = neighbourList[k];
                if (onPath[f] != 0) {
                    ++k;
                    continue;
                }
                cursor[depth - 1] = k + 1;
                path[depth] = f;
                pathLinks[depth] = neighbourLinks[k];
                onPath[f] = 1;
                ++depth;
                // Arrived over an unselected link at a chain end: a path.
                if (wanted == 0 && degree[f] <= 1) {
                    m_depth = depth;
                    return true;
                }
                d = f;
                k = neighbourStart[f];
                end = neighbourStart[f + 1];
            }
            m_depth = 0;
            return false;
        }

        const AdjacencyMesh& m_adjacency;
        StripScratch& m_scratch;
        const size_t m_triangleCount;
        // Triangles on the current path: path[0] to path[m_depth - 1].
        size_t m_depth = 0;
    };

} // namespace

void PairOddVertices(AdjacencyMesh& adjacency, uint32_t steps)
{
    StripScratch scratch;
    PairOddVertices(adjacency, steps, scratch);
}

void PairOddVertices(AdjacencyMesh& adjacency, uint32_t steps, StripScratch& scratch)
{
    const size_t triangleCount = adjacency.triangles.size();
    scratch.degree.assign(triangleCount, 0);
    scratch.linkFlags.assign(adjacency.links.size(), 0);
    GreedyPass(adjacency, scratch);

    std::fill(scratch.degree.begin(), scratch.degree.end(), uint8_t(0));
    for (size_t i = 0; i < adjacency.links.size(); ++i) {
        const DualEdge& link = adjacency.links[i];
        scratch.degree[link.lowTriangle] += scratch.linkFlags[i];
        scratch.degree[link.highTriangle] += scratch.linkFlags[i];
    }

    AugmentingPathSearch search(adjacency, scratch);
    for (uint32_t step = 0; step < steps; ++step) {
        if (!search.FindPath())
            break;
        search.TogglePath();
    }
    for (size_t i = 0; i < adjacency.links.size(); ++i)
        adjacency.links[i].flag = scratch.linkFlags[i];
}

} // namespace Orvalo::QRV
