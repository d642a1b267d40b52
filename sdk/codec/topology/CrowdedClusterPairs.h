// Which pairs of undersized clusters the merge weighs when they crowd one place.
// Clusters piled on each other (coincident triangles that do not weld, one
// triangle repeated, many small pieces in one spot) overlap pair by pair, and
// the merge would weigh a number of pairs that grows with the square of their
// count. So the search for overlapping pairs first runs on a budget, in
// proportion to the part's triangles, far above what an ordinary mesh needs: on
// the benchmark meshes it visits under 2 node pairs and finds under 0.4 pairs
// per triangle, under 4 and 1 even with 64 times the default partition factor.
// A part that would pass it weighs instead only the overlapping pairs of
// clusters near each other in the box tree's leaf order, which still merges
// neighbours with neighbours, at most kCrowdedPairWindow per cluster.
#pragma once

#include "codec/topology/PartitionRefinement.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace Orvalo::QRV {

// What the search for overlapping pairs may still spend: node pairs visited
// and pairs found.
struct OverlapBudget {
    size_t visits;
    size_t pairs;
};

// The budget of a search among the undersized clusters of a part of
// `triangleCount` triangles.
OverlapBudget OverlapBudgetFor(size_t triangleCount);

// Appends every pair of distinct clusters under p and q whose boxes overlap,
// as (smaller, larger); from (root, root) each pair comes exactly once. Takes
// what it spends from the budget, and gives up (false, with the pairs found so
// far) as soon as either count would pass its budget.
bool FindOverlappingPairsWithin(const ClusterBoxTree& tree, int32_t p, int32_t q,
    std::vector<std::pair<int32_t, int32_t>>& pairs, OverlapBudget& budget);

// Leaves at most this far apart in leaf order are weighed as a pair.
inline constexpr size_t kCrowdedPairWindow = 4;

// Every pair (smaller, larger) of the tree's clusters whose boxes overlap and
// that lie at most kCrowdedPairWindow apart in `leafOrder`, the cluster list as
// SplitByCentroid left it, once each.
std::vector<std::pair<int32_t, int32_t>> NearbyLeafPairs(
    const ClusterBoxTree& tree, std::span<const uint32_t> leafOrder);

} // namespace Orvalo::QRV
