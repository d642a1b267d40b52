// Overlap search budget and the pairs of crowded clusters near each other in
// leaf order.
#include "codec/topology/CrowdedClusterPairs.h"

#include <algorithm>

namespace Orvalo::QRV {

namespace {

    constexpr size_t kVisitsPerTriangle = 16;
    constexpr size_t kPairsPerTriangle = 4;
    // Small parts search in full whatever their overlap.
    constexpr size_t kBaseVisits = 65536;
    constexpr size_t kBasePairs = 4096;

} // namespace

OverlapBudget OverlapBudgetFor(size_t triangleCount)
{
    // For 1000 triangles this gives 65536 + 16 * 1000 = 81536 visits and 4096 + 4 * 1000 = 8096
    // pairs.
    return { kBaseVisits + kVisitsPerTriangle * triangleCount, kBasePairs + kPairsPerTriangle * triangleCount };
}

bool FindOverlappingPairsWithin(const ClusterBoxTree& tree, int32_t p, int32_t q,
    std::vector<std::pair<int32_t, int32_t>>& pairs, OverlapBudget& budget)
{
    // Tested before the decrement: the count is unsigned and would wrap from 0 to a huge budget.
    if (budget.visits == 0)
        return false;
    --budget.visits;
    const BoxTreeNode& np = tree.nodes[p];
    const BoxTreeNode& nq = tree.nodes[q];
    // Boxes that miss each other end this branch as a completed search, hence true; false is kept
    // for a spent budget.
    if (!BoxesOverlap(np.box, nq.box))
        return true;
    const bool pLeaf = np.leaf >= 0;
    const bool qLeaf = nq.leaf >= 0;
    if (pLeaf && qLeaf) {
        // From (root, root) the walk reaches leaves 2 and 5 as both (2, 5) and (5, 2), and each
        // leaf with itself; the strict comparison keeps just (2, 5) and charges nothing for the
        // rest.
        if (np.leaf < nq.leaf) {
            if (budget.pairs == 0)
                return false;
            --budget.pairs;
            pairs.emplace_back(np.leaf, nq.leaf);
        }
        return true;
    }
    // The && chains below stop at the first false, so a spent budget unwinds the whole recursion.
    const auto walk = [&](int32_t x, int32_t y) { return FindOverlappingPairsWithin(tree, x, y, pairs, budget); };
    if (!pLeaf && !qLeaf)
        return walk(np.left, nq.left) && walk(np.left, nq.right) && walk(np.right, nq.left) && walk(np.right, nq.right);
    if (!pLeaf)
        return walk(np.left, q) && walk(np.right, q);
    return walk(p, nq.left) && walk(p, nq.right);
}

std::vector<std::pair<int32_t, int32_t>> NearbyLeafPairs(
    const ClusterBoxTree& tree, std::span<const uint32_t> leafOrder)
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (size_t i = 0; i < leafOrder.size(); ++i) {
        // With a window of 4, i = 0 pairs with j = 1 to 4; near the end of the list the size cuts
        // this short.
        const size_t end = std::min(leafOrder.size(), i + 1 + kCrowdedPairWindow);
        for (size_t j = i + 1; j < end; ++j) {
            const int32_t a = int32_t(leafOrder[i]);
            const int32_t b = int32_t(leafOrder[j]);
            if (BoxesOverlap(tree.boxes[size_t(a)], tree.boxes[size_t(b)]))
                pairs.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    return pairs;
}

} // namespace Orvalo::QRV
