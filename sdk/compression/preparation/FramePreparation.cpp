// Preparation of a raw frame's attributes around the preparation of its mesh.
#include "compression/preparation/FramePreparation.h"

#include "codec/meshlets/MeshEncoder.h"
#include "codec/values/Octahedral.h"
#include "compression/preparation/FrameMeshPreparation.h"

namespace Orvalo::QRV::Compression {
namespace {

    constexpr uint64_t kAllTypes = ~uint64_t(0);
    constexpr uint64_t kPositionBit = uint64_t(1) << ORVALO_QRV_ATTRIBUTE_POSITION;
    constexpr uint64_t kNormalBit = uint64_t(1) << ORVALO_QRV_ATTRIBUTE_NORMAL;
    constexpr uint64_t kTangentBit = uint64_t(1) << ORVALO_QRV_ATTRIBUTE_TANGENT;
    constexpr uint64_t kTexcoordBit = uint64_t(1) << ORVALO_QRV_ATTRIBUTE_TEXCOORD;

} // namespace

ResultCode PrepareFrame(RawFrame& frame, const CompressionSettings& settings, const VertexRemap* runRemap,
    const std::vector<uint32_t>* sourceVertexIds, std::vector<uint32_t>* pieceIds, std::string& error)
{
    // The frame is a worker's copy: its descriptors may still point into the original.
    RepointAttributeData(frame);
    NormalizePartMasks(frame);
    const bool hadTangents = (AttributeTypeMask(frame) & kTangentBit) != 0;
    if (const ResultCode code = PrepareFrameMesh(frame, settings, runRemap, sourceVertexIds, pieceIds, error);
        code != ResultCode::Success)
        return code;
    RepointAttributeData(frame);
    EncodeNormalsOctahedral(frame);
    if (hadTangents || frame.partAttributeMasks.empty())
        return ResultCode::Success;
    // Baked tangents exist wherever a normal and a texture coordinate did; the second
    // normalisation drops the bit again when no tangent was made, and zeroes generated
    // tangents on vertices whose parts do not carry them.
    for (uint64_t& mask : frame.partAttributeMasks) {
        if (mask == kAllTypes)
            continue;
        const bool canCarry = (mask & kNormalBit) != 0 && (mask & kTexcoordBit) != 0;
        mask = (mask & ~kTangentBit) | (canCarry ? kTangentBit : 0);
    }
    NormalizePartMasks(frame);
    return ResultCode::Success;
}

void NormalizePartMasks(RawFrame& frame)
{
    std::vector<uint64_t>& masks = frame.partAttributeMasks;
    if (masks.empty())
        return;
    const uint64_t types = AttributeTypeMask(frame);
    std::vector<bool> used(masks.size(), false);
    for (const uint32_t part : frame.triangleParts) {
        if (part < used.size())
            used[part] = true;
    }
    for (size_t p = 0; p < masks.size(); ++p) {
        const uint64_t carried = (masks[p] & types) | kPositionBit;
        masks[p] = (!used[p] || carried == types) ? kAllTypes : carried;
    }
    while (!masks.empty() && masks.back() == kAllTypes)
        masks.pop_back();
    if (masks.empty())
        return;

    const uint64_t vertexCount = VertexCount(frame);
    const std::vector<uint64_t> vertexMasks
        = ComputeVertexDynamicMasks(frame.triangles, frame.triangleParts, masks, vertexCount);
    // What a vertex does not carry holds zeros, so no stray value reaches the encoder; a
    // vertex no triangle uses carries nothing, not even its position.
    for (size_t a = 0; a < frame.attributes.size() && a < frame.attributeData.size(); ++a) {
        const uint64_t bit = uint64_t(1) << (frame.attributes[a].type % 64);
        const uint32_t components = frame.attributes[a].components;
        std::vector<float>& data = frame.attributeData[a];
        for (uint64_t v = 0; v < vertexMasks.size(); ++v) {
            if ((types & ~vertexMasks[v] & bit) == 0)
                continue;
            for (uint64_t i = v * components; i < (v + 1) * components && i < data.size(); ++i)
                data[i] = 0.0f;
        }
    }
}

void EncodeNormalsOctahedral(RawFrame& frame)
{
    for (size_t a = 0; a < frame.attributes.size() && a < frame.attributeData.size(); ++a) {
        AttributeDesc& attribute = frame.attributes[a];
        if (attribute.type != ORVALO_QRV_ATTRIBUTE_NORMAL || attribute.components != 3)
            continue;
        const std::vector<float>& normals = frame.attributeData[a];
        const size_t vertexCount = normals.size() / 3;
        std::vector<float> pairs(vertexCount * 2);
        for (size_t v = 0; v < vertexCount; ++v) {
            const std::array<float, 2> encoded
                = OctahedralEncode({ normals[3 * v], normals[3 * v + 1], normals[3 * v + 2] });
            pairs[2 * v] = encoded[0];
            pairs[2 * v + 1] = encoded[1];
        }
        frame.attributeData[a] = std::move(pairs);
        attribute.components = 2;
    }
    RepointAttributeData(frame);
}

} // namespace Orvalo::QRV::Compression
