// Adjacency mesh: compact vertex numbering, edge pairing by edges bucketed on
// their smaller vertex, and the per-meshlet copy the strip builder works on.
#include "codec/topology/AdjacencyMesh.h"

#include "codec/topology/EdgeLinkReach.h"
#include "codec/topology/TriangleEdges.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace Orvalo::QRV {

namespace {

    constexpr uint32_t kNoVertexId = 0xFFFFFFFFu;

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

    // Triangles per parallel task of the edge bucketing of a large mesh.
    constexpr size_t kBucketTriangles = 16384;

    uint32_t SmallerVertex(const Triangle& t, uint32_t corner) { return std::min(t[corner], t[(corner + 1) % 3]); }

    BucketEdge EdgeOfCorner(const Triangle& t, uint32_t triangle, uint32_t corner)
    {
        return BucketEdge { std::max(t[corner], t[(corner + 1) % 3]), triangle };
    }

    // Puts every edge into the bucket of its smaller vertex (a counting sort):
    // bucket v is edges[start[v]] up to edges[start[v + 1]], triangles ascending.
    void BucketEdgesSerially(const std::vector<Triangle>& triangles, uint32_t largest, EdgeBuckets& buckets)
    {
        const size_t triangleCount = triangles.size();
        std::vector<uint32_t>& start = buckets.start;
        start.assign(size_t(largest) + 2, 0);
        for (const Triangle& t : triangles) {
            for (uint32_t corner = 0; corner < 3; ++corner)
                ++start[size_t(SmallerVertex(t, corner)) + 1];
        }
        for (size_t v = 1; v < start.size(); ++v)
            start[v] += start[v - 1];
        std::vector<BucketEdge>& edges = buckets.edges;
        edges.resize(3 * triangleCount);
        buckets.fill.assign(start.begin(), start.end() - 1);
        for (size_t t = 0; t < triangleCount; ++t) {
            for (uint32_t corner = 0; corner < 3; ++corner)
                edges[buckets.fill[SmallerVertex(triangles[t], corner)]++]
                    = EdgeOfCorner(triangles[t], uint32_t(t), corner);
        }
    }

    // The same buckets for a large mesh, on the thread pool: corners are first
    // grouped by block of kEdgeBlockVertices smaller vertices (chunks of
    // triangles counted and scattered in parallel, in chunk order), then each
    // block sorts its corners into buckets on its own. Every bucket receives
    // its edges in triangle order, as in one pass.
    void BucketEdgesInParallel(const std::vector<Triangle>& triangles, uint32_t largest, EdgeBuckets& buckets)
    {
        const size_t triangleCount = triangles.size();
        const size_t bucketCount = size_t(largest) + 1;
        const size_t blockCount = (bucketCount + kEdgeBlockVertices - 1) / kEdgeBlockVertices;
        const size_t chunkCount = (triangleCount + kBucketTriangles - 1) / kBucketTriangles;
        // offsets[chunk * blocks + block]: where the chunk's corners of the block go.
        std::vector<uint32_t> offsets(chunkCount * blockCount, 0);
        Platform::ParallelFor(chunkCount, [&](size_t chunk) {
            uint32_t* counts = offsets.data() + chunk * blockCount;
            const size_t end = std::min(triangleCount, (chunk + 1) * kBucketTriangles);
            for (size_t t = chunk * kBucketTriangles; t < end; ++t) {
                for (uint32_t corner = 0; corner < 3; ++corner)
                    ++counts[SmallerVertex(triangles[t], corner) / kEdgeBlockVertices];
            }
        });
        std::vector<uint32_t> blockStart(blockCount + 1, 0);
        uint32_t total = 0;
        for (size_t block = 0; block < blockCount; ++block) {
            blockStart[block] = total;
            for (size_t chunk = 0; chunk < chunkCount; ++chunk) {
                const uint32_t count = offsets[chunk * blockCount + block];
                offsets[chunk * blockCount + block] = total;
                total += count;
            }
        }
        blockStart[blockCount] = total;
        struct GroupedEdge {
            uint32_t low;
            BucketEdge edge;
        };
        std::vector<GroupedEdge> grouped(total);
        Platform::ParallelFor(chunkCount, [&](size_t chunk) {
            uint32_t* fill = offsets.data() + chunk * blockCount;
            const size_t end = std::min(triangleCount, (chunk + 1) * kBucketTriangles);
            for (size_t t = chunk * kBucketTriangles; t < end; ++t) {
                for (uint32_t corner = 0; corner < 3; ++corner) {
                    const uint32_t low = SmallerVertex(triangles[t], corner);
                    grouped[fill[low / kEdgeBlockVertices]++]
                        = GroupedEdge { low, EdgeOfCorner(triangles[t], uint32_t(t), corner) };
                }
            }
        });

        std::vector<uint32_t>& start = buckets.start;
        start.resize(bucketCount + 1);
        buckets.edges.resize(total);
        Platform::ParallelFor(blockCount, [&](size_t block) {
            const size_t first = block * kEdgeBlockVertices;
            const size_t last = std::min(bucketCount, first + kEdgeBlockVertices);
            // Counts, then fill positions, of the block's buckets.
            std::vector<uint32_t> fill(last - first + 1, 0);
            for (uint32_t i = blockStart[block]; i < blockStart[block + 1]; ++i)
                ++fill[grouped[i].low - first + 1];
            fill[0] = blockStart[block];
            for (size_t v = 1; v < fill.size(); ++v)
                fill[v] += fill[v - 1];
            std::copy(fill.begin(), fill.end() - 1, start.begin() + ptrdiff_t(first));
            for (uint32_t i = blockStart[block]; i < blockStart[block + 1]; ++i)
                buckets.edges[fill[grouped[i].low - first]++] = grouped[i].edge;
        });
        start[bucketCount] = total;
    }

    void BucketEdges(const std::vector<Triangle>& triangles, EdgeBuckets& buckets)
    {
        uint32_t largest = 0;
        for (const Triangle& t : triangles)
            largest = std::max({ largest, t[0], t[1], t[2] });
        // The parallel grouping costs a pass more: only worth it with threads.
        if (triangles.size() > 4 * kBucketTriangles && Platform::MaxParallelism() != 1)
            BucketEdgesInParallel(triangles, largest, buckets);
        else
            BucketEdgesSerially(triangles, largest, buckets);
    }

    // Sorts the buckets of smaller vertices loBegin to loEnd (exclusive) by
    // larger vertex, then triangle, and calls found(l, m, lo, hi) for every
    // pair of their triangles linked across the edge lo-hi, in the order of the
    // sorted edge list: by (lo, hi), then pairs of triangles ascending (l < m).
    //
    // A pair can only be found twice within one run of equal edges, where a
    // degenerate triangle lists the edge twice (two triangles sharing two
    // different edges span the same three vertices, and are not linked). The
    // second entry of such a triangle is skipped, which leaves every pair once,
    // at its first place. Only pairs within reach of each other link.
    template <typename Found>
    void ScanBuckets(
        const std::vector<Triangle>& triangles, EdgeBuckets& buckets, size_t loBegin, size_t loEnd, Found&& found)
    {
        std::vector<uint32_t> distinct;
        EdgeWayScratch ways;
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
                if (runEnd - runStart >= 2) {
                    distinct.clear();
                    for (BucketEdge* i = runStart; i < runEnd; ++i) {
                        if (i == runStart || i->triangle != (i - 1)->triangle)
                            distinct.push_back(i->triangle);
                    }
                    ForEachPairWithinReach(
                        distinct.size(), ways,
                        [&](size_t p) { return RunsFromLowToHigh(triangles[distinct[p]], uint32_t(lo), hi); },
                        [&](size_t p, size_t q) {
                            if (SharedCornerCount(triangles[distinct[p]], triangles[distinct[q]]) != 3)
                                found(distinct[p], distinct[q], uint32_t(lo), hi);
                        });
                }
                runStart = runEnd;
            }
        }
    }

    // The links of every block of kEdgeBlockVertices smaller vertices, as
    // make(l, m, lo, hi) gives them. Blocks are sorted and scanned in parallel
    // and read in block order, so the order does not depend on the thread
    // count; one block is scanned on the calling thread into `single`.
    template <typename Link, typename Make>
    std::vector<std::vector<Link>> ScanInBlocks(
        const std::vector<Triangle>& triangles, EdgeBuckets& buckets, std::vector<Link>& single, Make make)
    {
        const size_t bucketCount = buckets.start.size() - 1;
        const size_t blockCount = (bucketCount + kEdgeBlockVertices - 1) / kEdgeBlockVertices;
        std::vector<std::vector<Link>> blocks;
        if (blockCount <= 1) {
            ScanBuckets(triangles, buckets, 0, bucketCount,
                [&](uint32_t l, uint32_t m, uint32_t lo, uint32_t hi) { single.push_back(make(l, m, lo, hi)); });
            return blocks;
        }
        blocks.resize(blockCount);
        Platform::ParallelFor(blockCount, [&](size_t block) {
            const size_t loBegin = block * kEdgeBlockVertices;
            const size_t loEnd = std::min(bucketCount, loBegin + kEdgeBlockVertices);
            std::vector<Link>& found = blocks[block];
            found.reserve(size_t(buckets.start[loEnd] - buckets.start[loBegin]) / 2 + 1);
            ScanBuckets(triangles, buckets, loBegin, loEnd,
                [&](uint32_t l, uint32_t m, uint32_t lo, uint32_t hi) { found.push_back(make(l, m, lo, hi)); });
        });
        return blocks;
    }

    // The neighbour lists of linked pairs in the order found: each pair
    // appends its high triangle to its low triangle's list and the low one to
    // the high one's. forEachPair(visit) calls visit(low, high, lowCorner,
    // highCorner) for every pair in order, the corners those of the shared edge
    // in each triangle; it is walked twice. With `recordLinks` pair k is link k.
    template <typename ForEachPair>
    void FillNeighbourLists(AdjacencyMesh& mesh, bool recordLinks, ForEachPair&& forEachPair)
    {
        const size_t triangleCount = mesh.triangles.size();
        std::vector<uint32_t>& start = mesh.neighbourStart;
        start.assign(triangleCount + 1, 0);
        forEachPair([&](uint32_t low, uint32_t high, uint8_t, uint8_t) {
            ++start[low + 1];
            ++start[high + 1];
        });
        for (size_t t = 0; t < triangleCount; ++t)
            start[t + 1] += start[t];
        // start[t] serves as triangle t's fill position, then moves back.
        mesh.neighbourList.resize(start[triangleCount]);
        mesh.neighbourEdges.resize(start[triangleCount]);
        mesh.neighbourLinks.resize(recordLinks ? start[triangleCount] : 0);
        uint32_t link = 0;
        forEachPair([&](uint32_t low, uint32_t high, uint8_t lowCorner, uint8_t highCorner) {
            const uint32_t lowEntry = start[low]++;
            const uint32_t highEntry = start[high]++;
            mesh.neighbourList[lowEntry] = high;
            mesh.neighbourList[highEntry] = low;
            mesh.neighbourEdges[lowEntry] = lowCorner;
            mesh.neighbourEdges[highEntry] = highCorner;
            if (recordLinks) {
                mesh.neighbourLinks[lowEntry] = link;
                mesh.neighbourLinks[highEntry] = link;
            }
            ++link;
        });
        for (size_t t = triangleCount; t > 0; --t)
            start[t] = start[t - 1];
        start[0] = 0;
    }

    struct LinkedPair {
        uint32_t low;
        uint32_t high;
        uint8_t lowCorner;
        uint8_t highCorner;
    };

} // namespace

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
    neighbourStart.assign(triangles.size() + 1, 0);
    ComputeCentroidValues(*this);
}

void ComputeCentroidValues(AdjacencyMesh& mesh)
{
    // Triangles per parallel task.
    constexpr size_t kBlock = 16384;
    const size_t triangleCount = mesh.triangles.size();
    const size_t floatCount = mesh.floatComponents.size();
    mesh.centroidValues.assign(triangleCount * floatCount, 0.0f);
    Platform::ParallelFor((triangleCount + kBlock - 1) / kBlock, [&](size_t block) {
        const size_t end = std::min(triangleCount, (block + 1) * kBlock);
        for (size_t i = 0; i < floatCount; ++i) {
            const uint32_t component = mesh.floatComponents[i];
            if (component >= mesh.values.size())
                continue;
            const uint32_t* values = mesh.values[component].data();
            for (size_t t = block * kBlock; t < end; ++t)
                mesh.centroidValues[t * floatCount + i] = TriangleCentroidValue(values, mesh.triangles[t]);
        }
    });
}

namespace {

    // Triangles per parallel task of the vertex compaction of a large mesh.
    constexpr size_t kCompactBlockTriangles = 65536;

    // Numbers in order of first use, in one pass.
    uint32_t CompactSerially(
        std::vector<Triangle>& compact, std::span<const Triangle> meshTriangles, std::vector<uint32_t>& remap)
    {
        uint32_t nextId = 0;
        compact.clear();
        compact.reserve(meshTriangles.size());
        for (const Triangle& t : meshTriangles) {
            Triangle ids;
            for (int corner = 0; corner < 3; ++corner) {
                uint32_t& id = remap[t[corner]];
                if (id == kNoVertexId)
                    id = nextId++;
                ids[corner] = id;
            }
            compact.push_back(ids);
        }
        return nextId;
    }

    // The same numbering on the thread pool, for blocks of triangles: each
    // vertex belongs to the first block that uses it (found with an atomic
    // minimum that rarely needs to write), each block numbers its own vertices
    // in the order it uses them, and the counts of the blocks before it offset
    // those numbers. Fills the values too.
    void CompactInParallel(AdjacencyMesh& mesh, std::span<const Triangle> meshTriangles,
        const std::vector<std::vector<uint32_t>>& meshValues, std::vector<uint32_t>& remap)
    {
        const size_t triangleCount = meshTriangles.size();
        const size_t vertexCount = remap.size();
        const size_t blockCount = (triangleCount + kCompactBlockTriangles - 1) / kCompactBlockTriangles;
        auto trianglesOf = [&](size_t block) {
            const size_t first = block * kCompactBlockTriangles;
            return meshTriangles.subspan(first, std::min(triangleCount, first + kCompactBlockTriangles) - first);
        };
        std::vector<uint32_t> firstBlock(vertexCount, kNoVertexId);
        Platform::ParallelFor(blockCount, [&](size_t block) {
            for (const Triangle& t : trianglesOf(block)) {
                for (uint32_t vertex : t) {
                    std::atomic_ref<uint32_t> first(firstBlock[vertex]);
                    uint32_t seen = first.load(std::memory_order_relaxed);
                    while (block < seen
                        && !first.compare_exchange_weak(seen, uint32_t(block), std::memory_order_relaxed)) { }
                }
            }
        });
        std::vector<uint32_t> blockBase(blockCount + 1, 0);
        Platform::ParallelFor(blockCount, [&](size_t block) {
            uint32_t count = 0;
            for (const Triangle& t : trianglesOf(block)) {
                for (uint32_t vertex : t) {
                    if (firstBlock[vertex] == block && remap[vertex] == kNoVertexId)
                        remap[vertex] = count++;
                }
            }
            blockBase[block + 1] = count;
        });
        for (size_t block = 0; block < blockCount; ++block)
            blockBase[block + 1] += blockBase[block];
        const uint32_t compactCount = blockBase[blockCount];

        mesh.values.resize(meshValues.size());
        for (std::vector<uint32_t>& target : mesh.values)
            target.resize(compactCount);
        const size_t vertexBlocks = (vertexCount + kCompactBlockTriangles - 1) / kCompactBlockTriangles;
        Platform::ParallelFor(vertexBlocks, [&](size_t block) {
            const size_t end = std::min(vertexCount, (block + 1) * kCompactBlockTriangles);
            for (size_t v = block * kCompactBlockTriangles; v < end; ++v) {
                if (firstBlock[v] == kNoVertexId)
                    continue;
                const uint32_t id = remap[v] + blockBase[firstBlock[v]];
                remap[v] = id;
                for (size_t c = 0; c < meshValues.size(); ++c)
                    mesh.values[c][id] = meshValues[c][v];
            }
        });
        std::vector<uint32_t>().swap(firstBlock);
        mesh.triangles.resize(triangleCount);
        Platform::ParallelFor(blockCount, [&](size_t block) {
            Triangle* compact = mesh.triangles.data() + block * kCompactBlockTriangles;
            for (const Triangle& t : trianglesOf(block))
                *compact++ = { remap[t[0]], remap[t[1]], remap[t[2]] };
        });
    }

} // namespace

void CompactVertices(
    AdjacencyMesh& mesh, std::span<const Triangle> meshTriangles, const std::vector<std::vector<uint32_t>>& meshValues)
{
    uint32_t largest = 0;
    for (const Triangle& t : meshTriangles)
        largest = std::max({ largest, t[0], t[1], t[2] });
    std::vector<uint32_t> remap(size_t(largest) + 1, kNoVertexId);
    if (meshTriangles.size() > kCompactBlockTriangles && Platform::MaxParallelism() != 1) {
        CompactInParallel(mesh, meshTriangles, meshValues, remap);
        return;
    }

    const uint32_t vertexCount = CompactSerially(mesh.triangles, meshTriangles, remap);
    mesh.values.resize(meshValues.size());
    for (size_t c = 0; c < meshValues.size(); ++c) {
        std::vector<uint32_t>& target = mesh.values[c];
        target.assign(vertexCount, 0);
        const std::vector<uint32_t>& source = meshValues[c];
        for (size_t v = 0; v < remap.size(); ++v) {
            if (remap[v] != kNoVertexId)
                target[remap[v]] = source[v];
        }
    }
}

void BuildEdgeAdjacency(AdjacencyMesh& mesh, bool recordLinks)
{
    EdgeBuckets scratch;
    BuildEdgeAdjacency(mesh, recordLinks, scratch);
}

void BuildEdgeAdjacency(AdjacencyMesh& mesh, bool recordLinks, EdgeBuckets& scratch)
{
    BucketEdges(mesh.triangles, scratch);
    mesh.links.clear();
    if (recordLinks) {
        std::vector<std::vector<DualEdge>> blocks
            = ScanInBlocks(mesh.triangles, scratch, mesh.links, [](uint32_t l, uint32_t m, uint32_t lo, uint32_t hi) {
                  return DualEdge { l, m, lo, hi, 0 };
              });
        for (std::vector<DualEdge>& block : blocks) {
            mesh.links.insert(mesh.links.end(), block.begin(), block.end());
            std::vector<DualEdge>().swap(block);
        }
        const std::vector<Triangle>& triangles = mesh.triangles;
        FillNeighbourLists(mesh, true, [&](auto&& visit) {
            for (const DualEdge& link : mesh.links) {
                visit(link.lowTriangle, link.highTriangle,
                    EdgeCorner(triangles[link.lowTriangle], link.lowVertex, link.highVertex),
                    EdgeCorner(triangles[link.highTriangle], link.lowVertex, link.highVertex));
            }
        });
        return;
    }
    // Pairs alone (8 bytes, not a 20-byte link each): the whole mesh's pairing
    // is where an encoding holds the most memory.
    std::vector<LinkedPair> single;
    const std::vector<Triangle>& triangles = mesh.triangles;
    const std::vector<std::vector<LinkedPair>> blocks
        = ScanInBlocks(mesh.triangles, scratch, single, [&](uint32_t l, uint32_t m, uint32_t lo, uint32_t hi) {
              return LinkedPair { l, m, EdgeCorner(triangles[l], lo, hi), EdgeCorner(triangles[m], lo, hi) };
          });
    std::vector<EdgeBuckets::Edge>().swap(scratch.edges);
    FillNeighbourLists(mesh, false, [&](auto&& visit) {
        for (const LinkedPair& pair : single)
            visit(pair.low, pair.high, pair.lowCorner, pair.highCorner);
        for (const std::vector<LinkedPair>& block : blocks) {
            for (const LinkedPair& pair : block)
                visit(pair.low, pair.high, pair.lowCorner, pair.highCorner);
        }
    });
    std::vector<DualEdge>().swap(mesh.links);
}

const DualEdge* FindDualEdge(const AdjacencyMesh& mesh, uint32_t x, uint32_t y)
{
    for (uint32_t k = mesh.neighbourStart[x]; k < mesh.neighbourStart[x + 1]; ++k) {
        if (mesh.neighbourList[k] == y)
            return &mesh.links[mesh.neighbourLinks[k]];
    }
    return nullptr;
}

DualEdge* FindDualEdge(AdjacencyMesh& mesh, uint32_t x, uint32_t y)
{
    return const_cast<DualEdge*>(FindDualEdge(std::as_const(mesh), x, y));
}

void BuildMeshletLinks(AdjacencyMesh& local, const AdjacencyMesh& source, std::span<const uint32_t> triangleList,
    std::span<const MeshletSlot> slots, uint32_t meshlet, EdgeBuckets& scratch)
{
    using KeyedNeighbour = EdgeBuckets::KeyedNeighbour;
    const uint32_t triangleCount = uint32_t(triangleList.size());
    // Room for every whole-mesh neighbour; links come two entries each.
    size_t bound = 0;
    for (uint32_t t : triangleList)
        bound += source.neighbourStart[t + 1] - source.neighbourStart[t];
    local.neighbourStart.resize(size_t(triangleCount) + 1);
    local.neighbourList.resize(bound);
    local.neighbourEdges.resize(bound);
    local.neighbourLinks.resize(bound);
    local.links.resize(bound / 2);
    scratch.keyed.resize(bound);
    uint32_t* start = local.neighbourStart.data();
    uint32_t* list = local.neighbourList.data();
    uint8_t* edges = local.neighbourEdges.data();
    uint32_t* linkOf = local.neighbourLinks.data();
    DualEdge* links = local.links.data();
    KeyedNeighbour* found = scratch.keyed.data();
    const Triangle* triangles = local.triangles.data();
    uint32_t entries = 0;
    uint32_t linkCount = 0;
    for (uint32_t k = 0; k < triangleCount; ++k) {
        start[k] = entries;
        const Triangle& own = triangles[k];
        const uint32_t t = triangleList[k];
        size_t count = 0;
        for (uint32_t e = source.neighbourStart[t]; e < source.neighbourStart[t + 1]; ++e) {
            const MeshletSlot slot = slots[source.neighbourList[e]];
            if (slot.meshlet != meshlet)
                continue;
            // The shared edge in meshlet ids: the same corners as in the whole mesh.
            const uint8_t corner = source.neighbourEdges[e];
            const uint32_t x = own[corner];
            const uint32_t y = own[(corner + 1) % 3];
            const KeyedNeighbour entry { (uint64_t(std::min(x, y)) << 32) | uint64_t(std::max(x, y)), slot.index,
                corner };
            // Lists are short: insertion keeps them ordered by edge, then neighbour.
            size_t j = count++;
            for (; j > 0
                 && (entry.edge < found[j - 1].edge
                     || (entry.edge == found[j - 1].edge && entry.triangle < found[j - 1].triangle));
                 --j)
                found[j] = found[j - 1];
            found[j] = entry;
        }
        for (size_t i = 0; i < count; ++i) {
            const KeyedNeighbour& entry = found[i];
            const uint32_t other = entry.triangle;
            uint32_t link = 0;
            if (k < other) {
                link = linkCount++;
                links[link] = DualEdge { k, other, uint32_t(entry.edge >> 32), uint32_t(entry.edge & 0xFFFFFFFFu), 0 };
            } else {
                // The lower triangle's list, complete already, holds the link.
                for (uint32_t e = start[other]; e < start[other + 1]; ++e) {
                    if (list[e] == k)
                        link = linkOf[e];
                }
            }
            list[entries] = other;
            edges[entries] = entry.corner;
            linkOf[entries] = link;
            ++entries;
        }
    }
    start[triangleCount] = entries;
    local.neighbourList.resize(entries);
    local.neighbourEdges.resize(entries);
    local.neighbourLinks.resize(entries);
    local.links.resize(linkCount);
}

void VertexNumbering::Reset(size_t expected)
{
    // At most half full: short probe runs.
    uint32_t bits = 4;
    while ((size_t(1) << bits) < 2 * expected)
        ++bits;
    m_shift = 32 - bits;
    m_keys.resize(size_t(1) << bits);
    m_ids.assign(size_t(1) << bits, kNoVertexNumber);
    m_vertices.clear();
}

uint32_t VertexNumbering::Insert(size_t slot, uint32_t vertex)
{
    m_keys[slot] = vertex;
    m_ids[slot] = uint32_t(m_vertices.size());
    m_vertices.push_back(vertex);
    return m_ids[slot];
}

void BuildMeshletAdjacency(AdjacencyMesh& local, const AdjacencyMesh& source,
    const std::vector<std::vector<uint32_t>>& sourceValues, const std::vector<uint32_t>& sourceParts,
    std::span<const uint32_t> triangleList, VertexNumbering& numbering)
{
    local.triangles.clear();
    local.triangleParts.clear();
    numbering.Reset(3 * triangleList.size());
    local.triangles.reserve(triangleList.size());
    local.triangleParts.reserve(triangleList.size());

    for (uint32_t t : triangleList) {
        local.triangleParts.push_back(sourceParts[t]);
        const Triangle& corners = source.triangles[t];
        local.triangles.push_back(
            { numbering.IdOf(corners[0]), numbering.IdOf(corners[1]), numbering.IdOf(corners[2]) });
    }

    const size_t floatCount = source.floatComponents.size();
    local.centroidValues.resize(triangleList.size() * floatCount);
    for (size_t k = 0; k < triangleList.size(); ++k) {
        const float* centroid = source.centroidValues.data() + size_t(triangleList[k]) * floatCount;
        std::copy(centroid, centroid + floatCount, local.centroidValues.data() + k * floatCount);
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
    local.neighbourStart.assign(triangleList.size() + 1, 0);
    local.neighbourList.clear();
    local.neighbourEdges.clear();
    local.links.clear();
    local.neighbourLinks.clear();
}

} // namespace Orvalo::QRV
