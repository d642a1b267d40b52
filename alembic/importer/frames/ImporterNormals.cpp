// Face normals, smooth vertex normals and normals smoothed by angle within groups.
#include "importer/frames/ImporterNormals.h"

#include "importer/frames/AngleGroups.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace AlembicImporter {

namespace {

    // Below this length a normal stays as computed rather than being divided by almost nothing.
    constexpr float kMinNormalLength = 1e-8f;

    Imath::V3f Normalised(const Imath::V3f& sum)
    {
        // Imath's length rescales tiny vectors, so it does not underflow to 0.
        const float length = sum.length();
        return length > kMinNormalLength ? sum / length : sum;
    }

    // The face normal of triangle t, or zero when an index lies past the positions (which the
    // readers rule out; the test keeps a broken invariant from reading out of bounds).
    Imath::V3f FaceNormal(const std::vector<Imath::V3f>& positions, const std::vector<uint32_t>& indices, size_t t)
    {
        const uint32_t a = indices[3 * t];
        const uint32_t b = indices[3 * t + 1];
        const uint32_t c = indices[3 * t + 2];
        if (a >= positions.size() || b >= positions.size() || c >= positions.size()) {
            return Imath::V3f(0.0f, 0.0f, 0.0f);
        }
        return TriangleNormal(positions[c], positions[b], positions[a]);
    }

    std::vector<Imath::V3f> FaceNormals(const MeshSample& sample)
    {
        const size_t triangles = sample.indices.size() / 3;
        std::vector<Imath::V3f> normals(triangles);
        for (size_t t = 0; t < triangles; ++t) {
            normals[t] = FaceNormal(sample.positions, sample.indices, t);
        }
        return normals;
    }

} // namespace

Imath::V3f TriangleNormal(const Imath::V3f& p, const Imath::V3f& q, const Imath::V3f& r)
{
    return Normalised((p - q).cross(p - r));
}

void ComputeFlatNormals(MeshSample& sample)
{
    const size_t triangles = sample.indices.size() / 3;
    sample.normals.assign(sample.indices.size(), Imath::V3f(0.0f, 0.0f, 0.0f));
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = sample.indices[3 * t];
        const uint32_t b = sample.indices[3 * t + 1];
        const uint32_t c = sample.indices[3 * t + 2];
        if (a >= sample.positions.size() || b >= sample.positions.size() || c >= sample.positions.size()) {
            continue;
        }
        const Imath::V3f& pa = sample.positions[a];
        const Imath::V3f normal = Normalised((sample.positions[c] - pa).cross(sample.positions[b] - pa));
        sample.normals[3 * t] = normal;
        sample.normals[3 * t + 1] = normal;
        sample.normals[3 * t + 2] = normal;
    }
}

void ComputeVertexNormals(MeshSample& sample)
{
    std::vector<Imath::V3f> sums(sample.positions.size(), Imath::V3f(0.0f, 0.0f, 0.0f));
    const size_t triangles = sample.indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const Imath::V3f normal = FaceNormal(sample.positions, sample.indices, t);
        for (size_t k = 3 * t; k < 3 * t + 3; ++k) {
            if (sample.indices[k] < sums.size()) {
                sums[sample.indices[k]] += normal;
            }
        }
    }
    for (Imath::V3f& sum : sums) {
        sum = Normalised(sum);
    }
    sample.normals.resize(sample.indices.size());
    for (size_t k = 0; k < sample.indices.size(); ++k) {
        const uint32_t vertex = sample.indices[k];
        sample.normals[k] = vertex < sums.size() ? sums[vertex] : Imath::V3f(0.0f, 0.0f, 0.0f);
    }
}

void SmoothNormalsByAngle(FrameAssembly& assembly, float threshold)
{
    GroupFacesByAngle(assembly.indices, FaceNormals(assembly), threshold, assembly.smoothingGroups);
}

void SmoothNormalsPerGroup(FrameAssembly& assembly)
{
    const size_t corners = assembly.indices.size() / 3 * 3;
    const std::vector<Imath::V3f> normals = FaceNormals(assembly);
    // Corners sorted by (group, vertex), each key's corners in corner order, so every sum adds
    // its face normals in triangle order.
    std::vector<std::pair<uint64_t, uint32_t>> keyed(corners);
    for (size_t c = 0; c < corners; ++c) {
        const uint32_t group = c / 3 < assembly.smoothingGroups.size() ? assembly.smoothingGroups[c / 3] : 0;
        keyed[c] = { (uint64_t { group } << 32) | assembly.indices[c], static_cast<uint32_t>(c) };
    }
    std::sort(keyed.begin(), keyed.end());
    assembly.normals.resize(assembly.indices.size());
    for (size_t begin = 0; begin < corners;) {
        size_t end = begin;
        Imath::V3f sum(0.0f, 0.0f, 0.0f);
        while (end < corners && keyed[end].first == keyed[begin].first) {
            sum += normals[keyed[end].second / 3];
            ++end;
        }
        const Imath::V3f normal = Normalised(sum);
        for (size_t i = begin; i < end; ++i) {
            assembly.normals[keyed[i].second] = normal;
        }
        begin = end;
    }
}

} // namespace AlembicImporter
