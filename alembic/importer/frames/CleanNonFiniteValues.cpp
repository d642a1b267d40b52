// Non-finite values of a frame assembly: normals repaired, the rest reset.
#include "importer/frames/CleanNonFiniteValues.h"

#include "importer/frames/ImporterNormals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace AlembicImporter {

namespace {

    // Unit normals that nearly cancel leave only rounding noise in their sum, and dividing by its
    // length would turn that noise into a direction.
    constexpr float kMinNormalLength = 1e-8f;

    bool IsFinite(const Imath::V3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

    float FiniteOr(float value, float replacement) { return std::isfinite(value) ? value : replacement; }

    // An absent texture coordinate set is an empty array, so the loop does not run and the set
    // stays absent.
    void CleanTexcoords(std::vector<Imath::V2f>& texcoords, uint64_t firstCorner)
    {
        for (uint64_t c = firstCorner; c < texcoords.size(); ++c) {
            texcoords[c].x = FiniteOr(texcoords[c].x, 0.0f);
            texcoords[c].y = FiniteOr(texcoords[c].y, 0.0f);
        }
    }

} // namespace

void RepairNormals(FrameAssembly& assembly, uint64_t firstVertex, uint64_t firstCorner)
{
    std::vector<Imath::V3f>& normals = assembly.normals;
    bool anyBroken = false;
    // The scan stops at the first broken normal; a frame without one returns before any sums are
    // allocated.
    for (uint64_t e = firstCorner; e < normals.size() && !anyBroken; ++e) {
        anyBroken = !IsFinite(normals[e]);
    }
    if (!anyBroken) {
        return;
    }

    const uint64_t vertexCount = assembly.positions.size();
    // Clamped so that the size of sums below cannot wrap around when firstVertex lies past the
    // last vertex. With 100 vertices and firstVertex 80 there are 20 sums, and vertex 85 uses
    // sums[5].
    const uint64_t first = std::min(firstVertex, vertexCount);
    std::vector<Imath::V3f> sums(vertexCount - first, Imath::V3f(0.0f, 0.0f, 0.0f));
    const uint64_t triangles = assembly.indices.size() / 3;
    for (uint64_t t = firstCorner / 3; t < triangles; ++t) {
        const uint32_t* corners = &assembly.indices[3 * t];
        // Checked before the positions are read, since an index past the end would read outside
        // the array.
        if (corners[0] >= vertexCount || corners[1] >= vertexCount || corners[2] >= vertexCount) {
            continue;
        }
        const Imath::V3f normal = TriangleNormal(
            assembly.positions[corners[2]], assembly.positions[corners[1]], assembly.positions[corners[0]]);
        // One non-finite term would make the sums of all three vertices non-finite, so such a face
        // contributes nothing.
        if (!IsFinite(normal)) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            if (corners[k] >= first) {
                sums[corners[k] - first] += normal;
            }
        }
    }

    const bool perCorner = normals.size() == assembly.indices.size();
    for (uint64_t e = firstCorner; e < normals.size(); ++e) {
        // A finite normal is kept as it is, even one of length zero.
        if (IsFinite(normals[e])) {
            continue;
        }
        const uint64_t vertex = perCorner ? assembly.indices[e] : e;
        Imath::V3f replacement(0.0f, 0.0f, 1.0f);
        if (vertex >= first && vertex < vertexCount) {
            const Imath::V3f& sum = sums[vertex - first];
            const float length = sum.length();
            // Faces (1, 0, 0) and (0, 0, 1) sum to length 1.414 and give about (0.707, 0, 0.707);
            // faces (0, 0, 1) and (0, 0, -1) sum to zero, so the default stays.
            if (std::isfinite(length) && length > kMinNormalLength) {
                replacement = sum / length;
            }
        }
        normals[e] = replacement;
    }
}

void CleanNonFiniteValues(FrameAssembly& assembly, uint64_t firstVertex, uint64_t firstCorner)
{
    RepairNormals(assembly, firstVertex, firstCorner);
    for (uint64_t v = firstVertex; v < assembly.velocities.size(); ++v) {
        // The whole vector is reset, because keeping its finite components would leave a velocity
        // in another direction.
        if (!IsFinite(assembly.velocities[v])) {
            assembly.velocities[v] = Imath::V3f(0.0f, 0.0f, 0.0f);
        }
    }
    CleanTexcoords(assembly.texcoords, firstCorner);
    CleanTexcoords(assembly.texcoords1, firstCorner);
    CleanTexcoords(assembly.texcoords2, firstCorner);
    for (uint64_t c = firstCorner; c < assembly.colors.size(); ++c) {
        Imath::C4f& color = assembly.colors[c];
        color.r = FiniteOr(color.r, 0.0f);
        color.g = FiniteOr(color.g, 0.0f);
        color.b = FiniteOr(color.b, 0.0f);
        color.a = FiniteOr(color.a, 1.0f);
    }
    for (CustomAttributeArray& array : assembly.customAttributes) {
        // Integers must not pass the float test below: the bits of int32 -1 read as a NaN, so a
        // valid value would be wiped.
        if (array.dataType != 0) {
            continue;
        }
        // Values are interleaved per corner: firstCorner 6 with 3 components starts at value 18.
        for (uint64_t i = firstCorner * array.components; i < array.values.size(); ++i) {
            if (!std::isfinite(std::bit_cast<float>(array.values[i]))) {
                array.values[i] = 0;
            }
        }
    }
}

} // namespace AlembicImporter
