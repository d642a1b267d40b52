// The index and material id checks of one mesh.
#include "compression/intake/MeshDataValidation.h"

#include "compression/engine/HostSpans.h"

namespace Orvalo::QRV::Compression {

// Checks the counts before the contents and stops at the first failure, so the message describes
// one fault; on success the message is left as it was.
ResultCode ValidateMeshData(const MeshData& mesh, uint64_t vertexCount, std::string& message)
{
    const std::span<const uint32_t> indices = HostSpan(mesh.indicesBegin, mesh.indicesEnd);
    const uint64_t indexCount = indices.size();
    if (indexCount % 3 != 0) {
        message = std::to_string(indexCount) + " indices, not a multiple of 3.";
        return ResultCode::InvalidArguments;
    }
    const uint64_t materialIdCount = HostSpanCount(mesh.materialIdsBegin, mesh.materialIdsEnd);
    // The division is exact after the check above: 12 indices need 4 ids, and a mesh without
    // indices needs none.
    if (materialIdCount != indexCount / 3) {
        message
            = std::to_string(materialIdCount) + " material ids for " + std::to_string(indexCount / 3) + " triangles.";
        return ResultCode::InvalidArguments;
    }
    for (uint64_t i = 0; i < indexCount; ++i) {
        // With a vertexCount of 0 the first index already fails, so only a mesh without indices
        // passes.
        if (indices[i] >= vertexCount) {
            message = "index " + std::to_string(indices[i]) + " at position " + std::to_string(i)
                + " is out of range for " + std::to_string(vertexCount) + " vertices.";
            return ResultCode::InvalidArguments;
        }
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
