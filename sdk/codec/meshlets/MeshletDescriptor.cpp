// Meshlet bounds (face normals, normal sphere, quantised box) and descriptor packing.
#include "codec/meshlets/MeshletDescriptor.h"

#include "codec/entropy/BitPacking.h"
#include "codec/values/FloatConversion.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace Orvalo::QRV {

namespace {

    // One position axis with the numbers that turn its integers back into floats: value times step
    // times range, plus min. A null values pointer marks an axis that has no data, and such an
    // axis reads as 0.
    struct AxisDequant {
        const uint32_t* values = nullptr;
        float step = 0.0f;
        float range = 0.0f;
        float min = 0.0f;
    };

    // Merges the two reasons for an axis to be missing, a null pointer or no statistics for it,
    // into one null pointer, so ComputeFaceNormals has a single case to test.
    std::array<AxisDequant, 3> AxesOf(
        const QuantizedPositions& positions, std::span<const ComponentStats> componentStats)
    {
        std::array<AxisDequant, 3> axes {};
        for (size_t k = 0; k < 3; ++k) {
            if (positions.axis[k] == nullptr || k >= componentStats.size())
                continue;
            const ComponentStats& stats = componentStats[k];
            axes[k] = AxisDequant { positions.axis[k], QuantizationStep(stats.bits), stats.max - stats.min, stats.min };
        }
        return axes;
    }

    // Centre coordinate on `levels` steps across the extent: rounded half away
    // from zero and clamped; NaN (an infinite or NaN box) lands on 0.
    uint32_t QuantizeCentre(float centre, float min, float extent, float levels)
    {
        // Written as a negated test so that a NaN extent is caught together with zero and negative
        // ones, before the division.
        if (!(extent > 0.0f))
            return 0;
        // Centre 2.5 in a box from 0 with extent 10 and 2047 levels gives 0.25 * 2047 = 511.75,
        // which is stored as 512.
        float t = std::round(((centre - min) / extent) * levels);
        if (t < 0.0f)
            t = 0.0f;
        else if (t > levels)
            t = levels;
        return TruncateToUint32(t);
    }

} // namespace

std::vector<std::array<float, 3>> ComputeFaceNormals(const QuantizedPositions& positions,
    std::span<const ComponentStats> componentStats, std::span<const uint32_t> triangles, uint32_t vertexCount)
{
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<float, 3>> normals;
    ComputeFaceNormals(positions, componentStats, triangles, vertexCount, points, normals);
    return normals;
}

void ComputeFaceNormals(const QuantizedPositions& positions, std::span<const ComponentStats> componentStats,
    std::span<const uint32_t> triangles, uint32_t vertexCount, std::vector<std::array<float, 3>>& points,
    std::vector<std::array<float, 3>>& normals)
{
    const std::array<AxisDequant, 3> axes = AxesOf(positions, componentStats);
    // Zeroing all points first makes a skipped axis read 0 and removes what the previous meshlet
    // left in reused storage.
    points.assign(vertexCount, { 0.0f, 0.0f, 0.0f });
    for (size_t k = 0; k < 3; ++k) {
        const AxisDequant& axis = axes[k];
        if (axis.values == nullptr)
            continue;
        // Multiplies by step, then by range, then adds min. Regrouping these float operations
        // could change the last bits of the normals and so the stored cone.
        for (uint32_t i = 0; i < vertexCount; ++i)
            points[i][k] = (float(int32_t(axis.values[i])) * axis.step) * axis.range + axis.min;
    }

    normals.clear();
    normals.reserve(triangles.size() / 3);
    // One or two indices left over at the end are ignored.
    for (size_t t = 0; t + 3 <= triangles.size(); t += 3) {
        // The reads below index points directly, and assert is compiled out under NDEBUG, so the
        // caller has to keep corner ids below vertexCount.
        assert(triangles[t] < vertexCount && triangles[t + 1] < vertexCount && triangles[t + 2] < vertexCount);
        const std::array<float, 3>& p0 = points[triangles[t]];
        const std::array<float, 3>& p1 = points[triangles[t + 1]];
        const std::array<float, 3>& p2 = points[triangles[t + 2]];
        // Both edges start at the first corner and their cross product is the normal, so winding
        // decides its side: (0,0,0), (1,0,0), (0,1,0) points to +z.
        float e1x = p1[0] - p0[0], e1y = p1[1] - p0[1], e1z = p1[2] - p0[2];
        float e2x = p2[0] - p0[0], e2y = p2[1] - p0[1], e2z = p2[2] - p0[2];
        float nx = e1y * e2z - e1z * e2y;
        float ny = e1z * e2x - e1x * e2z;
        float nz = e1x * e2y - e1y * e2x;
        float length = std::sqrt((ny * ny + nx * nx) + nz * nz);
        if (!(length > 0.0f))
            continue; // zero area, or not a number
        // Below 1e-6 the divisor stops shrinking, so a length of 1e-7 gives a vector of length 0.1
        // instead of 1. As skipped triangles add nothing, an index into normals is not a triangle
        // index.
        float divisor = std::max(1e-6f, length);
        normals.push_back({ nx / divisor, ny / divisor, nz / divisor });
    }
}

// Takes the mean of the points as centre, then the largest distance from it as radius. The points
// (1,0,0) and (0,1,0) give centre (0.5, 0.5, 0) and radius about 0.707.
std::array<float, 4> ComputeBoundingSphere(std::span<const std::array<float, 3>> points)
{
    // The zero centre has no direction, so PackMeshletDescriptor writes no cone for a meshlet
    // without normals.
    if (points.empty())
        return { 0.0f, 0.0f, 0.0f, 0.0f };
    if (points.size() == 1)
        return { points[0][0], points[0][1], points[0][2], 0.0f };
    float sum[3] = { 0.0f, 0.0f, 0.0f };
    for (const std::array<float, 3>& p : points) {
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
    }
    float count = float(points.size());
    float centre[3] = { sum[0] / count, sum[1] / count, sum[2] / count };
    float radius = 0.0f;
    for (const std::array<float, 3>& p : points) {
        float dx = p[0] - centre[0], dy = p[1] - centre[1], dz = p[2] - centre[2];
        float distance = std::sqrt((dx * dx + dy * dy) + dz * dz);
        if (distance > radius)
            radius = distance;
    }
    return { centre[0], centre[1], centre[2], radius };
}

std::array<float, 6> ComputeMeshletBox(const QuantizedPositions& positions, std::span<const uint32_t> triangles)
{
    // Starts inverted, with min above max, which is the form PackMeshletDescriptor recognises as
    // an empty box.
    std::array<float, 6> box = { FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX };
    const size_t corners = triangles.size() / 3 * 3;
    if (corners == 0)
        return box;
    // Conversion to float keeps the order, so the extremes of the converted
    // values are the converted extremes of the integers.
    for (size_t k = 0; k < 3; ++k) {
        const uint32_t* values = positions.axis[k];
        // A missing axis becomes the flat range 0 to 0. Left inverted, it would make the whole box
        // count as empty.
        if (values == nullptr) {
            box[k] = 0.0f;
            box[k + 3] = 0.0f;
            continue;
        }
        int32_t low = INT32_MAX;
        int32_t high = INT32_MIN;
        for (size_t c = 0; c < corners; ++c) {
            // Read as signed, so 0xFFFFFFFF counts as -1 and not as the largest value.
            const int32_t value = int32_t(values[triangles[c]]);
            low = std::min(low, value);
            high = std::max(high, value);
        }
        box[k] = float(low);
        box[k + 3] = float(high);
    }
    return box;
}

PositionQuantizationBox::PositionQuantizationBox(
    std::span<const ComponentStats> componentStats, uint32_t positionComponentCount)
{
    // Axes past this count keep min and extent 0, and QuantizeCentre then gives field 0 for them.
    size_t axes = std::min<size_t>({ positionComponentCount, 3, componentStats.size() });
    for (size_t k = 0; k < axes; ++k) {
        min[k] = componentStats[k].min;
        extent[k] = componentStats[k].max - componentStats[k].min;
    }
    diagonal = std::sqrt((extent[1] * extent[1] + extent[0] * extent[0]) + extent[2] * extent[2]);
}

std::array<float, 6> MeshletBoxInPositionUnits(std::span<const ComponentStats> componentStats,
    const std::array<float, 6>& quantizedBox, uint32_t positionComponentCount)
{
    std::array<float, 6> box = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    size_t axes = std::min<size_t>({ positionComponentCount, 3, componentStats.size() });
    for (size_t k = 0; k < axes; ++k) {
        // The box of a meshlet without triangles holds +-FLT_MAX: saturate
        // instead of converting out of range.
        box[k] = DequantizeFloat(uint32_t(TruncateToInt32(quantizedBox[k])), componentStats[k]);
        box[k + 3] = DequantizeFloat(uint32_t(TruncateToInt32(quantizedBox[k + 3])), componentStats[k]);
    }
    return box;
}

// Works in three stages: a sphere around the box, its centre and radius put on the position box's
// grid, and a cone from the normal sphere. Each stage gives integer fields that are packed at the
// end.
void PackMeshletDescriptor(std::span<const ComponentStats> componentStats, std::vector<uint32_t>& descriptors,
    const std::array<float, 3>& boxMin, const std::array<float, 3>& boxMax, const std::array<float, 4>& normalSphere,
    uint32_t triangleCount, uint32_t vertexCount, uint32_t positionComponentCount)
{
    const PositionQuantizationBox bounds(componentStats, positionComponentCount);

    // Sphere around the meshlet's box; a box that is empty (or holds NaN) on
    // any axis collapses to the position box's minimum corner.
    float centre[3];
    float radius = 0.0f;
    if (boxMax[0] >= boxMin[0] && boxMax[1] >= boxMin[1] && boxMax[2] >= boxMin[2]) {
        float d[3];
        for (size_t k = 0; k < 3; ++k) {
            centre[k] = (boxMax[k] + boxMin[k]) * 0.5f;
            d[k] = boxMax[k] - boxMin[k];
        }
        // Half the box diagonal: sides of 3, 4 and 0 give a radius of 2.5.
        radius = std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]) * 0.5f;
    } else {
        for (size_t k = 0; k < 3; ++k)
            centre[k] = bounds.min[k];
    }

    const float levels[3]
        = { float(kDescriptorCentreLevelsXY), float(kDescriptorCentreLevelsXY), float(kDescriptorCentreLevelsZ) };
    uint32_t field[3];
    float error[3];
    for (size_t k = 0; k < 3; ++k) {
        field[k] = QuantizeCentre(centre[k], bounds.min[k], bounds.extent[k], levels[k]);
        // The decoded centre minus the true one; this shift is added to the radius below.
        error[k] = ((float(field[k]) / levels[k]) * bounds.extent[k] + bounds.min[k]) - centre[k];
    }
    // The stored radius must also cover the distance the centre moved.
    float required = std::sqrt((error[0] * error[0] + error[1] * error[1]) + error[2] * error[2]) + radius;

    const float radiusLevels = float(kDescriptorRadiusLevels);
    uint32_t radiusField = 0;
    if (bounds.diagonal > 0.0f) {
        // Rounds up so the stored sphere does not shrink: 1 required in a diagonal of 10 gives
        // 1638.3, stored as 1639.
        float estimate = std::ceil((required / bounds.diagonal) * radiusLevels);
        if (estimate < 0.0f)
            estimate = 0.0f;
        else if (estimate > radiusLevels)
            estimate = radiusLevels;
        radiusField = TruncateToUint32(estimate); // NaN lands on 0
        // The estimate can fall one step short after rounding; at most 16383 iterations.
        while (
            radiusField < kDescriptorRadiusLevels && required > (float(radiusField) / radiusLevels) * bounds.diagonal)
            ++radiusField;
    }

    // Normal cone. A sphere that is not finite forms no cone rather than a
    // zero-width one around a NaN axis.
    const float cx = normalSphere[0], cy = normalSphere[1], cz = normalSphere[2], sphereRadius = normalSphere[3];
    const float length = std::sqrt((cy * cy + cx * cx) + cz * cz);
    // Axis 0 with the largest cutoff is the encoding for no cone, and stays unless the test below
    // passes.
    int32_t axis[3] = { 0, 0, 0 };
    uint32_t cutoff = kDescriptorMaxCutoff;
    // The origin must lie outside the normal sphere. Otherwise the normals need not share a half
    // space and no cone around the centre can hold them.
    if (length > 1e-6f && length > sphereRadius && std::isfinite(length) && std::isfinite(sphereRadius)) {
        const float inverse = 1.0f / length;
        const float n[3] = { inverse * cx, inverse * cy, inverse * cz };
        float axisError = 0.0f;
        for (size_t k = 0; k < 3; ++k) {
            axis[k] = TruncateToInt32(std::round(n[k] * 127.0f));
            axisError = axisError + std::abs(float(axis[k]) / 127.0f - n[k]);
        }
        // Radius over length is the sine of the cone's half angle, and the axis rounding error is
        // added on top. With 0.2 / 0.8 and an error of 0.005, 0.255 * 127 = 32.385 rounds up to
        // 33.
        float angle = std::ceil((sphereRadius / length + axisError) * 127.0f);
        if (angle > float(kDescriptorMaxCutoff))
            angle = float(kDescriptorMaxCutoff);
        cutoff = TruncateToUint32(angle);
    }

    // No masks are needed here because QuantizeCentre clamps each field to its levels, 2047 or
    // 1023, which just fill 11 and 10 bits.
    descriptors.push_back(field[0] | field[1] << 11 | field[2] << 22);
    descriptors.push_back(radiusField | triangleCount << 14 | vertexCount << 23);
    // The axis bytes can be negative, and without the masks their sign bits would overwrite the
    // fields above them.
    descriptors.push_back((uint32_t(axis[0]) & 0xFFu) | (uint32_t(axis[1]) & 0xFFu) << 8
        | (uint32_t(axis[2]) & 0xFFu) << 16 | cutoff << 24);
}

} // namespace Orvalo::QRV
