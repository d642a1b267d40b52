// Adjacency mesh: compact vertex numbering, edge pairing by a sorted edge
// list, and the per-meshlet copy the strip builder works on.
#include "codec/AdjacencyMesh.h"

#include "platform/Parallel.h"

#include <algorithm>
#include <utility>

namespace Orvalo::QRV {

namespace {

    // From this many entries (1 MiB of 16-byte entries) the edge sort fans out to
    // the thread pool; below it the calling thread sorts faster on its own.
    constexpr size_t kParallelEdgeSortThreshold = 65536;

    constexpr uint32_t kNoVertexId = 0xFFFFFFFFu;

    // Smaller vertices per parallel task of the whole-mesh edge pairing.
    constexpr size_t kVerticesPerBucketBlock = 16384;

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

    using BucketEdge = EdgeBuckets::Edge;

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

    // Puts every edge into the bucket of its smaller vertex (a counting sort):
    // bucket v is edges[start[v]] up to edges[start[v + 1]], triangles ascending.
    void BucketEdges(const std::vector<Triangle>& triangles, EdgeBuckets& buckets)
    {
        const size_t triangleCount = triangles.size();
        uint32_t largest = 0;
        for (const Triangle& t : triangles)
            largest = std::max({ largest, t[0], t[1], t[2] });

        std::vector<uint32_t>& start = buckets.start;
        start.assign(size_t(largest) + 2, 0);
        for (const Triangle& t : triangles) {
            for (int corner = 0; corner < 3; ++corner)
                ++start[size_t(std::min(t[corner], t[(corner + 1) % 3])) + 1];
        }
        for (size_t v = 1; v < start.size(); ++v)
            start[v] += start[v - 1];
        std::vector<BucketEdge>& edges = buckets.edges;
        edges.resize(3 * triangleCount);
        buckets.fill.assign(start.begin(), start.end() - 1);
        for (size_t t = 0; t < triangleCount; ++t) {
            const Triangle& tri = triangles[t];
            for (int corner = 0; corner < 3; ++corner) {
                const uint32_t a = tri[corner];
                const uint32_t b = tri[(corner + 1) % 3];
                edges[buckets.fill[std::min(a, b)]++] = BucketEdge { std::max(a, b), uint32_t(t) };
            }
        }
    }

    // Sorts the buckets of smaller vertices loBegin to loEnd (exclusive) by
    // larger vertex, then triangle, and calls found(l, m, lo, hi) for every pair
    // of their triangles linked across the edge lo-hi, in the order of the sorted
    // edge list: by (lo, hi), then pairs of triangles ascending (l < m). A pair
    // linked across two edges comes twice.
    template <typename Found>
    void ScanBuckets(
        const std::vector<Triangle>& triangles, EdgeBuckets& buckets, size_t loBegin, size_t loEnd, Found&& found)
    {
        for (size_t lo = loBegin; lo < loEnd; ++lo) {
            BucketEdge* const first = buckets.edges.data() + buckets.start[lo];
            BucketEdge* const last = buckets.edges.data() + buckets.start[lo + 1];
            if (last - first < 2)
                continue;
            SortBucket(first, last);
            for (BucketEdge* runStart = first; runStart < last;) {
                BucketEdge* runEnd = runStart + 1;
                while (runEnd < last && runEnd->high == runStart->high)
                    ++runEnd;
                const uint32_t hi = runStart->high;
                for (BucketEdge* i = runStart; i < runEnd; ++i) {
                    for (BucketEdge* j = i + 1; j < runEnd; ++j) {
                        const Triangle& l = triangles[i->triangle];
                        const Triangle& m = triangles[j->triangle];
                        if (RunsFromLowToHigh(l, uint32_t(lo), hi) != RunsFromLowToHigh(m, uint32_t(lo), hi)
                            && SharedCornerCount(l, m) != 3)
                            found(i->triangle, j->triangle, uint32_t(lo), hi);
                    }
                }
                runStart = runEnd;
            }
        }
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

void CompactVertices(
    AdjacencyMesh& mesh, std::span<const Triangle> meshTriangles, const std::vector<std::vector<uint32_t>>& meshValues)
{
    uint32_t largest = 0;
    for (const Triangle& t : meshTriangles)
        largest = std::max({ largest, t[0], t[1], t[2] });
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
    mesh.links.clear();
    mesh.neighbourLinks.clear();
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
            edges.push_back(EdgeEntry { key, uint32_t(t) });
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
                    isNew
                        = mesh.dualEdges.try_emplace(TrianglePair(low, high), DualEdge { low, high, lo, hi, 0 }).second;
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
    const size_t triangleCount = mesh.triangles.size();
    // Links in the order found, repeats included; repeats are dropped below.
    // Buckets are sorted and scanned in parallel, in blocks of a fixed number
    // of vertices; the blocks' links are taken in block order, so the order
    // does not depend on the thread count.
    using Link = std::pair<uint32_t, uint32_t>;
    std::vector<std::vector<Link>> blockLinks;
    {
        EdgeBuckets buckets;
        BucketEdges(mesh.triangles, buckets);
        const size_t bucketCount = buckets.start.size() - 1;
        blockLinks.resize((bucketCount + kVerticesPerBucketBlock - 1) / kVerticesPerBucketBlock);
        Platform::ParallelFor(blockLinks.size(), [&](size_t block) {
            const size_t loBegin = block * kVerticesPerBucketBlock;
            const size_t loEnd = std::min(bucketCount, loBegin + kVerticesPerBucketBlock);
            std::vector<Link>& found = blockLinks[block];
            found.reserve(size_t(buckets.start[loEnd] - buckets.start[loBegin]) / 2 + 1);
            ScanBuckets(mesh.triangles, buckets, loBegin, loEnd,
                [&](uint32_t l, uint32_t m, uint32_t, uint32_t) { found.emplace_back(l, m); });
        });
    }

    // Repeats (a pair linked across two edges) keep their first place.
    std::vector<uint32_t>& start = mesh.neighbourStart;
    start.assign(triangleCount + 1, 0);
    for (const std::vector<Link>& links : blockLinks) {
        for (const auto& [l, m] : links) {
            ++start[l + 1];
            ++start[m + 1];
        }
    }
    for (size_t t = 0; t < triangleCount; ++t)
        start[t + 1] += start[t];
    std::vector<uint32_t> end(start.begin(), start.end() - 1);
    std::vector<uint32_t>& list = mesh.neighbourList;
    list.assign(start[triangleCount], 0);
    for (std::vector<Link>& links : blockLinks) {
        for (const auto& [l, m] : links) {
            const uint32_t* first = list.data() + start[l];
            const uint32_t* last = list.data() + end[l];
            if (std::find(first, last, m) != last)
                continue;
            list[end[l]++] = m;
            list[end[m]++] = l;
        }
        std::vector<Link>().swap(links);
    }
    // Close the gaps repeats left.
    uint32_t kept = 0;
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t first = start[t];
        start[t] = kept;
        for (uint32_t i = first; i < end[t]; ++i)
            list[kept++] = list[i];
    }
    start[triangleCount] = kept;
    list.resize(kept);
    list.shrink_to_fit();
}

namespace {

    // Resizes a list of lists without freeing any: lists cut off go to `spare`,
    // new ones come from it, emptied.
    void ResizeKeepingCapacity(
        std::vector<std::vector<uint32_t>>& lists, size_t count, std::vector<std::vector<uint32_t>>& spare)
    {
        while (lists.size() > count) {
            spare.push_back(std::move(lists.back()));
            lists.pop_back();
        }
        while (lists.size() < count) {
            if (spare.empty()) {
                lists.emplace_back();
            } else {
                lists.push_back(std::move(spare.back()));
                spare.pop_back();
                lists.back().clear();
            }
        }
    }

} // namespace

void BuildMeshletEdgeAdjacency(AdjacencyMesh& mesh, EdgeBuckets& scratch)
{
    const size_t triangleCount = mesh.triangles.size();
    mesh.dualEdges.clear();
    mesh.links.clear();
    ResizeKeepingCapacity(mesh.neighbours, triangleCount, mesh.spareLists);
    ResizeKeepingCapacity(mesh.neighbourLinks, triangleCount, mesh.spareLists);
    for (size_t t = 0; t < triangleCount; ++t) {
        mesh.neighbours[t].clear();
        mesh.neighbourLinks[t].clear();
    }
    BucketEdges(mesh.triangles, scratch);
    ScanBuckets(
        mesh.triangles, scratch, 0, scratch.start.size() - 1, [&](uint32_t l, uint32_t m, uint32_t lo, uint32_t hi) {
            std::vector<uint32_t>& list = mesh.neighbours[l];
            if (std::find(list.begin(), list.end(), m) != list.end())
                return;
            const uint32_t index = uint32_t(mesh.links.size());
            mesh.links.push_back(DualEdge { l, m, lo, hi, 0 });
            list.push_back(m);
            mesh.neighbourLinks[l].push_back(index);
            mesh.neighbours[m].push_back(l);
            mesh.neighbourLinks[m].push_back(index);
        });
}

const DualEdge* FindDualEdge(const AdjacencyMesh& mesh, uint32_t x, uint32_t y)
{
    if (x < mesh.neighbourLinks.size()) {
        const std::vector<uint32_t>& list = mesh.neighbours[x];
        for (size_t k = 0; k < list.size(); ++k) {
            if (list[k] == y)
                return &mesh.links[mesh.neighbourLinks[x][k]];
        }
        return nullptr;
    }
    auto found = mesh.dualEdges.find(TrianglePair(std::min(x, y), std::max(x, y)));
    return found == mesh.dualEdges.end() ? nullptr : &found->second;
}

DualEdge* FindDualEdge(AdjacencyMesh& mesh, uint32_t x, uint32_t y)
{
    return const_cast<DualEdge*>(FindDualEdge(std::as_const(mesh), x, y));
}

const DualEdge* NeighbourDualEdge(const AdjacencyMesh& mesh, uint32_t t, size_t k)
{
    if (t < mesh.neighbourLinks.size())
        return &mesh.links[mesh.neighbourLinks[t][k]];
    return FindDualEdge(mesh, t, mesh.neighbours[t][k]);
}

DualEdge* NeighbourDualEdge(AdjacencyMesh& mesh, uint32_t t, size_t k)
{
    return const_cast<DualEdge*>(NeighbourDualEdge(std::as_const(mesh), t, k));
}

namespace {

    // Empties a reused meshlet adjacency mesh, keeping every list's capacity.
    void ClearMeshletAdjacency(AdjacencyMesh& local)
    {
        local.triangles.clear();
        local.triangleParts.clear();
        local.dualEdges.clear();
        local.edgeList.clear();
        for (std::vector<uint32_t>& list : local.neighbours)
            list.clear();
        for (std::vector<uint32_t>& list : local.neighbourLinks)
            list.clear();
        local.links.clear();
    }

} // namespace

void BuildMeshletAdjacency(AdjacencyMesh& local, const AdjacencyMesh& source,
    const std::vector<std::vector<uint32_t>>& sourceValues, const std::vector<uint32_t>& sourceParts,
    std::span<const uint32_t> triangleList, std::unordered_map<uint32_t, uint32_t>& vertexMap)
{
    ClearMeshletAdjacency(local);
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
    ResizeKeepingCapacity(local.neighbours, triangleList.size(), local.spareLists);
}

namespace {

    constexpr uint32_t kNoId = 0xFFFFFFFFu;

} // namespace

void VertexNumbering::Reset(size_t expected)
{
    // At most half full: short probe runs.
    uint32_t bits = 4;
    while ((size_t(1) << bits) < 2 * expected)
        ++bits;
    m_shift = 32 - bits;
    m_keys.resize(size_t(1) << bits);
    m_ids.assign(size_t(1) << bits, kNoId);
    m_vertices.clear();
}

uint32_t VertexNumbering::IdOf(uint32_t vertex)
{
    const size_t mask = m_ids.size() - 1;
    size_t slot = size_t(uint32_t(vertex * 2654435761u) >> m_shift);
    for (;; slot = (slot + 1) & mask) {
        if (m_ids[slot] == kNoId) {
            m_keys[slot] = vertex;
            m_ids[slot] = uint32_t(m_vertices.size());
            m_vertices.push_back(vertex);
            return m_ids[slot];
        }
        if (m_keys[slot] == vertex)
            return m_ids[slot];
    }
}

void BuildMeshletAdjacency(AdjacencyMesh& local, const AdjacencyMesh& source,
    const std::vector<std::vector<uint32_t>>& sourceValues, const std::vector<uint32_t>& sourceParts,
    std::span<const uint32_t> triangleList, VertexNumbering& numbering)
{
    ClearMeshletAdjacency(local);
    numbering.Reset(3 * triangleList.size());
    local.triangles.reserve(triangleList.size());
    local.triangleParts.reserve(triangleList.size());

    for (uint32_t t : triangleList) {
        local.triangleParts.push_back(sourceParts[t]);
        const Triangle& corners = source.triangles[t];
        local.triangles.push_back(
            { numbering.IdOf(corners[0]), numbering.IdOf(corners[1]), numbering.IdOf(corners[2]) });
    }

    const std::vector<uint32_t>& vertices = numbering.Vertices();
    local.values.resize(sourceValues.size());
    for (size_t c = 0; c < sourceValues.size(); ++c) {
        std::vector<uint32_t>& target = local.values[c];
        const std::vector<uint32_t>& values = sourceValues[c];
        target.resize(vertices.size());
        for (size_t id = 0; id < vertices.size(); ++id)
            target[id] = values[vertices[id]];
    }

    local.vertexCount = vertices.size();
    local.triangleCount = triangleList.size();
    ResizeKeepingCapacity(local.neighbours, triangleList.size(), local.spareLists);
}

} // namespace Orvalo::QRV
