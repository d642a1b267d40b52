// Adjacency mesh: compact vertex numbering, edge pairing by a sorted edge
// list, and the per-meshlet copy the strip builder works on.
#include "codec/AdjacencyMesh.h"

#include "platform/Parallel.h"

#include <algorithm>

namespace Orvalo::QRV {

namespace {

// From this many entries (1 MiB of 16-byte entries) the edge sort fans out to
// the thread pool; below it the calling thread sorts faster on its own.
constexpr size_t kParallelEdgeSortThreshold = 65536;

constexpr uint32_t kNoVertexId = 0xFFFFFFFFu;

// Complete order on (key, triangle): equal entries are identical, so the
// sorted list, and with it the neighbour order, is the same on any thread count.
// A function object, so that both sorts inline the comparison.
struct EdgeEntryLess {
    bool operator()(const EdgeEntry& x, const EdgeEntry& y) const
    {
        if (x.key != y.key)
            return x.key < y.key;
        return x.triangle < y.triangle;
    }
};

// Whether triangle t traverses the edge from lo to hi.
bool RunsFromLowToHigh(const Triangle& t, uint32_t lo, uint32_t hi)
{
    if (t[0] == lo)
        return t[1] == hi;
    if (t[1] == lo)
        return t[2] == hi;
    return t[0] == hi;
}

uint32_t SharedCornerCount(const Triangle& l, const Triangle& m)
{
    uint32_t shared = 0;
    for (uint32_t v : l)
        shared += (v == m[0] || v == m[1] || v == m[2]) ? 1u : 0u;
    return shared;
}

// An edge in the bucket of its smaller vertex.
struct BucketEdge {
    uint32_t high;
    uint32_t triangle;
};

bool BucketEdgeLess(const BucketEdge& x, const BucketEdge& y)
{
    if (x.high != y.high)
        return x.high < y.high;
    return x.triangle < y.triangle;
}

// Buckets hold about three edges on a manifold mesh.
void SortBucket(BucketEdge* first, BucketEdge* last)
{
    if (last - first > 16) {
        std::sort(first, last, BucketEdgeLess);
        return;
    }
    for (BucketEdge* i = first + 1; i < last; ++i) {
        const BucketEdge value = *i;
        BucketEdge* j = i;
        for (; j > first && BucketEdgeLess(value, *(j - 1)); --j)
            *j = *(j - 1);
        *j = value;
    }
}

// Whether two triangles on the edge lo-hi are linked by it.
bool LinksAcross(const Triangle& l, const Triangle& m, uint32_t lo, uint32_t hi)
{
    return RunsFromLowToHigh(l, lo, hi) != RunsFromLowToHigh(m, lo, hi) && SharedCornerCount(l, m) != 3;
}

} // namespace

uint64_t EdgeKeyHash(uint32_t low, uint32_t high)
{
    uint64_t k = (uint64_t(low) << 32) | uint64_t(high);
    k ^= k >> 30;
    k *= 0xbf58476d1ce4e5b9ull;
    k ^= k >> 27;
    k *= 0x94d049bb133111ebull;
    k ^= k >> 31;
    return k;
}

AdjacencyMesh::AdjacencyMesh(std::span<const Triangle> meshTriangles,
    const std::vector<std::vector<uint32_t>>& meshValues, std::span<const uint32_t> parts,
    std::vector<uint32_t>&& floatComponentList)
    : floatComponents(std::move(floatComponentList))
{
    if (meshTriangles.empty() || meshValues.empty())
        return;
    CompactVertices(*this, meshTriangles, meshValues);
    triangleParts.assign(parts.begin(), parts.end());
    triangleCount = triangles.size();
    vertexCount = values[0].size();
    neighbours.resize(triangles.size());
}

void CompactVertices(AdjacencyMesh& mesh, std::span<const Triangle> meshTriangles,
    const std::vector<std::vector<uint32_t>>& meshValues)
{
    uint32_t largest = 0;
    for (const Triangle& t : meshTriangles)
        largest = std::max({largest, t[0], t[1], t[2]});
    std::vector<uint32_t> remap(size_t(largest) + 1, kNoVertexId);

    uint32_t nextId = 0;
    mesh.triangles.clear();
    mesh.triangles.reserve(meshTriangles.size());
    for (const Triangle& t : meshTriangles) {
        Triangle compact;
        for (int corner = 0; corner < 3; ++corner) {
            uint32_t& id = remap[t[corner]];
            if (id == kNoVertexId)
                id = nextId++;
            compact[corner] = id;
        }
        mesh.triangles.push_back(compact);
    }

    mesh.values.resize(meshValues.size());
    for (size_t c = 0; c < meshValues.size(); ++c) {
        std::vector<uint32_t>& target = mesh.values[c];
        target.assign(nextId, 0);
        const std::vector<uint32_t>& source = meshValues[c];
        for (size_t v = 0; v < remap.size(); ++v) {
            if (remap[v] != kNoVertexId)
                target[remap[v]] = source[v];
        }
    }
}

void SortEdgeList(std::vector<EdgeEntry>& edges)
{
    if (edges.size() < kParallelEdgeSortThreshold)
        std::sort(edges.begin(), edges.end(), EdgeEntryLess());
    else
        Platform::ParallelSort(edges.begin(), edges.end(), EdgeEntryLess());
}

void BuildEdgeAdjacency(AdjacencyMesh& mesh, bool recordDualEdges)
{
    const size_t triangleCount = mesh.triangles.size();
    if (recordDualEdges)
        mesh.dualEdges.reserve(3 * triangleCount);
    std::vector<EdgeEntry>& edges = mesh.edgeList;
    edges.reserve(3 * triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        const Triangle& tri = mesh.triangles[t];
        for (int corner = 0; corner < 3; ++corner) {
            uint32_t a = tri[corner];
            uint32_t b = tri[(corner + 1) % 3];
            uint64_t key = (uint64_t(std::min(a, b)) << 32) | uint64_t(std::max(a, b));
            edges.push_back(EdgeEntry{key, uint32_t(t)});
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
        for (size_t i = runStart; i < runEnd; ++i) {
            for (size_t j = i + 1; j < runEnd; ++j) {
                const uint32_t l = edges[i].triangle;
                const uint32_t m = edges[j].triangle;
                const Triangle& triL = mesh.triangles[l];
                const Triangle& triM = mesh.triangles[m];
                if (RunsFromLowToHigh(triL, lo, hi) == RunsFromLowToHigh(triM, lo, hi))
                    continue;
                if (SharedCornerCount(triL, triM) == 3)
                    continue;
                bool isNew;
                if (recordDualEdges) {
                    const uint32_t low = std::min(l, m);
                    const uint32_t high = std::max(l, m);
                    isNew = mesh.dualEdges.try_emplace(TrianglePair(low, high), DualEdge{low, high, lo, hi, 0}).second;
                } else {
                    const std::vector<uint32_t>& list = mesh.neighbours[l];
                    isNew = std::find(list.begin(), list.end(), m) == list.end();
                }
                if (isNew) {
                    mesh.neighbours[l].push_back(m);
                    mesh.neighbours[m].push_back(l);
                }
            }
        }
        runStart = runEnd;
    }
}

void BuildMeshEdgeAdjacency(AdjacencyMesh& mesh)
{
    const std::vector<Triangle>& triangles = mesh.triangles;
    const size_t triangleCount = triangles.size();
    uint32_t largest = 0;
    for (const Triangle& t : triangles)
        largest = std::max({largest, t[0], t[1], t[2]});

    // Counting sort by smaller vertex; triangles stay ascending in a bucket.
    std::vector<uint32_t> bucketStart(size_t(largest) + 2, 0);
    for (const Triangle& t : triangles) {
        for (int corner = 0; corner < 3; ++corner)
            ++bucketStart[size_t(std::min(t[corner], t[(corner + 1) % 3])) + 1];
    }
    for (size_t v = 1; v < bucketStart.size(); ++v)
        bucketStart[v] += bucketStart[v - 1];
    std::vector<BucketEdge> edges(3 * triangleCount);
    {
        std::vector<uint32_t> fill(bucketStart.begin(), bucketStart.end() - 1);
        for (size_t t = 0; t < triangleCount; ++t) {
            const Triangle& tri = triangles[t];
            for (int corner = 0; corner < 3; ++corner) {
                const uint32_t a = tri[corner];
                const uint32_t b = tri[(corner + 1) % 3];
                edges[fill[std::min(a, b)]++] = BucketEdge{std::max(a, b), uint32_t(t)};
            }
        }
    }

    // Links in the order of the sorted edge list: by (lo, hi), then pairs of
    // triangles in ascending order. Repeats are dropped below.
    std::vector<std::pair<uint32_t, uint32_t>> links;
    links.reserve(3 * triangleCount / 2);
    for (size_t lo = 0; lo + 1 < bucketStart.size(); ++lo) {
        BucketEdge* const first = edges.data() + bucketStart[lo];
        BucketEdge* const last = edges.data() + bucketStart[lo + 1];
        if (last - first < 2)
            continue;
        SortBucket(first, last);
        for (BucketEdge* runStart = first; runStart < last;) {
            BucketEdge* runEnd = runStart + 1;
            while (runEnd < last && runEnd->high == runStart->high)
                ++runEnd;
            for (BucketEdge* i = runStart; i < runEnd; ++i) {
                for (BucketEdge* j = i + 1; j < runEnd; ++j) {
                    if (LinksAcross(triangles[i->triangle], triangles[j->triangle], uint32_t(lo), runStart->high))
                        links.emplace_back(i->triangle, j->triangle);
                }
            }
            runStart = runEnd;
        }
    }
    std::vector<BucketEdge>().swap(edges);
    std::vector<uint32_t>().swap(bucketStart);

    // One allocation per list: reserve what the links could add.
    std::vector<uint32_t> counts(triangleCount, 0);
    for (const auto& [l, m] : links) {
        ++counts[l];
        ++counts[m];
    }
    for (size_t t = 0; t < triangleCount; ++t) {
        if (counts[t] != 0)
            mesh.neighbours[t].reserve(counts[t]);
    }
    for (const auto& [l, m] : links) {
        std::vector<uint32_t>& list = mesh.neighbours[l];
        if (std::find(list.begin(), list.end(), m) != list.end())
            continue;
        list.push_back(m);
        mesh.neighbours[m].push_back(l);
    }
}

void BuildMeshletAdjacency(AdjacencyMesh& local, const AdjacencyMesh& source,
    const std::vector<std::vector<uint32_t>>& sourceValues, const std::vector<uint32_t>& sourceParts,
    std::span<const uint32_t> triangleList, std::unordered_map<uint32_t, uint32_t>& vertexMap)
{
    local.triangles.clear();
    local.triangleParts.clear();
    local.dualEdges.clear();
    local.edgeList.clear();
    for (std::vector<uint32_t>& list : local.neighbours)
        list.clear();
    for (std::vector<uint32_t>& array : local.values)
        array.clear();
    local.triangleCount = 0;
    local.vertexCount = 0;
    vertexMap.clear();
    local.triangles.reserve(triangleList.size());
    local.triangleParts.reserve(triangleList.size());

    for (uint32_t t : triangleList) {
        local.triangleParts.push_back(sourceParts[t]);
        Triangle compact;
        for (int corner = 0; corner < 3; ++corner) {
            auto inserted = vertexMap.try_emplace(source.triangles[t][corner], uint32_t(vertexMap.size()));
            compact[corner] = inserted.first->second;
        }
        local.triangles.push_back(compact);
    }

    const size_t localVertices = vertexMap.size();
    local.values.resize(sourceValues.size());
    for (size_t c = 0; c < sourceValues.size(); ++c) {
        std::vector<uint32_t>& target = local.values[c];
        target.resize(localVertices, 0);
        for (const auto& [sourceVertex, localId] : vertexMap)
            target[localId] = sourceValues[c][sourceVertex];
    }

    local.vertexCount = localVertices;
    local.triangleCount = triangleList.size();
    local.neighbours.resize(triangleList.size());
}

} // namespace Orvalo::QRV
