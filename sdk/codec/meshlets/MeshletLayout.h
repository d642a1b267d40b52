// Where each meshlet of an OrvaloMesh sits: its counts and component mask as
// the descriptors and masks record them, the first triangle and vertex of
// every meshlet, and the check that a mesh rebuilt from a file is consistent
// enough for the meshlet decoder.
#pragma once

#include "codec/meshlets/OrvaloMesh.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV {

// First triangle and first vertex of every meshlet: the sums of the counts of
// all earlier meshlets, taken from their descriptors. A sum that passes
// 0xFFFFFFFF is stored as 0xFFFFFFFF, so the decoder's range check refuses
// that meshlet instead of letting it overlap an earlier one.
struct MeshletOffsets {
    std::vector<uint32_t> firstTriangle;
    std::vector<uint32_t> firstVertex;
};

MeshletOffsets ComputeMeshletOffsets(const OrvaloMesh& mesh);

// The stored component mask of the meshlet, or every component when none is
// stored for it: (1 << componentCount) - 1, all 64 bits from 64 components on.
uint64_t MeshletComponentMask(const OrvaloMesh& mesh, uint32_t meshlet);

// Counts from the meshlet's descriptor (word 1); 0 for a meshlet without one.
uint32_t MeshletTriangleCount(const OrvaloMesh& mesh, uint32_t meshlet);
uint32_t MeshletVertexCount(const OrvaloMesh& mesh, uint32_t meshlet);

// True when the mesh may be handed to the meshlet decoder: every list the
// decoder indexes has its full length, every meshlet's topology header agrees
// with its descriptor and stays within the limits, and the counts add up to
// the mesh's triangle and vertex counts. A mesh without meshlets is valid.
bool ValidateOrvaloMesh(const OrvaloMesh& mesh, uint32_t maxMeshletTriangles, uint32_t maxMeshletVertices);

} // namespace Orvalo::QRV
