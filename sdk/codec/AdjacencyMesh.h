// Working form of a triangle mesh for meshlet cutting and strip building:
// triangles over a compact vertex numbering, quantised values per component,
// and for every triangle the triangles that share a consistently wound edge.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Orvalo::QRV {

using Triangle = std::array<uint32_t, 3>;

// splitmix64 finaliser over (low << 32) | high; low is the smaller id.
uint64_t EdgeKeyHash(uint32_t low, uint32_t high);

// Key of the dual-edge map: (smaller triangle index, larger triangle index).
using TrianglePair = std::pair<uint32_t, uint32_t>;

struct TrianglePairHash {
    size_t operator()(const TrianglePair& pair) const { return size_t(EdgeKeyHash(pair.first, pair.second)); }
};

// One linked triangle pair and the edge they share. `flag` belongs to the
// strip builder, which resets and toggles it.
struct DualEdge {
    uint32_t lowTriangle;
    uint32_t highTriangle;
    uint32_t lowVertex;
    uint32_t highVertex;
    uint32_t flag;
};

using DualEdgeMap = std::unordered_map<TrianglePair, DualEdge, TrianglePairHash>;

// Scratch of BuildEdgeAdjacency: key = (smaller vertex << 32) | larger vertex.
struct EdgeEntry {
    uint64_t key;
    uint32_t triangle;
};

// Scratch of the bucketed edge pairing, kept across meshlets.
struct EdgeBuckets {
    struct Edge {
        uint32_t high;
        uint32_t triangle;
    };
    std::vector<uint32_t> start;
    std::vector<uint32_t> fill;
    std::vector<Edge> edges;
};

struct AdjacencyMesh {
    std::vector<Triangle> triangles;
    std::vector<uint32_t> triangleParts;
    DualEdgeMap dualEdges;
    // The flat form of dualEdges that BuildMeshletEdgeAdjacency fills instead:
    // every link once, in the order found, and per triangle the index into
    // `links` of each neighbour entry. Empty otherwise.
    std::vector<DualEdge> links;
    std::vector<std::vector<uint32_t>> neighbourLinks;
    // Lists a meshlet copy no longer needs, kept with their capacity for the
    // next meshlet.
    std::vector<std::vector<uint32_t>> spareLists;
    // The flat form of `neighbours` that BuildMeshEdgeAdjacency fills instead:
    // triangle t's neighbours are neighbourList[neighbourStart[t]] up to
    // neighbourList[neighbourStart[t + 1]], in the same order. Empty otherwise.
    std::vector<uint32_t> neighbourStart;
    std::vector<uint32_t> neighbourList;
    std::vector<EdgeEntry> edgeList;
    // Linked triangles in the order the links were found; symmetric, no
    // duplicates, never the triangle itself.
    std::vector<std::vector<uint32_t>> neighbours;
    // values[component][vertex] in the compact numbering.
    std::vector<std::vector<uint32_t>> values;
    // Ascending indices into `values` of the float32 components.
    std::vector<uint32_t> floatComponents;
    uint64_t triangleCount = 0;
    uint64_t vertexCount = 0;
    // How many of the first components are position x, y, z (0 to 3).
    uint32_t positionComponentCount = 3;

    // Empty mesh, to be filled by BuildMeshletAdjacency.
    AdjacencyMesh() = default;

    // Renumbers the vertices in order of first use. Every vertex index must be
    // below the length of every values array and `parts` must hold one entry
    // per triangle. With no triangle or no component the mesh stays empty.
    AdjacencyMesh(std::span<const Triangle> meshTriangles, const std::vector<std::vector<uint32_t>>& meshValues,
        std::span<const uint32_t> parts, std::vector<uint32_t>&& floatComponentList);
};

// First-use renumbering of the vertices of `meshTriangles` into `mesh`:
// fills its triangles and values.
void CompactVertices(
    AdjacencyMesh& mesh, std::span<const Triangle> meshTriangles, const std::vector<std::vector<uint32_t>>& meshValues);

// Sorts by key, then triangle: serially below 65,536 entries, on the thread
// pool from there on; both give the same order.
void SortEdgeList(std::vector<EdgeEntry>& edges);

// Links triangles that share an edge in opposite directions. Expects one empty
// neighbour list per triangle and an empty edge list and dual-edge map. With
// `recordDualEdges` every link also gets a DualEdge entry.
void BuildEdgeAdjacency(AdjacencyMesh& mesh, bool recordDualEdges);

// The neighbour lists BuildEdgeAdjacency(mesh, false) gives, in the same
// order, for a whole mesh, in the flat neighbourStart and neighbourList: edges
// are bucketed by their smaller vertex and each bucket is sorted on its own,
// and no edge list is kept. `neighbours` stays as it is.
void BuildMeshEdgeAdjacency(AdjacencyMesh& mesh);

// Triangle t's neighbours: from the flat lists when BuildMeshEdgeAdjacency
// made them, else from `neighbours`.
inline std::span<const uint32_t> NeighboursOf(const AdjacencyMesh& mesh, uint32_t t)
{
    if (!mesh.neighbourStart.empty())
        return { mesh.neighbourList.data() + mesh.neighbourStart[t],
            mesh.neighbourList.data() + mesh.neighbourStart[t + 1] };
    return mesh.neighbours[t];
}

// What BuildEdgeAdjacency(mesh, true) gives, for a meshlet, with the links in
// the flat `links` and `neighbourLinks` and the dual-edge map left empty.
// Clears the neighbour lists first.
void BuildMeshletEdgeAdjacency(AdjacencyMesh& mesh, EdgeBuckets& scratch);

// The link between triangles x and y, from the flat lists where
// BuildMeshletEdgeAdjacency made the mesh, else from the dual-edge map; null
// when they are not linked.
const DualEdge* FindDualEdge(const AdjacencyMesh& mesh, uint32_t x, uint32_t y);
DualEdge* FindDualEdge(AdjacencyMesh& mesh, uint32_t x, uint32_t y);

// The link of entry k of triangle t's neighbour list, looked up the same way.
const DualEdge* NeighbourDualEdge(const AdjacencyMesh& mesh, uint32_t t, size_t k);
DualEdge* NeighbourDualEdge(AdjacencyMesh& mesh, uint32_t t, size_t k);

// Refills `local` (keeping its capacity) as the adjacency mesh of the listed
// source triangles: local triangle k is source triangle triangleList[k], and
// local vertex ids follow first use along the list. Neighbours are left empty
// for BuildEdgeAdjacency; float components and position count are untouched.
void BuildMeshletAdjacency(AdjacencyMesh& local, const AdjacencyMesh& source,
    const std::vector<std::vector<uint32_t>>& sourceValues, const std::vector<uint32_t>& sourceParts,
    std::span<const uint32_t> triangleList, std::unordered_map<uint32_t, uint32_t>& vertexMap);

// First-use numbering of mesh vertices, one meshlet at a time: an
// open-addressing table that keeps its storage from meshlet to meshlet.
class VertexNumbering {
public:
    // Forgets every vertex and makes room for `expected` of them.
    void Reset(size_t expected);
    // The id of `vertex`: on first sight the number of vertices seen before.
    uint32_t IdOf(uint32_t vertex);
    // The vertices seen, in id order.
    const std::vector<uint32_t>& Vertices() const { return m_vertices; }

private:
    std::vector<uint32_t> m_keys;
    std::vector<uint32_t> m_ids;
    std::vector<uint32_t> m_vertices;
    uint32_t m_shift = 32;
};

// BuildMeshletAdjacency with the numbering in a VertexNumbering.
void BuildMeshletAdjacency(AdjacencyMesh& local, const AdjacencyMesh& source,
    const std::vector<std::vector<uint32_t>>& sourceValues, const std::vector<uint32_t>& sourceParts,
    std::span<const uint32_t> triangleList, VertexNumbering& numbering);

} // namespace Orvalo::QRV
