// The strips of one meshlet: its strip bitsets and strip references built
// from the topology symbols read after its header, and the strip walk that
// turns them into triangles and the prediction references of the vertices.
#pragma once

#include "codec/meshlets/MeshletDecodeScratch.h"
#include "codec/meshlets/MeshletTopologyLane.h"

#include <cstdint>

namespace Orvalo::QRV {

// Where a meshlet goes in the decoded mesh.
struct MeshletPlace {
    uint32_t firstTriangle = 0;
    uint32_t firstVertex = 0;
    uint32_t* triangles = nullptr; // the mesh's triangle buffer, or null for none
};

// Builds the strip bitsets and references from the header's SymbolCount()
// topology symbols and walks the strips. Triangle k goes to the mesh's
// triangle firstTriangle + k as firstVertex + its local vertex ids, and,
// when wanted, the prediction references of vertex u to
// scratch.predictionRefs[u]. The header's counts are below 4096, T and V
// above 0, and the meshlet lies inside the mesh. False when the streams are
// inconsistent: a strip byte above 255 or a slot that is wrong; the
// meshlet's triangles may then be partly written.
bool WalkMeshletStrips(const MeshletHeader& header, const uint32_t* symbols, const MeshletPlace& place,
    bool predictionRefsWanted, MeshletDecodeScratch& scratch);

} // namespace Orvalo::QRV
