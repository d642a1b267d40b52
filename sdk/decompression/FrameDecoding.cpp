// Decoding one frame of an open sequence by its frame number.
//
// Only the file read, which rebuilds the frame's compressed mesh, and the cache
// look-up and store run under the reader's mutex; meshlet decoding and the
// assembly of the frame run outside it, so threads decoding different frames
// overlap in everything but the reads.
#include "decompression/GeometrySequenceReader.h"

#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/GeometryAttributes.h"
#include "decompression/FrameGeometries.h"
#include "decompression/MissingFrame.h"

namespace Orvalo::QRV::Decompression {

using OrvaloQRVFile::SequenceFileReader;

namespace {

    // "Frame <n>: " before the text; returns the code unchanged.
    ResultCode FrameFailure(int32_t frameNumber, ResultCode code, std::string& message)
    {
        message = "Frame " + std::to_string(frameNumber) + ": " + message;
        return code;
    }

} // namespace

ResultCode GeometrySequenceReader::FindOrBuildDecodedMesh(int32_t frameNumber,
    const std::shared_ptr<const OrvaloMesh>& mesh, std::shared_ptr<const DecodedMesh>& decoded, std::string& message)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The file reader hands frames of one run the same mesh object.
        if (cacheKey == mesh)
            decoded = cachedMesh;
    }
    if (decoded)
        return ResultCode::Success;

    // Two threads that miss at once both decode; the last one to store stays cached.
    std::shared_ptr<DecodedMesh> built;
    const ResultCode result = BuildDecodedMesh(*mesh, *registry, built, message);
    if (result != ResultCode::Success)
        return FrameFailure(frameNumber, result, message);
    if (!BuildPartTable(*mesh, parts, *built)) {
        message = "a meshlet references an unknown part.";
        return FrameFailure(frameNumber, ResultCode::FileCorrupted, message);
    }
    decoded = std::move(built);
    std::lock_guard<std::mutex> lock(mutex);
    cacheKey = mesh;
    cachedMesh = decoded;
    return ResultCode::Success;
}

ResultCode GeometrySequenceReader::DecodeFrame(
    int32_t frameNumber, bool expandGeometryAttributes, std::unique_ptr<DecodedFrameImpl>& frame, std::string& message)
{
    uint32_t frameIndex = 0;
    if (SequenceFileReader::FindFrame(fileReader, frameNumber, &frameIndex) != ResultCode::Success) {
        message = DescribeMissingFrame(fileReader, info, frameNumber);
        return ResultCode::NotFound;
    }

    EncodedFrame encoded;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const ResultCode read = SequenceFileReader::ReadFrame(fileReader, frameIndex, encoded, message);
        if (read != ResultCode::Success)
            return read;
        if (!FrameHasNoMesh(encoded))
            lastMesh = encoded.mesh;
    }

    auto decodedFrame = std::make_unique<DecodedFrameImpl>();
    DecodedFrameImpl& result = *decodedFrame;
    const bool hasMesh = !FrameHasNoMesh(encoded);
    if (hasMesh) {
        std::shared_ptr<const DecodedMesh> mesh;
        const ResultCode found = FindOrBuildDecodedMesh(frameNumber, encoded.mesh, mesh, message);
        if (found != ResultCode::Success)
            return found;
        if (encoded.dynamicMesh) {
            // A dynamic frame's own arrays are never cached: no other frame has them.
            std::shared_ptr<DecodedMesh> dynamic;
            const ResultCode applied = ApplyDynamicMeshlets(encoded, *mesh, dynamic, message);
            if (applied != ResultCode::Success)
                return FrameFailure(frameNumber, applied, message);
            mesh = std::move(dynamic);
        }
        result.indices = mesh->indices;
        result.attributeArrays = mesh->attributeArrays;
        result.materialIds = mesh->materialIds;
        result.attributes = mesh->attributes;
        result.parts = mesh->parts;
        result.mesh = std::move(mesh);
        BindAttributeArrays(result);
    }

    const uint64_t geometryCount = geometryNames.size();
    result.geometryTransforms = std::move(encoded.geometryTransforms);
    SetSocketTransforms(std::move(encoded.socketTransforms), socketNames.size(), result);
    result.metadata = std::move(encoded.metadata);

    if (!geometryAttributeLayout.empty()) {
        result.geometryValues = ExpandMaskedComponents(
            geometryAttributeLayout, encoded.geometryAttributeMasks, encoded.geometryAttributeValues, geometryCount);
        result.geometryAttributeMasks = std::move(encoded.geometryAttributeMasks);
        result.geometryAttributeMasks.resize(geometryCount, 0);
    }

    if (hasMesh) {
        result.geometryTypeMasks = ComputePartTypeMasks(*encoded.mesh, partGeometries, uint32_t(geometryCount));
        if (expandGeometryAttributes && !geometryAttributeLayout.empty())
            ExpandGeometryAttributes(geometryAttributeLayout, encoded.mesh->vertexCount, result);
        AssignAttributeNames(*registry, result);
    }

    BuildDecodedGeometries(geometryCount, geometryAttributeLayout, attributeTypeOrder, result);
    BuildFrameView(result);
    if (hasMesh) {
        std::copy(encoded.boundsMin.begin(), encoded.boundsMin.end(), result.boundsMin);
        std::copy(encoded.boundsMax.begin(), encoded.boundsMax.end(), result.boundsMax);
    }
    frame = std::move(decodedFrame);
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Decompression
