// Working form of a triangle mesh for meshlet cutting and strip building:
// triangles over a compact vertex numbering, quantised values per component,
// and for every triangle the triangles that share a consistently wound edge.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV {

using Triangle = std::array<uint32_t, 3>;

// One linked triangle pair and the edge they share. `flag` belongs to the
// strip builder, which resets and toggles it.
struct DualEdge {
    uint32_t lowTriangle;
    uint32_t highTriangle;
    uint32_t lowVertex;
    uint32_t highVertex;
    uint32_t flag;
};

// Scratch of BuildEdgeAdjacency and BuildMeshletLinks, kept to reuse its
// storage from meshlet to meshlet.
struct EdgeBuckets {
    struct Edge {
        uint32_t high;
        uint32_t triangle;
    };
    std::vector<uint32_t> start;
    std::vector<uint32_t> fill;
    std::vector<Edge> edges;
    struct KeyedNeighbour {
        uint64_t edge;
        uint32_t triangle;
        uint8_t corner;
    };
    std::vector<KeyedNeighbour> keyed;
};

// Smaller vertices per parallel task of BuildEdgeAdjacency; a mesh with fewer
// vertices pairs its edges on the calling thread.
inline constexpr size_t kEdgeBlockVertices = 4096;

struct AdjacencyMesh {
    std::vector<Triangle> triangles;
    std::vector<uint32_t> triangleParts;
    // Triangle t's neighbours are neighbourList[neighbourStart[t]] up to
    // neighbourList[neighbourStart[t + 1]]: the triangles linked to it, in the
    // order the links were found; symmetric, no duplicates, never t itself.
    std::vector<uint32_t> neighbourStart;
    std::vector<uint32_t> neighbourList;
    // Per neighbour entry of triangle t, the corner c of t whose edge from
    // t[c] to t[(c + 1) % 3] the two triangles share.
    std::vector<uint8_t> neighbourEdges;
    // Filled only when BuildEdgeAdjacency records links: every linked pair
    // once, and for each neighbour entry the index in `links` of its pair.
    std::vector<DualEdge> links;
    std::vector<uint32_t> neighbourLinks;
    // values[component][vertex] in the compact numbering.
    std::vector<std::vector<uint32_t>> values;
    // Ascending indices into `values` of the float32 components.
    std::vector<uint32_t> floatComponents;
    // Entry t * floatComponents.size() + i: the centroid value of triangle t in
    // float component i, as TriangleCentroidValue gives it (0 for a component
    // index beyond `values`). Filled by ComputeCentroidValues; a meshlet copy
    // takes its triangles' entries.
    std::vector<float> centroidValues;
    uint64_t triangleCount = 0;
    uint64_t vertexCount = 0;
    // How many of the first components are position x, y, z (0 to 3).
    uint32_t positionComponentCount = 3;

    // Empty mesh, to be filled by BuildMeshletAdjacency.
    AdjacencyMesh() = default;

    // Renumbers the vertices in order of first use and computes the centroid
    // values. Every vertex index must be below the length of every values array
    // and `parts` must hold one entry per triangle. With no triangle or no
    // component the mesh stays empty. Every triangle starts without neighbours.
    AdjacencyMesh(std::span<const Triangle> meshTriangles, const std::vector<std::vector<uint32_t>>& meshValues,
        std::span<const uint32_t> parts, std::vector<uint32_t>&& floatComponentList);
};

// Mean of the triangle's three values (read as signed 32-bit integers),
// summed in single precision in corner order from 0 and divided by 3.
inline float TriangleCentroidValue(const uint32_t* values, const Triangle& corners)
{
    float sum = 0.0f;
    for (uint32_t vertex : corners)
        sum = sum + float(int32_t(values[vertex]));
    return sum / 3.0f;
}

// Fills mesh.centroidValues from its triangles, values and float components
// (on the thread pool for large meshes).
void ComputeCentroidValues(AdjacencyMesh& mesh);

// First-use renumbering of the vertices of `meshTriangles` into `mesh`:
// fills its triangles and values.
void CompactVertices(
    AdjacencyMesh& mesh, std::span<const Triangle> meshTriangles, const std::vector<std::vector<uint32_t>>& meshValues);

// Links triangles that share an edge in opposite directions, lie within reach
// of each other along it (EdgeLinkReach.h) and do not span the same three
// vertices, replacing any earlier neighbours. Each triangle's
// neighbours come in the order of the shared edge's (smaller, larger) vertex
// pair, then of the neighbour's index. With `recordLinks` every linked pair
// also gets a DualEdge with flag 0. Meshes with more than kEdgeBlockVertices
// vertices pair their edges on the thread pool, with the same result.
void BuildEdgeAdjacency(AdjacencyMesh& mesh, bool recordLinks);
void BuildEdgeAdjacency(AdjacencyMesh& mesh, bool recordLinks, EdgeBuckets& scratch);

inline std::span<const uint32_t> NeighboursOf(const AdjacencyMesh& mesh, uint32_t t)
{
    return { mesh.neighbourList.data() + mesh.neighbourStart[t],
        mesh.neighbourList.data() + mesh.neighbourStart[t + 1] };
}

// The link between triangles x and y, null when they are not linked. Needs
// recorded links.
const DualEdge* FindDualEdge(const AdjacencyMesh& mesh, uint32_t x, uint32_t y);
DualEdge* FindDualEdge(AdjacencyMesh& mesh, uint32_t x, uint32_t y);

// Where a whole-mesh triangle sits in a partition: its meshlet and its index in
// the meshlet's triangle list.
struct MeshletSlot {
    uint32_t meshlet;
    uint32_t index;
};

inline constexpr uint32_t kNoMeshlet = 0xFFFFFFFFu;

// What BuildEdgeAdjacency(local, true) gives, taken from the whole mesh's
// neighbour lists instead of pairing the meshlet's edges again. `local` is
// meshlet `meshlet` as BuildMeshletAdjacency made it from `source` and
// `triangleList`, and slots[t] says where each source triangle sits (kNoMeshlet
// for none). Needs the source's edge adjacency and meshlet triangles that each
// list three distinct vertices and no source triangle twice: then two of them
// are linked in the meshlet exactly when they are in the whole mesh, whatever
// the numbering, and each triangle's neighbours are ordered by the shared
// edge's (smaller, larger) meshlet vertex pair, then by neighbour index. (On
// an edge of more than kEdgeLinkReach + 1 triangles the reach counts along the
// whole mesh's triangles, so the links there may differ from the meshlet's own
// pairing.)
void BuildMeshletLinks(AdjacencyMesh& local, const AdjacencyMesh& source, std::span<const uint32_t> triangleList,
    std::span<const MeshletSlot> slots, uint32_t meshlet, EdgeBuckets& scratch);

// First-use numbering of mesh vertices, one meshlet at a time: an
// open-addressing table that keeps its storage from meshlet to meshlet.
class VertexNumbering {
public:
    // Forgets every vertex and makes room for `expected` of them.
    void Reset(size_t expected);
    // The id of `vertex`: on first sight the number of vertices seen before.
    // Inline: called for every corner of every meshlet.
    uint32_t IdOf(uint32_t vertex)
    {
        const size_t mask = m_ids.size() - 1;
        for (size_t slot = size_t(uint32_t(vertex * 2654435761u) >> m_shift);; slot = (slot + 1) & mask) {
            const uint32_t id = m_ids[slot];
            if (id == kNoVertexNumber)
                return Insert(slot, vertex);
            if (m_keys[slot] == vertex)
                return id;
        }
    }
    // The vertices seen, in id order.
    const std::vector<uint32_t>& Vertices() const { return m_vertices; }

private:
    static constexpr uint32_t kNoVertexNumber = 0xFFFFFFFFu;
    uint32_t Insert(size_t slot, uint32_t vertex);
    std::vector<uint32_t> m_keys;
    std::vector<uint32_t> m_ids;
    std::vector<uint32_t> m_vertices;
    uint32_t m_shift = 32;
};

// Refills `local` (keeping its capacity) as the adjacency mesh of the listed
// source triangles: local triangle k is source triangle triangleList[k], and
// local vertex ids follow first use along the list; centroid values are the
// source's. Every triangle is left without neighbours; float components and
// position count are untouched (the caller copies the source's).
void BuildMeshletAdjacency(AdjacencyMesh& local, const AdjacencyMesh& source,
    const std::vector<std::vector<uint32_t>>& sourceValues, const std::vector<uint32_t>& sourceParts,
    std::span<const uint32_t> triangleList, VertexNumbering& numbering);

} // namespace Orvalo::QRV
