// Meshlet counts, offsets and masks of an OrvaloMesh, and its validation.
#include "codec/meshlets/MeshletLayout.h"

#include "codec/entropy/HuffmanCodes.h"
#include "codec/entropy/SymbolReader.h"
#include "codec/meshlets/MeshletDescriptor.h"

#include <algorithm>

namespace Orvalo::QRV {

namespace {

    // Reads descriptor word 1 of the meshlet, the word that packs both counts. The index is formed
    // in 64 bits so that a large meshlet number cannot wrap onto an earlier descriptor. A meshlet
    // past the end of the list yields 0, which both count functions turn into a count of 0.
    uint32_t DescriptorWord1(const OrvaloMesh& mesh, uint32_t meshlet)
    {
        const uint64_t index = uint64_t(meshlet) * kMeshletDescriptorWords + 1;
        return index < mesh.meshletDescriptors.size() ? mesh.meshletDescriptors[index] : 0u;
    }

    // The tables lie back to back in one array, so its length alone shows whether all tableCount
    // are present; a longer array passes too.
    bool HasLookupTables(const Encoding::HuffmanStreamSet& streams, uint32_t tableCount)
    {
        return streams.lookupTables.size() >= uint64_t(tableCount) * Encoding::kHuffmanLookupSize;
    }

} // namespace

MeshletOffsets ComputeMeshletOffsets(const OrvaloMesh& mesh)
{
    MeshletOffsets offsets;
    offsets.firstTriangle.resize(mesh.meshletCount);
    offsets.firstVertex.resize(mesh.meshletCount);
    uint64_t triangles = 0;
    uint64_t vertices = 0;
    for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
        // Stored before this meshlet's own counts are added: counts 10, 20, 5 give first triangles
        // 0, 10, 30. The running sums stay 64-bit, so once one passes the 32-bit limit every later
        // offset is clamped as well instead of wrapping to a small value.
        offsets.firstTriangle[m] = uint32_t(std::min<uint64_t>(triangles, UINT32_MAX));
        offsets.firstVertex[m] = uint32_t(std::min<uint64_t>(vertices, UINT32_MAX));
        triangles += MeshletTriangleCount(mesh, m);
        vertices += MeshletVertexCount(mesh, m);
    }
    return offsets;
}

uint64_t MeshletComponentMask(const OrvaloMesh& mesh, uint32_t meshlet)
{
    if (meshlet < mesh.meshletComponentMasks.size())
        return mesh.meshletComponentMasks[meshlet];
    // Shifting a 64-bit value by 64 or more is undefined in C++, so the full mask needs its own
    // case. Below that, 3 components give (1 << 3) - 1 = 7.
    if (mesh.componentCount >= 64)
        return ~uint64_t(0);
    return (uint64_t(1) << mesh.componentCount) - 1;
}

uint32_t MeshletTriangleCount(const OrvaloMesh& mesh, uint32_t meshlet)
{
    // Bits 14 to 22 hold the triangle count and bits 23 to 31 the vertex count, at most 511 each.
    // Word 0x201F0000 gives 124 triangles and 64 vertices.
    return (DescriptorWord1(mesh, meshlet) >> 14) & 0x1FFu;
}

uint32_t MeshletVertexCount(const OrvaloMesh& mesh, uint32_t meshlet) { return DescriptorWord1(mesh, meshlet) >> 23; }

bool ValidateOrvaloMesh(const OrvaloMesh& mesh, uint32_t maxMeshletTriangles, uint32_t maxMeshletVertices)
{
    const uint64_t meshletCount = mesh.meshletCount;
    if (meshletCount == 0)
        return true;
    // Must precede the loop below, which indexes topologyStartBits by meshlet and decodes through
    // these tables.
    if (!HasLookupTables(mesh.topology, Encoding::TopologyStreams::kTableCount)
        || mesh.topologyStartBits.size() != meshletCount)
        return false;

    // Every list the decoder indexes by component or by meshlet must be
    // complete, so that no mesh accepted here makes it read out of range.
    const uint64_t componentCount = mesh.componentCount;
    if (mesh.componentStreams.size() != componentCount || mesh.componentStartBits.size() != componentCount
        || mesh.componentStats.size() != componentCount || mesh.componentDataTypes.size() != componentCount)
        return false;
    for (const std::vector<uint32_t>& startBits : mesh.componentStartBits) {
        if (startBits.size() != meshletCount)
            return false;
    }
    // With the exact length ensured, the loop below compares against stored descriptors, not the 0
    // that stands in for an absent one.
    if (mesh.meshletDescriptors.size() != meshletCount * kMeshletDescriptorWords)
        return false;

    // The sequential reader reads what ReadTopologySymbol reads, through the
    // set's lookup when it carries one.
    const uint32_t header = Encoding::TopologyStreams::kHeaderTable;
    const Encoding::SymbolLookup::Table table = mesh.topology.readerLookup.Built()
        ? Encoding::SymbolReader::TableOf(mesh.topology, mesh.topology.readerLookup, header)
        : Encoding::SymbolLookup::Deferred();
    uint64_t triangleSum = 0;
    uint64_t vertexSum = 0;
    for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
        // One window serves two codes.
        Encoding::SymbolReader reader(mesh.topology, mesh.topologyStartBits[m]);
        reader.Peek();
        // The first two values are not needed here, but the codes vary in length, so they must be
        // decoded to reach the counts behind them.
        reader.Decode(table, header); // new-vertex bit count
        reader.Decode(table, header); // strip reference count
        reader.Peek();
        const uint32_t triangles = reader.Decode(table, header);
        const uint32_t vertices = reader.Decode(table, header);
        if (triangles == 0 || vertices == 0)
            return false;
        // Offsets come from the descriptors while the strip walk runs on the header's counts, so a
        // difference would let a meshlet write into its neighbour's range.
        if (triangles != MeshletTriangleCount(mesh, m) || vertices != MeshletVertexCount(mesh, m))
            return false;
        if (triangles > maxMeshletTriangles || vertices > maxMeshletVertices)
            return false;
        triangleSum += triangles;
        vertexSum += vertices;
    }
    // Two meshlets of 124 and 100 triangles pass only if the mesh states 224; the sums are 64-bit,
    // so they cannot wrap into a false match.
    return triangleSum == mesh.triangleCount && vertexSum == mesh.vertexCount;
}

} // namespace Orvalo::QRV
