// Judging what a frame's transforms make of its values before the frame is built: the same
// products the raw frame's construction computes, on the vertices it computes them for.
#include "compression/intake/TransformedValues.h"

#include "compression/engine/GeometryBounds.h"
#include "compression/engine/HostSpans.h"
#include "compression/intake/FrameGeometry.h"
#include "compression/intake/FrameLabel.h"
#include "compression/intake/GeometryTransforms.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace Orvalo::QRV::Compression {
namespace {

    constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;

    bool Finite(const float* values, uint32_t count)
    {
        return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
    }

    // Per vertex, the frame geometry of the last triangle that uses it (0 throughout for a
    // frame without geometries); kNoGeometry for a vertex no triangle uses, which neither a
    // box nor a bake takes in.
    std::vector<uint32_t> VertexGeometries(const FrameData& frame, uint64_t vertexCount, bool hasGeometries)
    {
        const std::span<const uint32_t> indices = HostSpan(frame.indicesBegin, frame.indicesEnd);
        const std::span<const uint32_t> geometryIds = HostSpan(frame.geometryIdsBegin, frame.geometryIdsEnd);
        std::vector<uint32_t> map(vertexCount, kNoGeometry);
        for (size_t t = 0; t < indices.size() / 3; ++t) {
            for (size_t corner = 0; corner < 3; ++corner)
                map[indices[3 * t + corner]] = hasGeometries ? geometryIds[t] : 0u;
        }
        return map;
    }

    // The VELOCITY values a geometry gives for its vertices, or null; count: their components.
    const float* GeometryVelocity(const GeometryData& geometry, bool dropVelocities, uint32_t& count)
    {
        uint64_t floatPosition = 0;
        for (const GeometryAttribute& attribute : HostSpan(geometry.attributesBegin, geometry.attributesEnd)) {
            if (attribute.dataType == ORVALO_QRV_DATA_INT32)
                continue;
            if (attribute.type == ORVALO_QRV_ATTRIBUTE_VELOCITY && !dropVelocities) {
                count = attribute.components;
                return geometry.attributeValues + floatPosition;
            }
            floatPosition += attribute.components;
        }
        return nullptr;
    }

    // The box of each geometry's vertices under its transform composed with the sequence
    // transform: what the frame's bounds are made of.
    bool BoxesStayFinite(const PreparedFrame& prepared, const CompressionSettings& settings,
        std::span<const float> positions, uint32_t stride)
    {
        // A frame without geometries is one geometry under the identity.
        const size_t count = std::max<size_t>(prepared.geometries.size(), 1);
        const auto composed = [&](size_t g) {
            const TransformView own = prepared.geometries.empty() ? TransformView(kIdentityTransform)
                                                                  : TransformView(prepared.geometries[g].transform);
            return ComposeWithSequenceTransform(own, settings);
        };
        // Under exact identities, as most frames have, a corner is the position itself.
        bool identities = true;
        for (size_t g = 0; g < count && identities; ++g) {
            const TransformMatrix m = composed(g);
            identities = std::equal(m.begin(), m.end(), kIdentityTransform.begin());
        }
        if (identities)
            return true;
        std::vector<TransformMatrix> transforms(count);
        for (size_t g = 0; g < count; ++g)
            transforms[g] = composed(g);
        const std::vector<uint32_t> vertexGeometry
            = VertexGeometries(prepared.frame, positions.size() / stride, !prepared.geometries.empty());
        std::vector<Box> boxes(transforms.size(), kEmptyBox);
        for (uint64_t v = 0; v < vertexGeometry.size(); ++v) {
            if (vertexGeometry[v] == kNoGeometry)
                continue;
            const float* p = positions.data() + v * stride;
            GrowBox(boxes[vertexGeometry[v]], p[0], stride > 1 ? p[1] : 0.0f, stride > 2 ? p[2] : 0.0f);
        }
        return BoxesMapFinitely(boxes, transforms);
    }

} // namespace

ResultCode ValidateTransformedValues(
    const PreparedFrame& prepared, const CompressionSettings& settings, std::string& message)
{
    const FrameData& frame = prepared.frame;
    const AttributeDesc& position = prepared.attributes[0];
    const uint32_t stride = position.components;
    const std::span<const float> positions = HostSpan(position.dataBegin, position.dataEnd);
    const std::span<const GeometryData> geometries = prepared.geometries;
    const auto refuse = [&](const std::string& text) {
        message = FrameLabel(frame.frameNumber) + text;
        return ResultCode::InvalidArguments;
    };

    if (!settings.bakeGeometryTransforms) {
        if (!BoxesStayFinite(prepared, settings, positions, stride))
            return refuse(kBoundsNotFiniteText);
        return ResultCode::Success;
    }

    // Baking moves each vertex by its geometry's own transform, then by the sequence
    // transform composed with the identity its unnamed geometry keeps; identities are skipped.
    std::vector<bool> geometryMoves(geometries.size());
    for (size_t g = 0; g < geometries.size(); ++g)
        geometryMoves[g] = !IsIdentityTransform(geometries[g].transform);
    std::optional<TransformMatrix> sequence;
    if (!IsIdentityTransform(TransformView(settings.sequenceTransform)))
        sequence = ComposeWithSequenceTransform(kIdentityTransform, settings);
    if (!sequence && std::none_of(geometryMoves.begin(), geometryMoves.end(), [](bool moves) { return moves; }))
        return ResultCode::Success;
    const auto bake = [&](uint32_t type, float(&values)[3], uint32_t components, uint32_t geometry) {
        if (geometry < geometries.size() && geometryMoves[geometry])
            TransformAttributeValues(type, values, 1, components, geometries[geometry].transform);
        if (sequence)
            TransformAttributeValues(type, values, 1, components, *sequence);
    };

    // A vertex's velocity is its own where its geometry carries VELOCITY per vertex, else
    // the geometry's value (zeros without one), as baking the geometry attributes leaves it.
    const bool dropVelocities = settings.velocityMode == ORVALO_QRV_DROP_VELOCITIES;
    const AttributeDesc* ownVelocity = nullptr;
    for (const AttributeDesc& attribute : prepared.attributes) {
        if (attribute.type == ORVALO_QRV_ATTRIBUTE_VELOCITY && !dropVelocities) {
            ownVelocity = &attribute;
            break;
        }
    }
    const uint64_t velocityBit = uint64_t(1) << ORVALO_QRV_ATTRIBUTE_VELOCITY;
    const std::vector<uint32_t> vertexGeometry
        = VertexGeometries(frame, positions.size() / stride, !geometries.empty());

    for (uint64_t v = 0; v < vertexGeometry.size(); ++v) {
        const uint32_t geometry = vertexGeometry[v];
        if (geometry == kNoGeometry)
            continue;
        const uint32_t used = std::min<uint32_t>(stride, 3);
        float point[3] = { 0.0f, 0.0f, 0.0f };
        std::copy_n(positions.data() + v * stride, used, point);
        if (Finite(point, used)) {
            bake(ORVALO_QRV_ATTRIBUTE_POSITION, point, stride, geometry);
            if (!Finite(point, used))
                return refuse(
                    "vertex " + std::to_string(v) + " has a non-finite position after the transforms are baked.");
        }

        const bool carried = ownVelocity != nullptr
            && (geometries.empty() || (geometries[geometry].vertexAttributeMask & velocityBit) != 0);
        const float* source = nullptr;
        uint32_t count = 0;
        uint32_t components = 0;
        if (carried) {
            source = ownVelocity->dataBegin + v * ownVelocity->components;
            count = ownVelocity->components;
            components = count;
        } else if (!geometries.empty()) {
            source = GeometryVelocity(geometries[geometry], dropVelocities, count);
            // Into the vertex's own attribute when it fits there, else into a new one.
            components = ownVelocity != nullptr ? ownVelocity->components : count;
            if (count > components)
                source = nullptr;
        }
        if (source == nullptr || components < 3)
            continue;
        float velocity[3] = { 0.0f, 0.0f, 0.0f };
        std::copy_n(source, std::min<uint32_t>(count, 3), velocity);
        if (!Finite(velocity, 3))
            continue;
        bake(ORVALO_QRV_ATTRIBUTE_VELOCITY, velocity, components, geometry);
        if (!Finite(velocity, 3))
            return refuse("vertex " + std::to_string(v) + " has a non-finite velocity after the transforms are baked.");
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
