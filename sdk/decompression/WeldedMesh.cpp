// Welding a decoded frame's mesh: weld masks and vertex geometries from its part
// runs, the weld itself, and the welded arrays gathered in parallel.
#include "decompression/WeldedMesh.h"

#include "decompression/VertexWelder.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

namespace Orvalo::QRV::Decompression {

namespace {

    // Welded vertices per task of the gather.
    constexpr size_t kGatherChunkSize = 16384;
    constexpr size_t kMaxWeldAttributes = 64;
    constexpr uint64_t kAllAttributes = ~uint64_t(0);

    bool SameParts(std::span<const DecodedPart> a, std::span<const DecodedPart> b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const DecodedPart& x, const DecodedPart& y) {
            return x.part == y.part && x.geometry == y.geometry && x.material == y.material
                && x.firstTriangle == y.firstTriangle && x.triangleCount == y.triangleCount;
        });
    }

    // The type the weld rule reads: unclamped, as the frame recorded it.
    uint32_t UnclampedType(const DecodedFrameImpl& frame, size_t attribute)
    {
        return attribute < frame.attributeTypes.size() ? frame.attributeTypes[attribute]
                                                       : frame.attributes[attribute].type;
    }

    uint64_t FrameVertexCount(const DecodedFrameImpl& frame)
    {
        if (frame.attributes.empty() || frame.attributeArrays.empty() || frame.attributes[0].components == 0)
            return 0;
        return frame.attributeArrays[0]->size() / frame.attributes[0].components;
    }

    // G + 1 masks: a geometry compares the position and every type its meshlets carry
    // per vertex; slot G ("no geometry") compares everything.
    std::vector<uint64_t> ComputeGeometryWeldMasks(const DecodedFrameImpl& frame)
    {
        const size_t geometryCount = frame.geometries.size();
        std::vector<uint64_t> masks(geometryCount + 1, kAllAttributes);
        const size_t attributeCount = std::min(frame.attributes.size(), kMaxWeldAttributes);
        for (size_t g = 0; g < geometryCount && g < frame.geometryTypeMasks.size(); ++g) {
            const uint64_t typeMask = frame.geometryTypeMasks[g];
            uint64_t mask = 0;
            for (size_t j = 0; j < attributeCount; ++j) {
                const uint32_t type = UnclampedType(frame, j);
                if (type == ORVALO_QRV_ATTRIBUTE_POSITION || (type < 64 && (typeMask >> type & 1) != 0))
                    mask |= uint64_t(1) << j;
            }
            masks[g] = mask;
        }
        return masks;
    }

    // The geometry of the last part run whose triangles use each vertex, capped at
    // G; G for a vertex no run uses.
    std::vector<uint32_t> ComputeVertexGeometries(const DecodedFrameImpl& frame, uint32_t vertexCount)
    {
        const uint32_t noGeometry = uint32_t(std::min<uint64_t>(frame.geometries.size(), UINT32_MAX));
        std::vector<uint32_t> geometries(vertexCount, noGeometry);
        const std::vector<uint32_t>& indices = FrameIndexBuffer(frame);
        for (const DecodedPart& part : frame.parts) {
            const uint64_t begin = uint64_t(part.firstTriangle) * 3;
            const uint64_t end = begin + uint64_t(part.triangleCount) * 3;
            if (end > indices.size())
                throw std::invalid_argument("a part run reaches past the frame's triangles");
            const uint32_t geometry = std::min(part.geometry, noGeometry);
            for (uint64_t p = begin; p < end; ++p) {
                if (indices[p] >= vertexCount)
                    throw std::invalid_argument("an index names no vertex of the frame");
                geometries[indices[p]] = geometry;
            }
        }
        return geometries;
    }

    // Welded vertices [chunk x 16384, +16384) of every attribute: each takes the
    // values of its source vertex.
    void GatherWeldedAttributes(const DecodedFrameImpl& frame, std::span<const uint32_t> sourceVertices,
        std::span<const std::shared_ptr<AttributeArray>> welded, size_t chunk)
    {
        const size_t begin = chunk * kGatherChunkSize;
        const size_t end = std::min(begin + kGatherChunkSize, sourceVertices.size());
        for (size_t j = 0; j < welded.size(); ++j) {
            const size_t components = frame.attributes[j].components;
            const float* source = frame.attributeArrays[j]->data();
            float* destination = welded[j]->data();
            // Bit for bit: int32 values and NaN payloads ride in these floats.
            for (size_t w = begin; w < end; ++w)
                std::memcpy(destination + w * components, source + size_t(sourceVertices[w]) * components,
                    components * sizeof(float));
        }
    }

} // namespace

bool WeldInputsMatch(const WeldedMesh& welded, const DecodedFrameImpl& frame)
{
    return welded.geometryCount == frame.geometries.size() && welded.geometryTypeMasks == frame.geometryTypeMasks
        && welded.attributeTypes == frame.attributeTypes && SameParts(welded.parts, frame.parts)
        && welded.attributeArrays.size() == frame.attributes.size();
}

std::shared_ptr<const WeldedMesh> WeldMesh(const DecodedFrameImpl& frame)
{
    if (frame.attributeArrays.size() != frame.attributes.size())
        throw std::invalid_argument("the frame's attribute list does not match its arrays");
    const uint64_t vertexCount = FrameVertexCount(frame);
    if (vertexCount > UINT32_MAX)
        throw std::invalid_argument("the frame has more vertices than 32-bit indices reach");
    // The gather reads every attribute of every source vertex, masked or not.
    for (size_t j = 0; j < frame.attributes.size(); ++j) {
        if (frame.attributeArrays[j]->size() < vertexCount * frame.attributes[j].components)
            throw std::invalid_argument("an attribute array holds fewer values than the frame's vertices");
    }

    const std::vector<uint64_t> masks = ComputeGeometryWeldMasks(frame);
    const std::vector<uint32_t> geometries = ComputeVertexGeometries(frame, uint32_t(vertexCount));
    WeldRemap remap = WeldVertices(FrameIndexBuffer(frame), frame.attributes, geometries, masks);

    auto welded = std::make_shared<WeldedMesh>();
    welded->parts = frame.parts;
    welded->geometryCount = frame.geometries.size();
    welded->geometryTypeMasks = frame.geometryTypeMasks;
    welded->attributeTypes = frame.attributeTypes;
    welded->indices = std::make_shared<const std::vector<uint32_t>>(std::move(remap.indices));

    const size_t weldedCount = remap.sourceVertices.size();
    std::vector<std::shared_ptr<AttributeArray>> arrays;
    arrays.reserve(frame.attributes.size());
    for (const AttributeDesc& attribute : frame.attributes)
        arrays.push_back(std::make_shared<AttributeArray>(weldedCount * attribute.components));
    Platform::ParallelFor((weldedCount + kGatherChunkSize - 1) / kGatherChunkSize,
        [&](size_t chunk) { GatherWeldedAttributes(frame, remap.sourceVertices, arrays, chunk); });
    welded->attributeArrays.assign(arrays.begin(), arrays.end());
    return welded;
}

} // namespace Orvalo::QRV::Decompression
