// The topology of one meshlet after its header: the strip bitsets and strip
// references read from the topology stream, and the strip walk that turns
// them into triangles and the prediction references of the vertices.
#pragma once

#include "codec/HuffmanStreamSet.h"
#include "codec/MeshletDecodeScratch.h"
#include "codec/SymbolLookup.h"

#include <array>
#include <cstdint>

namespace Orvalo::QRV {

// The four header values of a meshlet, in stream order.
struct MeshletHeader {
    uint32_t newVertexBitCount = 0;
    uint32_t referenceCount = 0;
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;
};

// The topology stream set and the reader's tables of its tables, resolved
// once for every meshlet a call decodes.
struct TopologySource {
    const Encoding::TopologyStreams* streams = nullptr;
    std::array<Encoding::SymbolLookup::Table, Encoding::TopologyStreams::kTableCount> tables {};
};

// Where a meshlet goes in the decoded mesh.
struct MeshletPlace {
    uint32_t firstTriangle = 0;
    uint32_t firstVertex = 0;
    uint32_t meshTriangles = 0; // the mesh's triangle and vertex counts
    uint32_t meshVertices = 0;
    uint32_t* triangles = nullptr; // the mesh's triangle buffer, or null for none
};

// Reads the meshlet's topology from its start bit: the header, the strip
// bitsets and the strip references; then walks the strips. Triangle k goes
// to the mesh's triangle firstTriangle + k as firstVertex + its local vertex
// ids, and, when wanted, the prediction references of vertex u to
// scratch.predictionRefs[u]. False when the streams are inconsistent: T or V
// is 0, the meshlet passes the mesh's counts, a strip byte is above 255 or a
// slot is wrong; the meshlet's triangles may then be partly written.
bool DecodeMeshletStrips(const TopologySource& topology, uint32_t startBit, const MeshletPlace& place,
    bool predictionRefsWanted, MeshletHeader& header, MeshletDecodeScratch& scratch);

} // namespace Orvalo::QRV
