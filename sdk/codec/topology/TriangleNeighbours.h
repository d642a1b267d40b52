// Whole-mesh edge adjacency found around each vertex, for consumers that do
// not depend on the order of a triangle's neighbours.
#pragma once

#include "codec/topology/AdjacencyMesh.h"

namespace Orvalo::QRV {

// Vertices per parallel task of BuildTriangleNeighbours, and triangles per
// task of its neighbour lists; smaller meshes run on the calling thread.
inline constexpr size_t kNeighbourBlockVertices = 8192;
inline constexpr size_t kNeighbourBlockTriangles = 16384;
// Triangles per parallel task of the sort of triangles around vertices; a
// mesh of at most this many triangles, or one thread, sorts them at once.
inline constexpr size_t kAroundBlockTriangles = 65536;

// The links BuildEdgeAdjacency(mesh, false) makes, with each triangle's
// neighbour entries (neighbour and shared-edge corner) in another order: one
// per corner whose edge has a neighbour, in corner order, then the further
// neighbours of non-manifold edges by corner and index. The same lists on any
// thread count; no link is recorded. Meant for the whole mesh, where the
// partitioner and the meshlet links read neighbours in any order.
void BuildTriangleNeighbours(AdjacencyMesh& mesh);

} // namespace Orvalo::QRV
