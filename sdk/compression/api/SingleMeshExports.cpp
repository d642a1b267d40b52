// The single-mesh exports: compressing one mesh, with or without meshlets taken over from
// an earlier one, handing out its meshlet partition, and releasing what they hand out.
#include "OrvaloQRVSDK.h"
#include "codec/values/AttributeRegistry.h"
#include "compression/api/HostRecords.h"
#include "compression/reporting/ResultReporting.h"
#include "compression/single/CompressedMeshImpl.h"
#include "compression/single/SingleMeshEncoding.h"

#include <memory>
#include <string>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;

namespace Orvalo::QRV::Compression {
namespace {

    // Both compress exports: the argument checks, then the mesh encoded with the call's own
    // attribute registry and taken over by a new record.
    ResultCode CompressMeshCore(const MeshData* meshData, const CompressionSettings* compressionParams,
        const MeshletTriangleLists* partition, const CompressedMesh* reuseMeshletTopology,
        CompressedMesh** outCompressedMesh, std::string& message)
    {
        if (meshData == nullptr)
            return NullArgument("meshData", message);
        if (compressionParams == nullptr)
            return NullArgument("compressionParams", message);
        if (outCompressedMesh == nullptr)
            return NullArgument("outCompressedMesh", message);
        const CompressionSettings settings = CopyHostSettings(*compressionParams);
        AttributeRegistry registry;
        OrvaloMesh encoded;
        // Every CompressedMesh a host holds is the head of a CompressedMeshImpl.
        const ResultCode code = EncodeSingleMesh(*meshData, settings, partition,
            static_cast<const CompressedMeshImpl*>(reuseMeshletTopology), encoded, registry, message);
        if (code != ResultCode::Success)
            return code;
        *outCompressedMesh = BuildCompressedMesh(std::move(encoded), &registry).release();
        return ResultCode::Success;
    }

} // namespace
} // namespace Orvalo::QRV::Compression

extern "C" ORVALO_QRV_API ResultCode Orvalo_QRV_Compression_CompressMesh(const MeshData* meshData,
    const CompressionSettings* compressionParams, CompressedMesh** outCompressedMesh, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        return CompressMeshCore(meshData, compressionParams, nullptr, nullptr, outCompressedMesh, message);
    });
}

extern "C" ORVALO_QRV_API ResultCode Orvalo_QRV_Compression_CompressMeshWithMeshlets(const MeshData* meshData,
    const CompressionSettings* compressionParams, const MeshletPartition* partition,
    const CompressedMesh* reuseMeshletTopology, CompressedMesh** outCompressedMesh, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        const MeshletTriangleLists* lists
            = partition != nullptr ? static_cast<const MeshletTriangleLists*>(partition->storage) : nullptr;
        return CompressMeshCore(meshData, compressionParams, lists, reuseMeshletTopology, outCompressedMesh, message);
    });
}

extern "C" ORVALO_QRV_API ResultCode Orvalo_QRV_Compression_GetMeshletPartition(
    const CompressedMesh* compressedMesh, MeshletPartition** outPartition, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (compressedMesh == nullptr)
            return NullArgument("compressedMesh", message);
        if (outPartition == nullptr)
            return NullArgument("outPartition", message);
        const MeshletTriangleLists& kept = static_cast<const CompressedMeshImpl*>(compressedMesh)->partition;
        if (kept.empty()) {
            message = "compressedMesh has no meshlet partition to reuse.";
            return ResultCode::InvalidArguments;
        }
        auto lists = std::make_unique<MeshletTriangleLists>(kept);
        auto handle = std::make_unique<MeshletPartition>();
        handle->storage = lists.release();
        *outPartition = handle.release();
        return ResultCode::Success;
    });
}

extern "C" ORVALO_QRV_API void Orvalo_QRV_Compression_ReleaseMeshletPartition(MeshletPartition* partition) noexcept
{
    if (partition == nullptr)
        return;
    delete static_cast<MeshletTriangleLists*>(partition->storage);
    delete partition;
}

extern "C" ORVALO_QRV_API void Orvalo_QRV_Compression_ReleaseCompressedMesh(CompressedMesh* compressedMesh) noexcept
{
    delete static_cast<CompressedMeshImpl*>(compressedMesh);
}
