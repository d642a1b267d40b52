// Baking geometry transforms and per-geometry attribute values into a raw frame's vertices.
#include "compression/intake/FrameGeometry.h"

#include "codec/meshlets/MeshEncoder.h"
#include "codec/values/AttributeVocabulary.h"
#include "codec/values/GeometryAttributes.h"
#include "compression/intake/GeometryTransforms.h"

#include <utility>

namespace Orvalo::QRV::Compression {

// Rewrites a raw frame so that what was stated per geometry ends up in its vertices: one function
// applies the transforms to vertex values and winding, the other copies per-geometry attribute
// values into vertex attributes. Both find a vertex's geometry through VertexGeometryMap, built
// from the triangles and their geometry ids. The transform step changes only values already in
// attributeData, so attributes the other step adds are transformed only if it ran first. The
// attribute step empties the per-geometry fields when it is done.
void BakeGeometryTransforms(
    RawFrame& frame, std::span<const uint32_t> triangleGeometries, std::span<const TransformMatrix> transforms)
{
    // Worked out once per geometry instead of once per vertex. Vertices under a transform within
    // the identity tolerance keep their exact bits, with no rounding from a multiplication.
    std::vector<bool> identity(transforms.size());
    for (size_t g = 0; g < transforms.size(); ++g)
        identity[g] = IsIdentityTransform(transforms[g]);
    // The range test comes first, so an id without a transform leaves its vertex or triangle alone
    // and is never used as an index.
    const auto moves = [&](uint32_t geometry) { return geometry < transforms.size() && !identity[geometry]; };

    const std::vector<uint32_t> vertexGeometry = VertexGeometryMap(frame, triangleGeometries);
    for (size_t a = 0; a < frame.attributes.size() && a < frame.attributeData.size(); ++a) {
        const uint32_t components = frame.attributes[a].components;
        std::vector<float>& data = frame.attributeData[a];
        if (components == 0)
            continue;
        const uint64_t vertices = std::min<uint64_t>(vertexGeometry.size(), data.size() / components);
        for (uint64_t v = 0; v < vertices; ++v) {
            if (moves(vertexGeometry[v])) {
                // One vertex per call, because neighbouring vertices may belong to different
                // geometries.
                TransformAttributeValues(frame.attributes[a].type, data.data() + v * components, 1, components,
                    transforms[vertexGeometry[v]]);
            }
        }
    }
    // A mirroring transform turns the winding inside out; swapping two corners turns it back.
    for (size_t t = 0; t < frame.triangles.size() && t < triangleGeometries.size(); ++t) {
        // A scale of -1 along x has determinant -1, so triangle (0, 1, 2) becomes (0, 2, 1).
        if (moves(triangleGeometries[t]) && IsMirroring(transforms[triangleGeometries[t]]))
            std::swap(frame.triangles[t][1], frame.triangles[t][2]);
    }
}

void BakeGeometryAttributes(RawFrame& frame, std::span<const uint32_t> triangleGeometries)
{
    const std::span<const GeometryAttribute> layout = frame.geometryAttributeLayout;
    const uint64_t rowLength = CountGeometryComponents(layout);
    const std::vector<uint32_t> vertexGeometry = VertexGeometryMap(frame, triangleGeometries);
    const uint64_t vertexCount = vertexGeometry.size();
    const uint64_t rows = frame.geometryAttributeMasks.size();
    const std::vector<uint32_t> dense
        = ExpandMaskedComponents(layout, frame.geometryAttributeMasks, frame.geometryAttributeValues, rows);

    // Without part masks every vertex carries every attribute it has.
    std::vector<uint64_t> vertexMasks;
    // If there are no part masks vertexMasks stays empty, and the loop that fills existing
    // attributes then runs zero times.
    if (!frame.partAttributeMasks.empty())
        vertexMasks
            = ComputeVertexDynamicMasks(frame.triangles, frame.triangleParts, frame.partAttributeMasks, vertexCount);

    uint64_t offset = 0;
    for (const GeometryAttribute& entry : layout) {
        const uint32_t type = entry.type;
        const uint32_t components = entry.components;
        size_t existing = frame.attributes.size();
        for (size_t a = 0; a < frame.attributes.size(); ++a) {
            if (frame.attributes[a].type == type) {
                existing = a;
                break;
            }
        }
        // Rows lie one after another by geometry. With attributes of 3 and 2 components a row is 5
        // long, so the second attribute of geometry 2 starts at 2 * 5 + 3 = 13.
        const auto rowValues = [&](uint32_t geometry) { return dense.data() + geometry * rowLength + offset; };
        if (existing < frame.attributes.size()) {
            // Only where the vertex's own value is absent; the vertex attribute keeps its
            // component count, which validation made equal.
            std::vector<float>& data = frame.attributeData[existing];
            const uint32_t stride = frame.attributes[existing].components;
            for (uint64_t v = 0; v < vertexMasks.size(); ++v) {
                const uint32_t geometry = vertexGeometry[v];
                // A clear bit means the vertex lacks its own value. The other tests keep the copy
                // inside the rows, the data and this vertex's own components.
                if (((vertexMasks[v] >> (type % 64)) & 1u) == 0 && geometry < rows && (v + 1) * stride <= data.size()
                    && components <= stride)
                    CopyValues(rowValues(geometry), components, data.data() + v * stride);
            }
        } else {
            AttributeDesc added {};
            added.type = type;
            added.components = components;
            added.dataType = entry.dataType;
            // Vertices whose geometry has no row keep these zeros.
            std::vector<float> data(vertexCount * components, 0.0f);
            for (uint64_t v = 0; v < vertexCount; ++v) {
                const uint32_t geometry = vertexGeometry[v];
                if (geometry < rows)
                    CopyValues(rowValues(geometry), components, data.data() + v * components);
            }
            frame.attributes.push_back(added);
            frame.attributeData.push_back(std::move(data));
        }
        // Advances for existing and added attributes alike, as both take up space in a row.
        offset += components;
    }

    // Runs after the loop, when no more arrays are added; the descriptors pushed there were
    // zero-initialised and have no data range yet.
    RepointAttributeData(frame);
    // Cleared only now because the loop walks a span over this very vector.
    frame.geometryAttributeLayout.clear();
    frame.geometryAttributeMasks.clear();
    frame.geometryAttributeValues.clear();
    frame.partAttributeMasks.clear();
}

} // namespace Orvalo::QRV::Compression
