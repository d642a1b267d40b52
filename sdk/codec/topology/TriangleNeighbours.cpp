// Edge adjacency around vertices: the triangles around each vertex in one
// counting sort; then, vertex block by vertex block in parallel, every edge
// paired once at its smaller vertex, each link written into the two
// triangles' slots for the corners of the shared edge; last the slots (and
// the rare further neighbours of non-manifold edges) as neighbour lists.
#include "codec/topology/TriangleNeighbours.h"

#include "codec/topology/EdgeLinkReach.h"
#include "codec/topology/TriangleEdges.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace Orvalo::QRV {

namespace {

    constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;
    // Triangles around one vertex beyond which a list is sorted with std::sort
    // rather than by insertion.
    constexpr ptrdiff_t kLongAroundList = 48;

    bool RepeatsVertex(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[2] == t[0]; }

    uint32_t CornerOf(const Triangle& t, uint32_t vertex) { return t[0] == vertex ? 0u : (t[1] == vertex ? 1u : 2u); }

    // A triangle around a vertex v, with the corners that follow v in its
    // winding: v -> after[0] -> after[1] -> v.
    struct AroundEntry {
        uint32_t triangle;
        uint32_t after[2];
    };

    // Triangles around each vertex, ascending, each listed once per vertex;
    // and per vertex whether one of them repeats a vertex.
    struct VertexTriangles {
        std::vector<uint32_t> start;
        // Every entry is written before it is read: left uninitialised, so
        // that its pages are first touched where the entries are written.
        std::unique_ptr<AroundEntry[]> list;
        std::vector<uint8_t> repeats;
    };

    // Distinct corners of t in corner order: t[0], then t[1] and t[2] unless
    // they repeat an earlier corner. Calls visit(vertex, entry).
    template <typename Visit> void ForEachDistinctCorner(const Triangle& t, uint32_t i, Visit&& visit)
    {
        visit(t[0], AroundEntry { i, { t[1], t[2] } });
        if (t[1] != t[0])
            visit(t[1], AroundEntry { i, { t[2], t[0] } });
        if (t[2] != t[0] && t[2] != t[1])
            visit(t[2], AroundEntry { i, { t[0], t[1] } });
    }

    // In one counting sort.
    VertexTriangles TrianglesAroundVerticesSerially(const std::vector<Triangle>& triangles, uint32_t largest)
    {
        VertexTriangles around;
        std::vector<uint32_t>& start = around.start;
        start.assign(size_t(largest) + 2, 0);
        around.repeats.assign(size_t(largest) + 1, 0);
        for (const Triangle& t : triangles) {
            ++start[size_t(t[0]) + 1];
            start[size_t(t[1]) + 1] += t[1] != t[0] ? 1u : 0u;
            start[size_t(t[2]) + 1] += (t[2] != t[0] && t[2] != t[1]) ? 1u : 0u;
        }
        for (size_t v = 1; v < start.size(); ++v)
            start[v] += start[v - 1];
        around.list.reset(new AroundEntry[start.back()]);
        // start[v] serves as vertex v's fill position, then moves back.
        for (uint32_t i = 0; i < triangles.size(); ++i) {
            const Triangle& t = triangles[i];
            ForEachDistinctCorner(t, i, [&](uint32_t v, const AroundEntry& entry) { around.list[start[v]++] = entry; });
            if (RepeatsVertex(t))
                around.repeats[t[0]] = around.repeats[t[1]] = around.repeats[t[2]] = 1;
        }
        for (size_t v = start.size() - 1; v > 0; --v)
            start[v] = start[v - 1];
        start[0] = 0;
        return around;
    }

    // The same lists on the thread pool: counts and fill positions taken with
    // atomic increments, so entries land in any order within their vertex's
    // list, which is then sorted by triangle (each triangle is there once).
    VertexTriangles TrianglesAroundVerticesInParallel(const std::vector<Triangle>& triangles, uint32_t largest)
    {
        VertexTriangles around;
        const size_t vertexCount = size_t(largest) + 1;
        const size_t triangleCount = triangles.size();
        const size_t triangleBlocks = (triangleCount + kAroundBlockTriangles - 1) / kAroundBlockTriangles;
        std::vector<uint32_t>& start = around.start;
        start.assign(vertexCount + 1, 0);
        around.repeats.assign(vertexCount, 0);
        Platform::ParallelFor(triangleBlocks, [&](size_t block) {
            const size_t end = std::min(triangleCount, (block + 1) * kAroundBlockTriangles);
            for (size_t i = block * kAroundBlockTriangles; i < end; ++i) {
                const Triangle& t = triangles[i];
                ForEachDistinctCorner(t, uint32_t(i), [&](uint32_t v, const AroundEntry&) {
                    std::atomic_ref<uint32_t>(start[size_t(v) + 1]).fetch_add(1, std::memory_order_relaxed);
                });
                if (RepeatsVertex(t)) {
                    for (uint32_t v : t)
                        std::atomic_ref<uint8_t>(around.repeats[v]).store(1, std::memory_order_relaxed);
                }
            }
        });
        for (size_t v = 1; v < start.size(); ++v)
            start[v] += start[v - 1];
        around.list.reset(new AroundEntry[start.back()]);
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        Platform::ParallelFor(triangleBlocks, [&](size_t block) {
            const size_t end = std::min(triangleCount, (block + 1) * kAroundBlockTriangles);
            for (size_t i = block * kAroundBlockTriangles; i < end; ++i) {
                ForEachDistinctCorner(triangles[i], uint32_t(i), [&](uint32_t v, const AroundEntry& entry) {
                    const uint32_t slot = std::atomic_ref<uint32_t>(fill[v]).fetch_add(1, std::memory_order_relaxed);
                    around.list[slot] = entry;
                });
            }
        });
        std::vector<uint32_t>().swap(fill);
        const size_t vertexBlocks = (vertexCount + kNeighbourBlockVertices - 1) / kNeighbourBlockVertices;
        Platform::ParallelFor(vertexBlocks, [&](size_t block) {
            const size_t end = std::min(vertexCount, (block + 1) * kNeighbourBlockVertices);
            for (size_t v = block * kNeighbourBlockVertices; v < end; ++v) {
                AroundEntry* first = around.list.get() + start[v];
                AroundEntry* last = around.list.get() + start[v + 1];
                // Most lists are short: insertion sort, but not for the long list of a hub vertex.
                if (last - first > kLongAroundList) {
                    std::sort(first, last,
                        [](const AroundEntry& x, const AroundEntry& y) { return x.triangle < y.triangle; });
                    continue;
                }
                for (AroundEntry* i = first + 1; i < last; ++i) {
                    const AroundEntry value = *i;
                    AroundEntry* j = i;
                    for (; j > first && value.triangle < (j - 1)->triangle; --j)
                        *j = *(j - 1);
                    *j = value;
                }
            }
        });
        return around;
    }

    // The serial or the parallel counting sort: both give the same lists.
    VertexTriangles TrianglesAroundVertices(const std::vector<Triangle>& triangles)
    {
        uint32_t largest = 0;
        for (const Triangle& t : triangles)
            largest = std::max({ largest, t[0], t[1], t[2] });
        if (triangles.size() > kAroundBlockTriangles && Platform::MaxParallelism() != 1)
            return TrianglesAroundVerticesInParallel(triangles, largest);
        return TrianglesAroundVerticesSerially(triangles, largest);
    }

    // A neighbour beyond the first across one corner's edge (a non-manifold edge).
    struct ExtraNeighbour {
        uint32_t triangle;
        uint32_t corner;
        uint32_t neighbour;
    };

    bool ExtraNeighbourLess(const ExtraNeighbour& x, const ExtraNeighbour& y)
    {
        if (x.triangle != y.triangle)
            return x.triangle < y.triangle;
        if (x.corner != y.corner)
            return x.corner < y.corner;
        return x.neighbour < y.neighbour;
    }

    // Puts the further neighbours in ExtraNeighbourLess order. An ordinary mesh has
    // few, sorted at once; crowded edges give every triangle some (up to
    // 2 * kEdgeLinkReach per edge), grouped by triangle in a counting pass and
    // sorted triangle by triangle, in time linear in their count. Either way the
    // same order: no two entries are equal.
    void SortExtraNeighbours(std::vector<ExtraNeighbour>& extra, size_t triangleCount)
    {
        if (extra.size() < triangleCount / 4) {
            std::sort(extra.begin(), extra.end(), ExtraNeighbourLess);
            return;
        }
        std::vector<uint32_t> start(triangleCount + 1, 0);
        for (const ExtraNeighbour& entry : extra)
            ++start[size_t(entry.triangle) + 1];
        for (size_t t = 0; t < triangleCount; ++t)
            start[t + 1] += start[t];
        std::vector<ExtraNeighbour> grouped(extra.size());
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (const ExtraNeighbour& entry : extra)
            grouped[fill[entry.triangle]++] = entry;
        for (size_t t = 0; t < triangleCount; ++t) {
            if (start[t + 1] - start[t] > 1)
                std::sort(grouped.begin() + start[t], grouped.begin() + start[t + 1], ExtraNeighbourLess);
        }
        extra.swap(grouped);
    }

    // Pairs the edges whose smaller vertex lies in one block. Every edge of a
    // triangle belongs to one smaller vertex, so blocks write disjoint slots.
    class EdgePairing {
    public:
        EdgePairing(const std::vector<Triangle>& triangles, const VertexTriangles& around, uint32_t* slots,
            std::vector<ExtraNeighbour>& extra)
            : m_triangles(triangles.data())
            , m_start(around.start.data())
            , m_list(around.list.get())
            , m_repeats(around.repeats.data())
            , m_slots(slots)
            , m_extra(extra)
        {
        }

        // A triangle entry i around v that runs from v to a larger w meets
        // every entry j that runs from w back to v; they link unless their
        // third vertices agree (the same three vertices). Only triangles of
        // three distinct vertices: the winding then decides what the bucket
        // rules decide.
        // A list long enough that one of its edges may hold more triangles than
        // are within reach of each other (a hub vertex) is paired by sorting its
        // edges instead, as every entry meets every other here: for a shorter
        // list that links the same pairs.
        void PairAround(uint32_t v)
        {
            const AroundEntry* const first = m_list + m_start[v];
            const AroundEntry* const end = m_list + m_start[size_t(v) + 1];
            if (m_repeats[v] != 0 || end - first > ptrdiff_t(kEdgeLinkReach + 1)) {
                PairAroundExactly(v);
                return;
            }
            for (const AroundEntry* i = first; i < end; ++i) {
                const uint32_t w = i->after[0];
                if (w < v)
                    continue;
                for (const AroundEntry* j = first; j < end; ++j) {
                    if (j->after[1] != w || j->after[0] == i->after[1])
                        continue;
                    const uint32_t forth = i->triangle;
                    const uint32_t back = j->triangle;
                    Link(forth, CornerOf(m_triangles[forth], v), back, CornerOf(m_triangles[back], w));
                }
            }
        }

    private:
        void Link(uint32_t t, uint32_t tCorner, uint32_t m, uint32_t mCorner)
        {
            Note(t, tCorner, m);
            Note(m, mCorner, t);
        }

        void Note(uint32_t t, uint32_t corner, uint32_t neighbour)
        {
            uint32_t& slot = m_slots[3 * size_t(t) + corner];
            if (slot == kNoNeighbour)
                slot = neighbour;
            else
                m_extra.push_back({ t, corner, neighbour });
        }

        // The bucket rules as they stand, for the edges at a vertex with a
        // triangle around it that repeats a vertex or with a long list: every
        // edge from v to a vertex not below v, each triangle once per edge,
        // pairs in ascending order, linked when they run the edge in different
        // directions within reach and the lower triangle does not have all its
        // corners in the higher one.
        void PairAroundExactly(uint32_t v)
        {
            m_edges.clear();
            for (uint32_t k = m_start[v]; k < m_start[size_t(v) + 1]; ++k) {
                const uint32_t t = m_list[k].triangle;
                const Triangle& corners = m_triangles[t];
                for (uint32_t c = 0; c < 3; ++c) {
                    const uint32_t a = corners[c];
                    const uint32_t b = corners[c == 2 ? 0 : c + 1];
                    if (std::min(a, b) == v)
                        m_edges.push_back({ std::max(a, b), t });
                }
            }
            std::sort(m_edges.begin(), m_edges.end());
            m_edges.erase(std::unique(m_edges.begin(), m_edges.end()), m_edges.end());
            for (size_t runStart = 0; runStart < m_edges.size();) {
                size_t runEnd = runStart + 1;
                while (runEnd < m_edges.size() && m_edges[runEnd].first == m_edges[runStart].first)
                    ++runEnd;
                const uint32_t hi = m_edges[runStart].first;
                // Only entries of the two directions within reach link, and each entry
                // meets only those: an edge of many triangles costs their count rather
                // than its square.
                const std::pair<uint32_t, uint32_t>* run = m_edges.data() + runStart;
                ForEachPairWithinReach(
                    runEnd - runStart, m_ways,
                    [&](size_t p) { return RunsFromLowToHigh(m_triangles[run[p].second], v, hi); },
                    [&](size_t p, size_t q) {
                        const uint32_t l = run[p].second;
                        const uint32_t m = run[q].second;
                        const Triangle& lower = m_triangles[l];
                        const Triangle& higher = m_triangles[m];
                        if (SharedCornerCount(lower, higher) != 3)
                            Link(l, EdgeCorner(lower, v, hi), m, EdgeCorner(higher, v, hi));
                    });
                runStart = runEnd;
            }
        }

        const Triangle* const m_triangles;
        const uint32_t* const m_start;
        const AroundEntry* const m_list;
        const uint8_t* const m_repeats;
        uint32_t* const m_slots;
        std::vector<ExtraNeighbour>& m_extra;
        // (larger vertex, triangle) of the edges at one vertex.
        std::vector<std::pair<uint32_t, uint32_t>> m_edges;
        EdgeWayScratch m_ways;
    };

} // namespace

void BuildTriangleNeighbours(AdjacencyMesh& mesh)
{
    const std::vector<Triangle>& triangles = mesh.triangles;
    const size_t triangleCount = triangles.size();
    mesh.links.clear();
    mesh.neighbourLinks.clear();
    std::vector<uint32_t>& start = mesh.neighbourStart;
    start.assign(triangleCount + 1, 0);
    mesh.neighbourList.clear();
    mesh.neighbourEdges.clear();
    if (triangleCount == 0)
        return;

    // Per triangle and corner the first neighbour across that corner's edge;
    // filled in triangle blocks, on the thread pool for a large mesh.
    const size_t blockCount = (triangleCount + kNeighbourBlockTriangles - 1) / kNeighbourBlockTriangles;
    auto forBlocks = [&](auto&& body) {
        if (blockCount == 1)
            body(0);
        else
            Platform::ParallelFor(blockCount, body);
    };
    const std::unique_ptr<uint32_t[]> slotStorage(new uint32_t[3 * triangleCount]);
    uint32_t* const slots = slotStorage.get();
    forBlocks([&](size_t block) {
        const size_t first = block * kNeighbourBlockTriangles;
        const size_t end = std::min(triangleCount, first + kNeighbourBlockTriangles);
        std::fill(slots + 3 * first, slots + 3 * end, kNoNeighbour);
    });
    std::vector<ExtraNeighbour> extra;
    {
        const VertexTriangles around = TrianglesAroundVertices(triangles);
        const size_t vertexCount = around.start.size() - 1;
        const size_t vertexBlocks = (vertexCount + kNeighbourBlockVertices - 1) / kNeighbourBlockVertices;
        std::vector<std::vector<ExtraNeighbour>> blockExtra(vertexBlocks);
        auto pairBlock = [&](size_t block) {
            EdgePairing pairing(triangles, around, slots, blockExtra[block]);
            const size_t end = std::min(vertexCount, (block + 1) * kNeighbourBlockVertices);
            for (size_t v = block * kNeighbourBlockVertices; v < end; ++v)
                pairing.PairAround(uint32_t(v));
        };
        if (vertexBlocks == 1)
            pairBlock(0);
        else
            Platform::ParallelFor(vertexBlocks, pairBlock);
        for (const std::vector<ExtraNeighbour>& list : blockExtra)
            extra.insert(extra.end(), list.begin(), list.end());
    }
    SortExtraNeighbours(extra, triangleCount);

    // Each triangle's entries: its slots in corner order, then its further
    // neighbours in corner, then neighbour order.
    auto extraOf = [&](size_t t) {
        return std::lower_bound(extra.begin(), extra.end(), ExtraNeighbour { uint32_t(t), 0, 0 }, ExtraNeighbourLess);
    };
    forBlocks([&](size_t block) {
        const size_t first = block * kNeighbourBlockTriangles;
        const size_t end = std::min(triangleCount, first + kNeighbourBlockTriangles);
        auto more = extraOf(first);
        for (size_t t = first; t < end; ++t) {
            const uint32_t* own = slots + 3 * t;
            uint32_t count = uint32_t(own[0] != kNoNeighbour) + uint32_t(own[1] != kNoNeighbour)
                + uint32_t(own[2] != kNoNeighbour);
            for (; more != extra.end() && more->triangle == t; ++more)
                ++count;
            start[t + 1] = count;
        }
    });
    for (size_t t = 0; t < triangleCount; ++t)
        start[t + 1] += start[t];
    mesh.neighbourList.resize(start[triangleCount]);
    mesh.neighbourEdges.resize(start[triangleCount]);
    forBlocks([&](size_t block) {
        const size_t first = block * kNeighbourBlockTriangles;
        const size_t end = std::min(triangleCount, first + kNeighbourBlockTriangles);
        auto more = extraOf(first);
        uint32_t* list = mesh.neighbourList.data();
        uint8_t* edges = mesh.neighbourEdges.data();
        for (size_t t = first; t < end; ++t) {
            uint32_t entry = start[t];
            const uint32_t* own = slots + 3 * t;
            for (uint32_t c = 0; c < 3; ++c) {
                if (own[c] != kNoNeighbour) {
                    list[entry] = own[c];
                    edges[entry] = uint8_t(c);
                    ++entry;
                }
            }
            for (; more != extra.end() && more->triangle == t; ++more) {
                list[entry] = more->neighbour;
                edges[entry] = uint8_t(more->corner);
                ++entry;
            }
        }
    });
}

} // namespace Orvalo::QRV
