// Geometry records of a decoded frame, and the geometry attribute values split by
// data type and spread over the vertices.
#include "decompression/FrameGeometries.h"

#include "codec/values/AttributeVocabulary.h"
#include "codec/values/GeometryAttributes.h"

#include <algorithm>

namespace Orvalo::QRV::Decompression {
namespace {

    constexpr uint64_t kNoSource = ~uint64_t(0);

    bool CarriesType(uint64_t typeMask, uint32_t type) { return type < 64 && ((typeMask >> type) & 1) != 0; }

} // namespace

void ExpandGeometryAttributes(std::span<const GeometryAttribute> layout, uint32_t vertexCount, DecodedFrameImpl& frame)
{
    const uint64_t rowLength = CountGeometryComponents(layout);
    const std::vector<uint32_t>& indices = FrameIndexBuffer(frame);
    const std::vector<uint32_t>& values = frame.geometryValues;

    // Where each vertex's geometry row starts, and the types its geometry carries per vertex.
    std::vector<uint64_t> sources(vertexCount, kNoSource);
    std::vector<uint64_t> typeMasks(vertexCount, 0);
    for (const DecodedPart& part : frame.parts) {
        const uint64_t row = uint64_t(part.geometry) * rowLength;
        if (row + rowLength > values.size())
            continue; // not a geometry of the sequence
        const uint64_t typeMask
            = part.geometry < frame.geometryTypeMasks.size() ? frame.geometryTypeMasks[part.geometry] : 0;
        const uint64_t first = std::min<uint64_t>(uint64_t(part.firstTriangle) * 3, indices.size());
        const uint64_t end = std::min<uint64_t>(first + uint64_t(part.triangleCount) * 3, indices.size());
        for (uint64_t i = first; i < end; ++i) {
            const uint32_t vertex = indices[i];
            if (vertex < vertexCount) {
                sources[vertex] = row;
                typeMasks[vertex] = typeMask;
            }
        }
    }

    uint64_t offset = 0;
    for (const GeometryAttribute& geometryAttribute : layout) {
        const uint32_t type = geometryAttribute.type;
        const uint32_t n = geometryAttribute.components;
        const auto existing = std::find_if(frame.attributes.begin(), frame.attributes.end(),
            [type](const AttributeDesc& attribute) { return attribute.type == type; });
        if (existing != frame.attributes.end()) {
            // The vertex array's stride is its own component count, which differs from
            // the geometry attribute's for a normal decoded from an octahedral pair.
            const size_t a = size_t(existing - frame.attributes.begin());
            const uint64_t stride = existing->components;
            const uint64_t copied = std::min<uint64_t>(n, stride);
            auto array = std::make_shared<AttributeArray>(*frame.attributeArrays[a]);
            for (uint64_t v = 0; v < vertexCount; ++v) {
                if (sources[v] == kNoSource || CarriesType(typeMasks[v], type) || (v + 1) * stride > array->size())
                    continue;
                CopyValues(values.data() + sources[v] + offset, copied, array->data() + v * stride);
            }
            frame.attributeArrays[a] = std::move(array);
        } else {
            auto array = std::make_shared<AttributeArray>(size_t(uint64_t(vertexCount) * n), 0.0f);
            for (uint64_t v = 0; v < vertexCount; ++v) {
                if (sources[v] != kNoSource)
                    CopyValues(values.data() + sources[v] + offset, n, array->data() + v * n);
            }
            AttributeDesc desc {};
            desc.type = type;
            desc.components = n;
            desc.dataType = geometryAttribute.dataType;
            frame.attributes.push_back(desc);
            frame.attributeArrays.push_back(std::move(array));
        }
        offset += n;
    }
    BindAttributeArrays(frame);
}

void SplitFrameGeometryValues(
    std::span<const GeometryAttribute> layout, uint64_t geometryCount, DecodedFrameImpl& frame)
{
    const uint64_t rowLength = CountGeometryComponents(layout);
    const uint64_t counts = CountGeometryValuesByDataType(layout);
    frame.floatComponentsPerGeometry = uint32_t(counts);
    frame.intComponentsPerGeometry = uint32_t(counts >> 32);
    frame.floatGeometryValues.assign(size_t(geometryCount * frame.floatComponentsPerGeometry), 0.0f);
    frame.intGeometryValues.assign(size_t(geometryCount * frame.intComponentsPerGeometry), 0);
    if (rowLength == 0)
        return;
    for (uint64_t g = 0; g < geometryCount && (g + 1) * rowLength <= frame.geometryValues.size(); ++g) {
        // SplitGeometryValues moves 32-bit words without reading them as floats.
        const float* row = reinterpret_cast<const float*>(frame.geometryValues.data() + g * rowLength);
        SplitGeometryValues(layout, row, frame.floatGeometryValues.data() + g * frame.floatComponentsPerGeometry,
            frame.intGeometryValues.data() + g * frame.intComponentsPerGeometry);
    }
}

void BuildDecodedGeometries(uint64_t geometryCount, std::span<const GeometryAttribute> layout,
    std::span<const uint32_t> attributeTypeOrder, DecodedFrameImpl& frame)
{
    frame.geometryTransforms.resize(geometryCount, kIdentityTransform);
    frame.geometryTypeMasks.resize(geometryCount, 0);
    frame.geometries.assign(geometryCount, DecodedGeometry {});
    SplitFrameGeometryValues(layout, geometryCount, frame);
    for (uint64_t g = 0; g < geometryCount; ++g) {
        DecodedGeometry& geometry = frame.geometries[g];
        std::copy(frame.geometryTransforms[g].begin(), frame.geometryTransforms[g].end(), geometry.transform);
        geometry.vertexAttributeMask = TypeMaskToAttributeMask(frame.geometryTypeMasks[g], attributeTypeOrder);
        if (!layout.empty())
            geometry.geometryAttributeMask
                = g < frame.geometryAttributeMasks.size() ? frame.geometryAttributeMasks[g] : 0;
    }
}

} // namespace Orvalo::QRV::Decompression
