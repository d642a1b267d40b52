// Single-mesh compression up to the encoded mesh.
#include "compression/single/SingleMeshEncoding.h"

#include "codec/meshlets/MeshEncoder.h"
#include "codec/values/AttributeVocabulary.h"
#include "compression/engine/HostSpans.h"
#include "compression/engine/RawFrame.h"
#include "compression/intake/MeshDataValidation.h"
#include "compression/preparation/FrameMeshPreparation.h"
#include "compression/preparation/TriangleIndexBuffer.h"
#include "compression/single/MeshletReuseCheck.h"

#include <algorithm>

namespace Orvalo::QRV::Compression {
namespace {

    // Limits the sum over all attributes of a mesh, not each one alone.
    constexpr uint64_t kMaxMeshComponents = 64;

    ResultCode Refuse(std::string& message, std::string text)
    {
        message = std::move(text);
        return ResultCode::InvalidArguments;
    }

    // The attributes as the encoder reads them: resolved types, no names, and every int32
    // attribute's values in a 32-bit array of the frame seen through the float span.
    // Float values are copied only for the weld, which rewrites them; otherwise the
    // descriptors keep pointing at the caller's values, which are only read.
    ResultCode TakeAttributes(std::span<const AttributeDesc> attributes, uint64_t vertexCount, bool copyFloats,
        RawFrame& frame, AttributeRegistry& registry, std::string& message)
    {
        // One bit per resolved type, to find a type given twice.
        uint64_t typesSeen = 0;
        uint64_t componentTotal = 0;
        frame.attributes.reserve(attributes.size());
        // One array per attribute; it stays empty where the descriptor keeps pointing at the
        // caller's values.
        frame.attributeData.resize(attributes.size());
        for (size_t i = 0; i < attributes.size(); ++i) {
            AttributeDesc copy = attributes[i];
            uint32_t type = 0;
            // Turns the caller's type and name into the resolved type, which the validation and
            // the repeat test below work with.
            if (const ResultCode code = registry.RegisterAttribute(copy.type, copy.name, copy.dataType, type, message);
                code != ResultCode::Success)
                return code;
            copy.type = type;
            const char* name = registry.TypeName(type);
            // Has to pass before the value ranges are read and copied below. The message it leaves
            // does not name the attribute, so the name is put in front.
            if (const ResultCode code = ValidateAttributeData(copy, vertexCount, message);
                code != ResultCode::Success) {
                message = std::string("Attribute ") + name + " " + message;
                return code;
            }
            // The remainder keeps the shift below kAttributeTypeCount.
            const uint64_t typeBit = uint64_t(1) << (type % kAttributeTypeCount);
            if ((typesSeen & typeBit) != 0)
                return Refuse(message, std::string("Repeated attribute ") + name + ".");
            typesSeen |= typeBit;
            copy.name = nullptr;
            componentTotal += copy.components;

            std::vector<float>& data = frame.attributeData[i];
            if (copy.dataType == ORVALO_QRV_DATA_INT32) {
                const std::span<const int32_t> values = HostSpan(copy.intDataBegin, copy.intDataEnd);
                data.resize(values.size());
                CopyValues(values.data(), values.size(), data.data());
                // The values are now reached through the float span, so the integer span is
                // cleared; dataType still says that they are int32.
                copy.intDataBegin = nullptr;
                copy.intDataEnd = nullptr;
            } else if (copyFloats) {
                const std::span<const float> values = HostSpan(copy.dataBegin, copy.dataEnd);
                data.resize(values.size());
                CopyValues(values.data(), values.size(), data.data());
            }
            // Set after the array has its final size. The descriptor now points into the frame,
            // which has to outlive its use by the encoder.
            if (copy.dataType == ORVALO_QRV_DATA_INT32 || copyFloats) {
                copy.dataBegin = data.data();
                copy.dataEnd = data.data() + data.size();
            }
            frame.attributes.push_back(copy);
        }
        // Tested on the total after the loop: position, normal and a texture coordinate with 3, 3
        // and 2 components add up to 8.
        if (componentTotal > kMaxMeshComponents)
            return Refuse(message,
                std::to_string(componentTotal) + " attribute components, the limit is "
                    + std::to_string(kMaxMeshComponents) + ".");
        return ResultCode::Success;
    }

    // With the topology of a mesh but no partition the encoder cuts its own meshlets, which
    // may not be those the topology was made for. After a success the cut meshlets (kept
    // in the result) are checked against the records; after a failure they are cut once
    // more without the records, to tell a misfit from another failure.
    ResultCode CheckCutMeshlets(const RawFrame& frame, const CompressionSettings& settings,
        const std::vector<MeshletRecord>& records, const OrvaloMesh& encoded, std::string& message)
    {
        // Counted from the frame and not from the caller's data, since welding may have changed
        // the vertices.
        const uint64_t vertexCount = VertexCount(frame);
        if (encoded.error.empty())
            return CheckMeshletsFitRecords(
                frame.triangles, encoded.keptTriangleLists, records, vertexCount, true, message);
        OrvaloMesh cut;
        // baseRecords stays unset, so that this encoding cuts the mesh without the records. Its
        // result is used for its triangle lists alone.
        MeshletReuseInfo reuse;
        reuse.keepTopology = true;
        EncodeMesh(cut, frame.triangles, frame.attributes, frame.triangleParts, settings, reuse, {}, {});
        // The mesh fails without the records too, so they are not the cause. Success here means
        // that no misfit was found, and the caller goes on to report the error of the first
        // encoding.
        if (!cut.error.empty())
            return ResultCode::Success;
        return CheckMeshletsFitRecords(frame.triangles, cut.keptTriangleLists, records, vertexCount, true, message);
    }

} // namespace

// Settings are checked first, then the mesh, which is copied into a frame, welded if asked for,
// checked against the partition and the records to reuse, and encoded. InvalidArguments stands for
// input refused by these checks, GeneralFailure for an error of the encoder itself. Values that
// are not copied are read from the caller's memory until the encoding ends, so meshData has to
// stay alive throughout.
ResultCode EncodeSingleMesh(const MeshData& meshData, const CompressionSettings& settings,
    const MeshletTriangleLists* partition, const CompressedMeshImpl* reuseMeshletTopology, OrvaloMesh& encoded,
    AttributeRegistry& registry, std::string& message)
{
    if (const ResultCode code = ValidateQualities(settings, message); code != ResultCode::Success)
        return code;
    if (const ResultCode code = ValidateMeshletSizes(settings, message); code != ResultCode::Success)
        return code;

    const std::span<const AttributeDesc> attributes = HostSpan(meshData.attributesBegin, meshData.attributesEnd);
    const auto position = std::find_if(attributes.begin(), attributes.end(),
        [](const AttributeDesc& attribute) { return attribute.type == ORVALO_QRV_ATTRIBUTE_POSITION; });
    if (position == attributes.end())
        return Refuse(message, "Input geometry lacks position attribute.");
    // The vertex count below divides by this number.
    if (position->components == 0)
        return Refuse(message, "Position attribute must have at least one component.");
    // The encoder takes the first attribute's components as the coordinates.
    if (position != attributes.begin())
        return Refuse(message,
            "Input geometry: the first attribute must be POSITION, it is attribute "
                + std::to_string(position - attributes.begin()) + ".");
    // Every other attribute is measured against this count: 12 position floats with 3 components
    // make 4 vertices.
    const uint64_t vertexCount = HostSpanCount(position->dataBegin, position->dataEnd) / position->components;
    if (const ResultCode code = ValidateMeshData(meshData, vertexCount, message); code != ResultCode::Success) {
        message = "Input geometry: " + message;
        return code;
    }

    RawFrame frame;
    const std::span<const uint32_t> indices = HostSpan(meshData.indicesBegin, meshData.indicesEnd);
    // Whole triples alone are taken, and the copy is cut to the same length: 7 indices would give
    // 2 triangles and copy 6 values.
    frame.triangles.resize(indices.size() / 3);
    std::copy(
        indices.begin(), indices.begin() + ptrdiff_t(frame.triangles.size() * 3), IndexBuffer(frame.triangles).begin());
    // A given partition turns welding off, so its meshlets are checked and encoded against the
    // vertices as they were passed in.
    const bool weld = settings.optimizeMesh && partition == nullptr;
    // Passing weld makes the frame own its float values exactly when the weld is about to rewrite
    // them; otherwise the weld would write to the caller's data.
    if (const ResultCode code = TakeAttributes(attributes, vertexCount, weld, frame, registry, message);
        code != ResultCode::Success)
        return code;
    const std::span<const uint32_t> materialIds = HostSpan(meshData.materialIdsBegin, meshData.materialIdsEnd);
    // Copied before the weld, so that the weld works on a complete frame.
    frame.triangleParts.assign(materialIds.begin(), materialIds.end());
    if (weld)
        WeldFrameVertices(frame, settings, nullptr);

    MeshletReuseInfo reuse;
    reuse.partition = partition;
    reuse.keepTopology = true;
    const std::vector<MeshletRecord>* records = nullptr;
    if (reuseMeshletTopology != nullptr) {
        // Points into the mesh whose topology is reused, which has to stay alive until the
        // encoding is done.
        records = &reuseMeshletTopology->meshletRecords;
        // Needed here because the prediction mode check accepts an empty list.
        if (records->empty())
            return Refuse(message, "reuseMeshletTopology has no meshlet topology to reuse.");
        reuse.baseRecords = records;
    }
    // Comes before the fit check, which uses the listed indices to read the triangles without
    // testing them.
    if (partition != nullptr) {
        if (const ResultCode code = CheckMeshletPartition(*partition, frame.triangles.size(), message);
            code != ResultCode::Success)
            return code;
    }
    if (records != nullptr) {
        if (const ResultCode code = CheckTopologyPredictionMode(*records, settings.predictFromPreviousVertex, message);
            code != ResultCode::Success)
            return code;
    }
    // With a partition the meshlets are known beforehand, so a misfit is refused before any
    // encoding. Without one they exist only after the cut, and the check follows the encoding.
    if (partition != nullptr && records != nullptr) {
        if (const ResultCode code
            = CheckMeshletsFitRecords(frame.triangles, *partition, *records, VertexCount(frame), false, message);
            code != ResultCode::Success)
            return code;
    }

    EncodeMesh(encoded, frame.triangles, frame.attributes, frame.triangleParts, settings, reuse, {}, {});
    // Runs before the encoder's own error is reported, so that a misfit of the records comes back
    // as InvalidArguments with a message that explains it, and not as a general failure.
    if (records != nullptr && partition == nullptr) {
        if (const ResultCode code = CheckCutMeshlets(frame, settings, *records, encoded, message);
            code != ResultCode::Success)
            return code;
    }
    if (!encoded.error.empty()) {
        message = encoded.error;
        return ResultCode::GeneralFailure;
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
