// Strip link selection: which pairs of edge-adjacent triangles a meshlet's
// strips run through. A greedy pass prefers triangles with similar attribute
// centroids; augmenting paths (alternating unselected and selected links
// between two chain ends, as in degree-constrained matching) then join chains.
#include "codec/TriangleStrips.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Orvalo::QRV {

namespace {

    // A triangle takes part in at most this many selected links, so the selected
    // links form chains and loops.
    constexpr uint32_t kMaxLinkDegree = 2;

    // Visits one start triangle's path search may make before it gives up.
    constexpr uint32_t kPathVisitBudget = 1024;

    // Per float component, the mean of each triangle's three corner values in
    // single precision, summed in corner order from 0.
    std::vector<std::vector<float>> TriangleCentroids(const AdjacencyMesh& adjacency, size_t triangleCount)
    {
        std::vector<std::vector<float>> centroids;
        centroids.reserve(adjacency.floatComponents.size());
        for (uint32_t component : adjacency.floatComponents) {
            std::vector<float>& means = centroids.emplace_back(triangleCount, 0.0f);
            if (component >= adjacency.values.size())
                continue;
            const std::vector<uint32_t>& values = adjacency.values[component];
            for (size_t t = 0; t < triangleCount; ++t) {
                float sum = 0.0f;
                for (uint32_t vertex : adjacency.triangles[t]) {
                    // Quantised values enter as signed 32-bit integers.
                    const uint32_t value = vertex < values.size() ? values[vertex] : 0;
                    sum = sum + float(int32_t(value));
                }
                means[t] = sum / 3.0f;
            }
        }
        return centroids;
    }

    struct Candidate {
        float weight;
        uint32_t triangle;
        DualEdge* link;
    };

    void GreedyPass(AdjacencyMesh& adjacency, std::vector<uint32_t>& degree)
    {
        const size_t triangleCount = degree.size();
        const std::vector<std::vector<float>> centroids = TriangleCentroids(adjacency, triangleCount);
        std::vector<Candidate> candidates;
        for (uint32_t b = 0; b < triangleCount; ++b) {
            if (degree[b] >= kMaxLinkDegree)
                continue;
            candidates.clear();
            for (uint32_t k = adjacency.neighbourStart[b]; k < adjacency.neighbourStart[b + 1]; ++k) {
                const uint32_t d = adjacency.neighbourList[k];
                if (degree[d] >= kMaxLinkDegree)
                    continue;
                float distance = 0.0f;
                for (const std::vector<float>& means : centroids) {
                    const float delta = means[b] - means[d];
                    distance = distance + delta * delta;
                }
                candidates.push_back({ 1.0f / (distance + 1e-6f), d, &adjacency.links[adjacency.neighbourLinks[k]] });
            }
            // Closest first; the index breaks ties so the order is complete. The
            // distance is a sum of squares of finite values, so no weight is NaN.
            std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
                if (x.weight != y.weight)
                    return x.weight > y.weight;
                return x.triangle < y.triangle;
            });
            const size_t tries = std::min<size_t>(kMaxLinkDegree - degree[b], candidates.size());
            for (size_t k = 0; k < tries; ++k) {
                // A link already selected from the other side still uses up a try.
                DualEdge* link = candidates[k].link;
                if (link->flag == 0) {
                    link->flag = 1;
                    ++degree[b];
                    ++degree[candidates[k].triangle];
                }
            }
        }
    }

    // Depth-first search for an alternating path from one start triangle: it
    // leaves the start over an unselected link, alternates, and ends over an
    // unselected link at another triangle of degree at most 1.
    class AugmentingPathSearch {
    public:
        AugmentingPathSearch(const AdjacencyMesh& adjacency, const std::vector<uint32_t>& degree)
            : m_adjacency(adjacency)
            , m_degree(degree)
            , m_onPath(degree.size(), 0)
        {
        }

        bool Run(uint32_t start)
        {
            // A failed search unmarks its triangles on the way back; a path
            // found by the previous run is still marked.
            for (uint32_t t : m_path)
                m_onPath[t] = 0;
            m_path.clear();
            m_visits = 0;
            return Visit(start, true);
        }

        const std::vector<uint32_t>& Path() const { return m_path; }

    private:
        // Depth is bounded by the visit budget.
        bool Visit(uint32_t d, bool arrivedSelected)
        {
            ++m_visits;
            if (m_visits > kPathVisitBudget || m_onPath[d])
                return false;
            m_path.push_back(d);
            m_onPath[d] = 1;
            if (m_degree[d] <= 1 && !arrivedSelected && m_path.size() >= 2)
                return true;
            const uint32_t wanted = arrivedSelected ? 0u : 1u;
            for (uint32_t k = m_adjacency.neighbourStart[d]; k < m_adjacency.neighbourStart[d + 1]; ++k) {
                const DualEdge& link = m_adjacency.links[m_adjacency.neighbourLinks[k]];
                if (link.flag != wanted)
                    continue;
                if (Visit(m_adjacency.neighbourList[k], link.flag != 0))
                    return true;
            }
            m_onPath[d] = 0;
            m_path.pop_back();
            return false;
        }

        const AdjacencyMesh& m_adjacency;
        const std::vector<uint32_t>& m_degree;
        // Bytes, not bits: tested and set on every visit.
        std::vector<uint8_t> m_onPath;
        std::vector<uint32_t> m_path;
        uint32_t m_visits = 0;
    };

} // namespace

void PairOddVertices(AdjacencyMesh& adjacency, uint32_t steps)
{
    const size_t triangleCount = adjacency.triangles.size();
    std::vector<uint32_t> degree(triangleCount, 0);
    for (DualEdge& link : adjacency.links)
        link.flag = 0;
    GreedyPass(adjacency, degree);

    std::fill(degree.begin(), degree.end(), 0u);
    for (const DualEdge& link : adjacency.links) {
        degree[link.lowTriangle] += link.flag;
        degree[link.highTriangle] += link.flag;
    }

    AugmentingPathSearch search(adjacency, degree);
    for (uint32_t step = 0; step < steps; ++step) {
        bool found = false;
        for (uint32_t s = 0; s < triangleCount && !found; ++s)
            found = degree[s] <= 1 && search.Run(s);
        if (!found)
            return;
        // Inner triangles swap one selected link for another; both ends gain one.
        const std::vector<uint32_t>& path = search.Path();
        for (size_t k = 1; k < path.size(); ++k) {
            DualEdge* link = FindDualEdge(adjacency, path[k - 1], path[k]);
            const bool wasSelected = link->flag != 0;
            link->flag = wasSelected ? 0u : 1u;
            for (uint32_t t : { path[k - 1], path[k] }) {
                if (wasSelected)
                    --degree[t];
                else
                    ++degree[t];
            }
        }
    }
}

} // namespace Orvalo::QRV
