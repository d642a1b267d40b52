// The geometry update of a raw frame: transforms sized, composed and baked, then its boxes
// and position step; and the same for a frame that repeats an earlier frame's mesh.
#include "compression/intake/FrameGeometry.h"

#include "compression/engine/HostSpans.h"
#include "compression/intake/GeometryTransforms.h"

#include <algorithm>

namespace Orvalo::QRV::Compression {

// Brings a raw frame's transforms, and the boxes and position step that depend on them, up to
// date. For a frame with its own mesh, part ids become geometry indices, the transforms are sized,
// composed and, if set, baked into the vertices, and the boxes are then measured. A frame that
// repeats a mesh skips the vertex work and puts the earlier boxes under its own transforms.
uint64_t GeometryCount(const FrameData& frame) { return HostSpanCount(frame.geometriesBegin, frame.geometriesEnd); }

std::vector<uint32_t> VertexGeometryMap(const RawFrame& frame, std::span<const uint32_t> triangleValues)
{
    const uint64_t vertexCount = VertexCount(frame);
    std::vector<uint32_t> map(vertexCount, 0xFFFFFFFFu);
    const size_t triangles = std::min(frame.triangles.size(), triangleValues.size());
    for (size_t t = 0; t < triangles; ++t) {
        for (const uint32_t vertex : frame.triangles[t]) {
            // An index past the last vertex is skipped, as it would write outside the map.
            if (vertex < vertexCount)
                map[vertex] = triangleValues[t];
        }
    }
    return map;
}

void UpdateFrameGeometry(RawFrame& frame, std::span<const uint32_t> partGeometries, const CompressionSettings& settings)
{
    if (frame.triangles.empty() || frame.attributes.empty())
        return;
    std::vector<uint32_t> triangleGeometries(frame.triangleParts.size(), 0u);
    uint32_t highest = 0;
    for (size_t t = 0; t < frame.triangleParts.size(); ++t) {
        const uint32_t part = frame.triangleParts[t];
        // A part id without an entry falls back to geometry 0, which has a transform after the
        // resize below.
        const uint32_t geometry = part < partGeometries.size() ? partGeometries[part] : 0u;
        triangleGeometries[t] = geometry;
        highest = std::max(highest, geometry);
    }
    // The 64-bit sum keeps an index of 0xFFFFFFFF from wrapping to 0. Sizing comes before
    // composing, so the added identities are composed as well.
    if (frame.geometryTransforms.size() < uint64_t(highest) + 1)
        frame.geometryTransforms.resize(uint64_t(highest) + 1, kIdentityTransform);
    ComposeGeometryTransforms(frame.geometryTransforms, settings);

    if (settings.bakeGeometryTransforms) {
        // The frame geometries' own transforms and attributes were baked while the frame was
        // built; this bakes the sequence transform, and a baked frame keeps identities.
        BakeGeometryAttributes(frame, triangleGeometries);
        // Runs after the geometry attributes have become vertex values, so those are transformed
        // too.
        BakeGeometryTransforms(frame, triangleGeometries, frame.geometryTransforms);
        // Without this the box in sequence space would apply the transforms to the baked vertices
        // a second time.
        std::fill(frame.geometryTransforms.begin(), frame.geometryTransforms.end(), kIdentityTransform);
    }

    frame.geometryBounds = ComputeGeometryBounds(frame, triangleGeometries);
    frame.bounds = TransformGeometryBounds(frame, frame.geometryBounds);
    // Reads the frame.bounds set just above, so the two cannot change places.
    frame.positionStep = ChoosePositionStep(frame, frame.geometryBounds, settings);
    frame.highestGeometryIndex = highest;
}

void UpdateRepeatedFrameGeometry(
    RawFrame& frame, GeometryBounds bounds, uint32_t highestGeometryIndex, const CompressionSettings& settings)
{
    if (frame.geometryTransforms.size() < uint64_t(highestGeometryIndex) + 1)
        frame.geometryTransforms.resize(uint64_t(highestGeometryIndex) + 1, kIdentityTransform);
    ComposeGeometryTransforms(frame.geometryTransforms, settings);
    // Brings the earlier boxes to this frame's transform count, so one geometry index fits both
    // lists.
    ResizeGeometryBounds(bounds, frame.geometryTransforms.size());
    frame.bounds = TransformGeometryBounds(frame, bounds);
    frame.positionStep = ChoosePositionStep(frame, bounds, settings);
    // Moved only now, because the box and the step above still read the parameter.
    frame.geometryBounds = std::move(bounds);
    frame.highestGeometryIndex = highestGeometryIndex;
}

} // namespace Orvalo::QRV::Compression
