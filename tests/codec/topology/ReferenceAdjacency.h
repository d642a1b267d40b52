// The adjacency builder as first written: one edge list sorted by key and
// triangle (in parallel from 65,536 entries), neighbour lists of their own per
// triangle and a hash map of dual edges keyed by triangle pair. The reference
// the flat builder must match link for link and in every list's order; also
// the meshlet copy numbered through a standard hash map.
#pragma once

#include "codec/topology/AdjacencyMesh.h"
#include "codec/topology/EdgeLinkReach.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Orvalo::QRV::Testing {

using Neighbours = std::vector<std::vector<uint32_t>>;

// splitmix64 finaliser over (low << 32) | high; low is the smaller id.
inline uint64_t EdgeKeyHash(uint32_t low, uint32_t high)
{
    uint64_t k = (uint64_t(low) << 32) | uint64_t(high);
    k ^= k >> 30;
    k *= 0xbf58476d1ce4e5b9ull;
    k ^= k >> 27;
    k *= 0x94d049bb133111ebull;
    k ^= k >> 31;
    return k;
}

// Key of the dual-edge map: (smaller triangle index, larger triangle index).
using TrianglePair = std::pair<uint32_t, uint32_t>;

struct TrianglePairHash {
    size_t operator()(const TrianglePair& pair) const { return size_t(EdgeKeyHash(pair.first, pair.second)); }
};

using DualEdgeMap = std::unordered_map<TrianglePair, DualEdge, TrianglePairHash>;

// key = (smaller vertex << 32) | larger vertex.
struct EdgeEntry {
    uint64_t key;
    uint32_t triangle;
};

struct EdgeEntryLess {
    bool operator()(const EdgeEntry& x, const EdgeEntry& y) const
    {
        if (x.key != y.key)
            return x.key < y.key;
        return x.triangle < y.triangle;
    }
};

// Serially below 65,536 entries, on the thread pool from there on; the order
// is complete, so both give the same list.
inline void SortEdgeList(std::vector<EdgeEntry>& edges)
{
    if (edges.size() < 65536)
        std::sort(edges.begin(), edges.end(), EdgeEntryLess());
    else
        Platform::ParallelSort(edges.begin(), edges.end(), EdgeEntryLess());
}

struct ReferenceAdjacency {
    Neighbours neighbours;
    // Filled only when dual edges are recorded.
    DualEdgeMap dualEdges;
    // Three entries per triangle afterwards.
    std::vector<EdgeEntry> edgeList;
};

// Links triangles that share an edge in opposite directions within reach of
// each other, pair by pair along the sorted edge list. Duplicates are caught by
// the dual-edge map when it is recorded, else by a search of the neighbour list.
inline ReferenceAdjacency BuildReferenceAdjacency(std::span<const Triangle> triangles, bool recordDualEdges)
{
    auto runsFromLowToHigh = [](const Triangle& t, uint32_t lo, uint32_t hi) {
        if (t[0] == lo)
            return t[1] == hi;
        if (t[1] == lo)
            return t[2] == hi;
        return t[0] == hi;
    };
    ReferenceAdjacency result;
    result.neighbours.resize(triangles.size());
    if (recordDualEdges)
        result.dualEdges.reserve(3 * triangles.size());
    std::vector<EdgeEntry>& edges = result.edgeList;
    edges.reserve(3 * triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t) {
        for (int corner = 0; corner < 3; ++corner) {
            const uint32_t a = triangles[t][corner];
            const uint32_t b = triangles[t][(corner + 1) % 3];
            edges.push_back(EdgeEntry { (uint64_t(std::min(a, b)) << 32) | uint64_t(std::max(a, b)), uint32_t(t) });
        }
    }
    SortEdgeList(edges);

    size_t runStart = 0;
    while (runStart < edges.size()) {
        size_t runEnd = runStart + 1;
        while (runEnd < edges.size() && edges[runEnd].key == edges[runStart].key)
            ++runEnd;
        const uint32_t lo = uint32_t(edges[runStart].key >> 32);
        const uint32_t hi = uint32_t(edges[runStart].key & 0xFFFFFFFFu);
        // The run's distinct triangles and, per direction, how many of them come
        // before each one: a pair is within reach when fewer than kEdgeLinkReach
        // of either direction lie between them.
        std::vector<uint32_t> run;
        for (size_t i = runStart; i < runEnd; ++i) {
            if (run.empty() || run.back() != edges[i].triangle)
                run.push_back(edges[i].triangle);
        }
        std::vector<size_t> before[2]
            = { std::vector<size_t>(run.size() + 1, 0), std::vector<size_t>(run.size() + 1, 0) };
        for (size_t i = 0; i < run.size(); ++i) {
            const bool forward = runsFromLowToHigh(triangles[run[i]], lo, hi);
            before[1][i + 1] = before[1][i] + (forward ? 1 : 0);
            before[0][i + 1] = before[0][i] + (forward ? 0 : 1);
        }
        for (size_t i = 0; i < run.size(); ++i) {
            for (size_t j = i + 1; j < run.size(); ++j) {
                const uint32_t l = run[i];
                const uint32_t m = run[j];
                const Triangle& triL = triangles[l];
                const Triangle& triM = triangles[m];
                const bool lForward = runsFromLowToHigh(triL, lo, hi);
                if (lForward == runsFromLowToHigh(triM, lo, hi))
                    continue;
                const size_t lWay = lForward ? 1 : 0;
                if (before[lWay][j] - before[lWay][i + 1] >= kEdgeLinkReach
                    || before[1 - lWay][j] - before[1 - lWay][i + 1] >= kEdgeLinkReach)
                    continue;
                uint32_t shared = 0;
                for (uint32_t v : triL)
                    shared += (v == triM[0] || v == triM[1] || v == triM[2]) ? 1u : 0u;
                if (shared == 3)
                    continue;
                bool isNew;
                if (recordDualEdges) {
                    const uint32_t low = std::min(l, m);
                    const uint32_t high = std::max(l, m);
                    isNew = result.dualEdges.try_emplace(TrianglePair(low, high), DualEdge { low, high, lo, hi, 0 })
                                .second;
                } else {
                    const std::vector<uint32_t>& list = result.neighbours[l];
                    isNew = std::find(list.begin(), list.end(), m) == list.end();
                }
                if (isNew) {
                    result.neighbours[l].push_back(m);
                    result.neighbours[m].push_back(l);
                }
            }
        }
        runStart = runEnd;
    }
    return result;
}

// The listed source triangles over vertex ids in order of first use along the
// list, their parts and their values, numbered through a standard hash map.
struct ReferenceMeshletCopy {
    std::vector<Triangle> triangles;
    std::vector<uint32_t> parts;
    std::vector<std::vector<uint32_t>> values;
};

inline ReferenceMeshletCopy CopyReferenceMeshlet(
    const AdjacencyMesh& source, std::span<const uint32_t> triangleList, std::unordered_map<uint32_t, uint32_t>& map)
{
    ReferenceMeshletCopy copy;
    map.clear();
    for (uint32_t t : triangleList) {
        copy.parts.push_back(source.triangleParts[t]);
        Triangle compact;
        for (int corner = 0; corner < 3; ++corner)
            compact[corner] = map.try_emplace(source.triangles[t][corner], uint32_t(map.size())).first->second;
        copy.triangles.push_back(compact);
    }
    copy.values.resize(source.values.size());
    for (size_t c = 0; c < source.values.size(); ++c) {
        copy.values[c].resize(map.size(), 0);
        for (const auto& [sourceVertex, localId] : map)
            copy.values[c][localId] = source.values[c][sourceVertex];
    }
    return copy;
}

// A flat mesh's neighbour lists, one vector per triangle.
inline Neighbours NeighbourLists(const AdjacencyMesh& mesh)
{
    Neighbours lists;
    for (size_t t = 0; t + 1 < mesh.neighbourStart.size(); ++t) {
        const std::span<const uint32_t> list = NeighboursOf(mesh, uint32_t(t));
        lists.emplace_back(list.begin(), list.end());
    }
    return lists;
}

} // namespace Orvalo::QRV::Testing
