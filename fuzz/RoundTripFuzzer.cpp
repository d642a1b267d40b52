// Round trip through the mesh codec: the input makes a small mesh and settings, which
// are encoded and decoded. A refused encoding is fine; an accepted one must validate,
// decode, give back the same triangles (as rotations) and every value within half a
// quantisation step (int32 values exactly).
//
// Input: byte 0 the vertex count (3 + value mod 62), byte 1 the triangle count
// (1 + value mod 96), byte 2 the position quality (one of four), then three bytes per
// triangle (vertex indices modulo the count; a triangle with a repeated vertex is
// skipped), then two bytes per position coordinate (a signed 16-bit value / 64).
// Every vertex also carries its own index as an int32 attribute, so each decoded vertex
// names the input vertex it came from.
#include "support/FuzzTarget.h"

#include "codec/MeshEncoder.h"
#include "codec/MeshletDecoder.h"
#include "codec/MeshletLayout.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr size_t kParameterBytes = 3;
constexpr uint32_t kIdAttributeType = 10; // a custom slot
constexpr float kQualities[] = { 0.01f, 0.1f, 0.4f, 2.0f };

Triangle CanonicalRotation(const Triangle& t)
{
    Triangle best = t;
    for (int k = 1; k < 3; ++k)
        best = std::min(best, Triangle { t[k], t[(k + 1) % 3], t[(k + 2) % 3] });
    return best;
}

std::vector<Triangle> SortedRotations(std::vector<Triangle> triangles)
{
    for (Triangle& t : triangles)
        t = CanonicalRotation(t);
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

struct InputMesh {
    std::vector<Triangle> triangles;
    std::vector<float> positions;
    std::vector<float> ids; // int32 values, read as 32-bit words
    CompressionSettings settings;
};

InputMesh MakeMesh(const uint8_t* data, size_t size)
{
    InputMesh mesh;
    const uint32_t vertexCount = 3 + data[0] % 62;
    const uint32_t triangleCount = 1 + data[1] % 96;
    mesh.settings.positionQuality = kQualities[data[2] % 4];
    size_t at = kParameterBytes;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const Triangle triangle = { next() % vertexCount, next() % vertexCount, next() % vertexCount };
        if (triangle[0] != triangle[1] && triangle[1] != triangle[2] && triangle[0] != triangle[2])
            mesh.triangles.push_back(triangle);
    }
    for (uint32_t v = 0; v < vertexCount; ++v) {
        for (int k = 0; k < 3; ++k) {
            const int16_t raw = int16_t(uint16_t(next()) | uint16_t(next() << 8));
            mesh.positions.push_back(float(raw) / 64.0f);
        }
        mesh.ids.push_back(std::bit_cast<float>(int32_t(v)));
    }
    return mesh;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    // A 4 x 4 vertex grid of 18 triangles with a bump, at each quality.
    std::vector<FuzzSeed> seeds;
    for (uint8_t quality = 0; quality < 4; ++quality) {
        FuzzSeed seed { "grid_quality_" + std::to_string(quality), { 16 - 3, 18 - 1, quality } };
        for (uint8_t y = 0; y < 3; ++y) {
            for (uint8_t x = 0; x < 3; ++x) {
                const uint8_t v = uint8_t(y * 4 + x);
                seed.bytes.insert(seed.bytes.end(), { v, uint8_t(v + 1), uint8_t(v + 4) });
                seed.bytes.insert(seed.bytes.end(), { uint8_t(v + 1), uint8_t(v + 5), uint8_t(v + 4) });
            }
        }
        for (uint8_t v = 0; v < 16; ++v) {
            for (int value : { (v % 4) * 64, (v / 4) * 64, v == 5 ? 100 : -3 * v }) {
                seed.bytes.push_back(uint8_t(value & 0xFF));
                seed.bytes.push_back(uint8_t((value >> 8) & 0xFF));
            }
        }
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kParameterBytes)
        return 0;
    const InputMesh input = MakeMesh(data, size);
    if (input.triangles.empty())
        return 0;

    AttributeDesc position {};
    position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
    position.dataBegin = input.positions.data();
    position.dataEnd = input.positions.data() + input.positions.size();
    position.components = 3;
    position.dataType = ORVALO_QRV_DATA_FLOAT32;
    AttributeDesc id {};
    id.type = kIdAttributeType;
    id.components = 1;
    id.dataType = ORVALO_QRV_DATA_INT32;
    id.dataBegin = input.ids.data();
    id.dataEnd = input.ids.data() + input.ids.size();
    const AttributeDesc attributes[] = { position, id };
    const std::vector<uint32_t> parts(input.triangles.size(), 0);

    // One thread: a mesh this small spends more on handing work out than on the work,
    // and a single thread keeps every run reproducible.
    const Orvalo::Platform::ScopedParallelismLimit oneThread(1);
    OrvaloMesh mesh;
    EncodeMesh(mesh, input.triangles, attributes, parts, input.settings, {}, {}, {});
    if (!mesh.error.empty())
        return 0;
    ORVALO_QRV_FUZZ_CHECK(mesh.componentCount == 4);
    ORVALO_QRV_FUZZ_CHECK(ValidateOrvaloMesh(mesh, 256, 256));

    std::vector<uint32_t> triangles(size_t(mesh.triangleCount) * 3);
    std::vector<std::vector<uint32_t>> values(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount));
    std::vector<ComponentOutput> outputs;
    for (std::vector<uint32_t>& column : values)
        outputs.push_back({ column.data(), 1 });
    std::string message;
    ORVALO_QRV_FUZZ_CHECK(DecodeMesh(mesh, nullptr, {}, {}, triangles.data(), outputs, -1, message) == ResultCode::Success);

    // Triangles, through the ids the decoded vertices carry.
    const std::vector<uint32_t>& ids = values[3];
    const uint32_t inputVertices = uint32_t(input.ids.size());
    ORVALO_QRV_FUZZ_CHECK(mesh.triangleCount == input.triangles.size());
    std::vector<Triangle> mapped(mesh.triangleCount);
    for (size_t t = 0; t < mapped.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t vertex = triangles[t * 3 + k];
            ORVALO_QRV_FUZZ_CHECK(vertex < mesh.vertexCount && ids[vertex] < inputVertices);
            mapped[t][k] = ids[vertex];
        }
    }
    ORVALO_QRV_FUZZ_CHECK(SortedRotations(mapped) == SortedRotations(input.triangles));

    // Positions within half a step of the input (clamped to the stored range), meshlet
    // by meshlet for the components each carries.
    const MeshletOffsets offsets = ComputeMeshletOffsets(mesh);
    for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
        const uint64_t mask = MeshletComponentMask(mesh, m);
        const uint32_t first = offsets.firstVertex[m];
        for (uint32_t u = first; u < first + MeshletVertexCount(mesh, m); ++u) {
            for (uint32_t c = 0; c < 3; ++c) {
                if (((mask >> c) & 1u) == 0)
                    continue;
                const ComponentStats& stats = mesh.componentStats[c];
                const double lo = stats.min;
                const double hi = stats.max;
                const double expected = std::clamp(double(input.positions[size_t(ids[u]) * 3 + c]), lo, hi);
                const double top = std::exp2(double(stats.bits)) - 1.0;
                const double halfStep = top > 0 ? 0.5 * (hi - lo) / top : 0.0;
                const double slack = 8.0 * FLT_EPSILON * (std::fabs(lo) + std::fabs(hi));
                const double decoded = std::bit_cast<float>(values[c][u]);
                ORVALO_QRV_FUZZ_CHECK(std::fabs(decoded - expected) <= halfStep * 1.001 + slack);
            }
        }
    }
    return 0;
}
