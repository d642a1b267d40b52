// Triangle strips of one meshlet: link selection between edge-adjacent
// triangles, the walk that cuts the selected chains into strips, and the
// numbering that writes a MeshletRecord.
#pragma once

#include "codec/AdjacencyMesh.h"
#include "codec/MeshletRecord.h"

#include <cstdint>

namespace Orvalo::QRV {

// Selects strip links among the triangle pairs of a meshlet adjacency mesh
// built with dual-edge records: a greedy pass by attribute similarity, then at
// most `steps` augmenting paths that join chain ends. Afterwards a DualEdge
// flag is 1 exactly for a selected link, and no triangle has more than two.
void PairOddVertices(AdjacencyMesh& adjacency, uint32_t steps);

// Walks the selected links into strips and numbers the vertices; the result is
// finished (residuals filled) or has stripFailed set.
MeshletRecord BuildMeshletRecord(const AdjacencyMesh& adjacency, bool predictFromPreviousVertex);

} // namespace Orvalo::QRV
