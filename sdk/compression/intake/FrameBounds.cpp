// A raw frame's boxes (per geometry in local space, of all vertices, in sequence space) and
// the position step its geometries can share.
#include "compression/intake/FrameGeometry.h"

#include "codec/values/AttributeVocabulary.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Orvalo::QRV::Compression {
namespace {

    // The largest grid of one component: 2^21 - 1 steps.
    constexpr float kLargestGridSteps = 2097151.0f;

    // Bit 37 is bit 5 of word 1. The caller keeps the bit inside the words; nothing is checked
    // here.
    void SetBit(std::vector<uint32_t>& words, uint64_t bit) { words[bit / 32] |= 1u << (bit % 32); }

    // Corner k of the box (max x for bit 0 of k, max y for bit 1, max z for bit 2, the
    // minimum otherwise) as A * corner + translation.
    void MapBoxCorner(const Box& box, int corner, const TransformMatrix& m, float (&mapped)[3])
    {
        // Corner 5 has bits 0 and 2 set, so it takes max x, min y and max z.
        const float x = (corner & 1) != 0 ? box[3] : box[0];
        const float y = (corner & 2) != 0 ? box[4] : box[1];
        const float z = (corner & 4) != 0 ? box[5] : box[2];
        // The matrix is stored column after column, so a row's factors lie 4 apart and the
        // translation is in elements 12 to 14.
        for (int row = 0; row < 3; ++row)
            mapped[row] = ((m[row] * x + m[4 + row] * y) + m[8 + row] * z) + m[12 + row];
    }

} // namespace

// Marks the geometries that own triangles in one pass over the triangles, then grows the boxes in
// one pass over the vertices. The transforms only tell how many geometries there are; they are not
// applied, so the boxes stay in local space.
GeometryBounds ComputeGeometryBounds(const RawFrame& frame, std::span<const uint32_t> triangleGeometries)
{
    GeometryBounds bounds;
    ResizeGeometryBounds(bounds, frame.geometryTransforms.size());
    const uint64_t geometryCount = bounds.geometryBoxes.size();
    for (size_t t = 0; t < triangleGeometries.size() && t < frame.triangles.size(); ++t) {
        if (triangleGeometries[t] < geometryCount)
            SetBit(bounds.geometriesWithTriangles, triangleGeometries[t]);
    }
    if (frame.attributes.empty() || frame.attributeData.empty() || frame.attributes[0].components == 0)
        return bounds;

    const std::vector<float>& positions = frame.attributeData[0];
    const uint32_t stride = frame.attributes[0].components;
    const uint64_t vertexCount = positions.size() / stride;
    // A vertex shared by two geometries counts only for the one whose triangle comes last. An
    // unused vertex maps to 0xFFFFFFFF, fails the range check below and grows only the box of all
    // vertices.
    const std::vector<uint32_t> vertexGeometry = VertexGeometryMap(frame, triangleGeometries);
    // The box starts empty: starting at vertex 0's point would let a NaN there stick.
    for (uint64_t v = 0; v < vertexCount; ++v) {
        const float* p = positions.data() + v * stride;
        const float x = p[0];
        // Positions with fewer than three components lie at 0 on the missing axes.
        const float y = stride > 1 ? p[1] : 0.0f;
        const float z = stride > 2 ? p[2] : 0.0f;
        if (v < vertexGeometry.size() && vertexGeometry[v] < geometryCount)
            GrowBox(bounds.geometryBoxes[vertexGeometry[v]], x, y, z);
        GrowBox(bounds.localBox, x, y, z);
    }
    return bounds;
}

// An affine transform takes a box's extremes to its corners, so eight mapped corners bound all of
// a geometry's vertices without visiting them. Under a rotation the result can be larger than the
// vertices need.
Box TransformGeometryBounds(const RawFrame& frame, const GeometryBounds& bounds)
{
    Box result = kEmptyBox;
    const size_t count = std::min(bounds.geometryBoxes.size(), frame.geometryTransforms.size());
    for (size_t g = 0; g < count; ++g) {
        const Box& box = bounds.geometryBoxes[g];
        if (IsEmptyBox(box))
            continue;
        for (int corner = 0; corner < 8; ++corner) {
            float mapped[3];
            MapBoxCorner(box, corner, frame.geometryTransforms[g], mapped);
            GrowBox(result, mapped[0], mapped[1], mapped[2]);
        }
    }
    return result;
}

bool BoxesMapFinitely(std::span<const Box> boxes, std::span<const TransformMatrix> transforms)
{
    const size_t count = std::min(boxes.size(), transforms.size());
    for (size_t g = 0; g < count; ++g) {
        const Box& box = boxes[g];
        if (IsEmptyBox(box) || !std::all_of(box.begin(), box.end(), [](float v) { return std::isfinite(v); }))
            continue;
        for (int corner = 0; corner < 8; ++corner) {
            float mapped[3];
            MapBoxCorner(box, corner, transforms[g], mapped);
            // Finite inputs can still overflow: a corner at 1e30 scaled by 1e10 exceeds the float
            // range.
            if (!std::isfinite(mapped[0]) || !std::isfinite(mapped[1]) || !std::isfinite(mapped[2]))
                return false;
        }
    }
    return true;
}

// Divides the frame's extent by the levels its position bits give, then by the largest scale,
// which turns a step in sequence space into one in local space. With extent 100, 10 bits (1023
// levels) and scale 2 the step is about 0.0489. It reads frame.bounds, which must be filled
// before.
float ChoosePositionStep(const RawFrame& frame, const GeometryBounds& bounds, const CompressionSettings& settings)
{
    const Box& box = frame.bounds;
    const float extent = std::max(std::max(box[3] - box[0], box[4] - box[1]), box[5] - box[2]);
    // The negated test also catches a NaN extent, which a plain "<= 0" would let through.
    if (!(extent > 0.0f))
        return 0.0f;
    const int bits = QuantizationBitsForType(ORVALO_QRV_ATTRIBUTE_POSITION, settings);
    // Shifting a 32-bit 1 by 32 or more is undefined, so such bit counts end here.
    if (bits <= 0 || bits > 31)
        return 0.0f;
    const float levels = float((uint32_t(1) << bits) - 1u);

    // The largest scale any geometry with triangles applies: the longest column of its
    // transform's linear part.
    float scale = 0.0f;
    const size_t count = std::min<uint64_t>(bounds.geometriesWithTrianglesBitCount, frame.geometryTransforms.size());
    for (size_t g = 0; g < count; ++g) {
        if (!HasTriangles(bounds, g))
            continue;
        const TransformMatrix& m = frame.geometryTransforms[g];
        for (int column = 0; column < 3; ++column) {
            const float* c = m.data() + 4 * column;
            scale = std::max(scale, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
        }
    }
    if (!(scale > 0.0f))
        return 0.0f;

    const Box& local = bounds.localBox;
    const float dx = local[3] - local[0];
    const float dy = local[4] - local[1];
    const float dz = local[5] - local[2];
    float minStep = FLT_MAX;
    // A flat axis sets no limit; when all three are flat, minStep stays at FLT_MAX.
    for (const float d : { dx, dy, dz }) {
        if (d > 0.0f)
            minStep = std::min(minStep, d / levels);
    }
    // Keeps the longest local axis within the largest grid: an extent of 4194302 needs a step of
    // at least 2.
    const float floorStep = std::max(std::max(std::max(dx, 0.0f), dy), dz) / kLargestGridSteps;
    const float step = std::max(floorStep, extent / levels / scale);
    // The common step is used only when it is finer than what each non-flat axis would get from
    // its own extent. With local extents 50 and 10 and 1023 levels, minStep is about 0.0098, so a
    // step of 0.0489 gives 0.
    return minStep > step ? step : 0.0f;
}

} // namespace Orvalo::QRV::Compression
