// Smoothing groups by angle on any small mesh: corner positions from a palette (zeros of both
// signs, NaN, infinities, huge, tiny and nearly equal values, so that faces coincide, oppose each
// other, degenerate or have no finite normal), triangles over few vertices, so that many share
// an edge, and any threshold: the special ones, or the cosine of two of the mesh's faces as the
// comparison computes it, an exact tie. The groups must be those of comparing every two
// triangles of every shared edge, numbered by their lowest triangle.
//
// Input (bytes past the end read as 0):
//   byte 0    vertex count, 3 + value mod 30
//   bytes 1-2 triangle count, (byte 1 + 256 x byte 2) mod 400
//   byte 3    threshold: below 128 the palette entry value mod its size; otherwise the
//             cosine of the faces of triangles (byte 4, byte 5), each mod the triangle count
//   then three palette bytes per vertex (x, y, z), then three index bytes per triangle, each
//   modulo the vertex count.
#include "../support/FuzzTarget.h"

#include "importer/frames/AngleGroups.h"
#include "importer/frames/ImporterNormals.h"
#include "importer/mesh/FrameAssembly.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

using namespace Orvalo::QRV::Fuzzing;
using namespace AlembicImporter;

namespace {

constexpr float kPositions[] = { 0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 0.5f, 1.0000001f, 0.9999999f, 3.0f, -2.5f, 1e-20f,
    -1e-20f, 1e20f, 1e-4f, 1e30f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(), 0.70710677f, 7.0f };

constexpr float kThresholds[] = { 0.9f, 0.0f, -0.0f, 5e-7f, 1e-6f, 0.5f, 0.99f, 0.9999999f, 0.99999994f, 1.0f, 1.5f,
    -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.70710677f, 1e-5f };

struct Input {
    FrameAssembly mesh;
    float threshold = 0.0f;
};

Input Read(const uint8_t* data, size_t size)
{
    size_t position = 0;
    auto next = [&]() -> uint8_t { return position < size ? data[position++] : uint8_t(0); };
    Input input;
    const uint32_t vertexCount = 3 + next() % 30;
    const uint32_t low = next();
    const uint32_t triangleCount = (low + 256 * uint32_t(next())) % 400;
    const uint8_t threshold = next();
    const uint8_t first = next();
    const uint8_t second = next();
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const float x = kPositions[next() % std::size(kPositions)];
        const float y = kPositions[next() % std::size(kPositions)];
        const float z = kPositions[next() % std::size(kPositions)];
        input.mesh.positions.emplace_back(x, y, z);
    }
    for (uint32_t i = 0; i < 3 * triangleCount; ++i)
        input.mesh.indices.push_back(next() % vertexCount);
    if (threshold < 128 || triangleCount == 0) {
        input.threshold = kThresholds[threshold % std::size(kThresholds)];
    } else {
        const std::vector<Imath::V3f>& positions = input.mesh.positions;
        const auto normal = [&](uint32_t t) {
            const uint32_t* corners = &input.mesh.indices[3 * size_t(t % triangleCount)];
            return TriangleNormal(positions[corners[2]], positions[corners[1]], positions[corners[0]]);
        };
        input.threshold = std::fabs(normal(first).dot(normal(second)));
    }
    return input;
}

// Every two triangles of every shared edge compared, the groups numbered by their lowest
// triangle.
std::vector<uint32_t> PlainGroups(const FrameAssembly& mesh, float threshold)
{
    const size_t triangles = mesh.indices.size() / 3;
    std::vector<Imath::V3f> normals;
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t* corners = &mesh.indices[3 * t];
        normals.push_back(
            TriangleNormal(mesh.positions[corners[2]], mesh.positions[corners[1]], mesh.positions[corners[0]]));
    }
    std::vector<std::pair<uint64_t, uint32_t>> edges;
    for (size_t e = 0; e < 3 * triangles; ++e) {
        const uint32_t a = mesh.indices[e];
        const uint32_t b = mesh.indices[e - e % 3 + (e % 3 + 1) % 3];
        edges.push_back({ (uint64_t { std::min(a, b) } << 32) | std::max(a, b), uint32_t(e / 3) });
    }
    std::sort(edges.begin(), edges.end());
    std::vector<uint32_t> root(triangles);
    std::iota(root.begin(), root.end(), 0u);
    const auto find = [&](uint32_t t) {
        while (root[t] != t)
            t = root[t] = root[root[t]];
        return t;
    };
    for (size_t i = 0; i < edges.size(); ++i) {
        for (size_t j = i + 1; j < edges.size() && edges[j].first == edges[i].first; ++j) {
            if (FacesAgree(normals[edges[i].second], normals[edges[j].second], threshold)) {
                const uint32_t a = find(edges[i].second);
                const uint32_t b = find(edges[j].second);
                root[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    std::vector<uint32_t> groups(triangles);
    uint32_t next = 0;
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t r = find(uint32_t(t));
        groups[t] = r == t ? next++ : groups[r];
    }
    return groups;
}

std::vector<uint8_t> Seed(uint8_t vertexCount, uint16_t triangleCount, uint8_t threshold, uint32_t salt)
{
    std::vector<uint8_t> bytes { vertexCount, uint8_t(triangleCount), uint8_t(triangleCount >> 8), threshold, 3, 7 };
    uint32_t state = salt;
    auto draw = [&] {
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    };
    const uint32_t vertices = 3 + vertexCount % 30;
    for (uint32_t v = 0; v < vertices; ++v) {
        // Mostly small integers and halves, so that faces coincide and oppose each other.
        for (int k = 0; k < 3; ++k)
            bytes.push_back(draw() % 10);
    }
    for (uint32_t i = 0; i < 3 * uint32_t(triangleCount); ++i)
        bytes.push_back(draw());
    return bytes;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    return {
        { "few_vertices_default_threshold", Seed(3, 200, 0, 1) },
        { "crowded_edges_tie", Seed(1, 390, 200, 2) },
        { "threshold_near_one", Seed(8, 300, 8, 3) },
        { "threshold_near_zero", Seed(20, 350, 3, 4) },
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input = Read(data, size);
    const std::vector<uint32_t> expected = PlainGroups(input.mesh, input.threshold);
    SmoothNormalsByAngle(input.mesh, input.threshold);
    ORVALO_QRV_FUZZ_CHECK(input.mesh.smoothingGroups == expected);
    return 0;
}
