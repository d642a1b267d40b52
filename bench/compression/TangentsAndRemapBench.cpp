// Tangent generation and the multi-stream vertex remap on a generated
// one-million-triangle surface, reported per million triangles; the remap
// beside meshoptimizer's where meshoptimizer takes the streams.
#include "compression/preparation/TangentSpace.h"
#include "compression/preparation/VertexStreamRemap.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Orvalo::QRV;

namespace {

// A wavy height field of width × height quads, two triangles each, with
// analytic normals and a planar texture mapping: one vertex per grid point.
struct Surface {
    std::vector<uint32_t> indices;
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals; // 3 per vertex
    std::vector<float> uvs; // 2 per vertex
    size_t VertexCount() const { return uvs.size() / 2; }
};

Surface MakeSurface(uint32_t width, uint32_t height)
{
    Surface surface;
    for (uint32_t y = 0; y <= height; ++y) {
        for (uint32_t x = 0; x <= width; ++x) {
            const float fx = float(x) / 64.0f;
            const float fy = float(y) / 64.0f;
            surface.positions.insert(surface.positions.end(), { fx, fy, 0.25f * std::sin(fx) * std::cos(fy) });
            const float nx = -0.25f * std::cos(fx) * std::cos(fy);
            const float ny = 0.25f * std::sin(fx) * std::sin(fy);
            const float length = std::sqrt(nx * nx + ny * ny + 1.0f);
            surface.normals.insert(surface.normals.end(), { nx / length, ny / length, 1.0f / length });
            surface.uvs.insert(surface.uvs.end(), { fx, fy });
        }
    }
    auto at = [&](uint32_t x, uint32_t y) { return y * (width + 1) + x; };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            surface.indices.insert(surface.indices.end(),
                { at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1) });
        }
    }
    return surface;
}

const Surface& Welded()
{
    static const Surface surface = MakeSurface(1000, 500); // one million triangles
    return surface;
}

// One million triangles around a single centre vertex, an open fan over 162
// degrees whose texture angle runs at twice the spatial angle: the centre's
// tangents turn through 162 degrees in one group.
const Surface& Fan()
{
    static const Surface surface = [] {
        constexpr uint32_t kTriangles = 1000000;
        Surface fan;
        fan.positions = { 0.0f, 0.0f, 0.0f };
        fan.normals = { 0.0f, 0.0f, 1.0f };
        fan.uvs = { 0.5f, 0.5f };
        for (uint32_t k = 0; k <= kTriangles; ++k) {
            const double angle = 0.9 * 3.141592653589793 * double(k) / double(kTriangles);
            fan.positions.insert(fan.positions.end(), { float(std::cos(angle)), float(std::sin(angle)), 0.0f });
            fan.normals.insert(fan.normals.end(), { 0.0f, 0.0f, 1.0f });
            fan.uvs.insert(fan.uvs.end(),
                { float(0.5 + 0.25 * std::cos(2.0 * angle)), float(0.5 + 0.25 * std::sin(2.0 * angle)) });
            if (k < kTriangles) {
                fan.indices.insert(fan.indices.end(), { 0, k + 1, k + 2 });
            }
        }
        return fan;
    }();
    return surface;
}

// About one million triangles in closed fans of `fanSize` triangles each,
// side by side, whose texture angle runs at twice the spatial angle: at every
// centre the tangents turn all the way round, so no quick check settles the
// group. Fans of 256 are the largest split pair by pair, the costliest case;
// larger ones are averaged as a whole.
Surface MakeClosedFans(uint32_t fanSize)
{
    Surface surface;
    const uint32_t fanCount = 1000000 / fanSize;
    for (uint32_t fan = 0; fan < fanCount; ++fan) {
        const uint32_t centre = uint32_t(surface.VertexCount());
        const float offset = 3.0f * float(fan);
        surface.positions.insert(surface.positions.end(), { offset, 0.0f, 0.0f });
        surface.normals.insert(surface.normals.end(), { 0.0f, 0.0f, 1.0f });
        surface.uvs.insert(surface.uvs.end(), { 0.5f, 0.5f });
        for (uint32_t k = 0; k <= fanSize; ++k) {
            const double angle = 2.0 * 3.141592653589793 * double(k) / double(fanSize);
            surface.positions.insert(
                surface.positions.end(), { offset + float(std::cos(angle)), float(std::sin(angle)), 0.0f });
            surface.normals.insert(surface.normals.end(), { 0.0f, 0.0f, 1.0f });
            surface.uvs.insert(surface.uvs.end(),
                { float(0.5 + 0.25 * std::cos(2.0 * angle)), float(0.5 + 0.25 * std::sin(2.0 * angle)) });
            if (k < fanSize) {
                surface.indices.insert(surface.indices.end(), { centre, centre + k + 1, centre + k + 2 });
            }
        }
    }
    return surface;
}

void ReportPerMillionTriangles(benchmark::State& state, size_t triangles)
{
    state.counters["s/Mtri"] = benchmark::Counter(
        double(triangles) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct TangentTarget {
    const Surface* surface;
    std::vector<float> tangents; // 4 per vertex
};

const Surface& SurfaceOf(const SMikkTSpaceContext* context)
{
    return *static_cast<const TangentTarget*>(context->m_pUserData)->surface;
}

uint32_t VertexOf(const SMikkTSpaceContext* context, int face, int corner)
{
    return SurfaceOf(context).indices[size_t(face) * 3 + size_t(corner)];
}

// Through the callbacks the way a frame hands its triangles over: values per
// vertex, results stored at the corner's vertex.
// Argument: 0 for the wavy surface, 1 for the fan, 2 for closed fans of 256
// triangles, 3 for one closed fan of a million.
void GenerateTangents(benchmark::State& state)
{
    static const Surface fans256 = MakeClosedFans(256);
    static const Surface fanMillion = MakeClosedFans(1000000);
    const Surface* surfaces[] = { &Welded(), &Fan(), &fans256, &fanMillion };
    const Surface& surface = *surfaces[state.range(0)];
    SMikkTSpaceInterface api {};
    api.m_getNumFaces = [](const SMikkTSpaceContext* context) { return int(SurfaceOf(context).indices.size() / 3); };
    api.m_getNumVerticesOfFace = [](const SMikkTSpaceContext*, int) { return 3; };
    api.m_getPosition = [](const SMikkTSpaceContext* context, float out[], int face, int corner) {
        const float* value = &SurfaceOf(context).positions[size_t(VertexOf(context, face, corner)) * 3];
        out[0] = value[0];
        out[1] = value[1];
        out[2] = value[2];
    };
    api.m_getNormal = [](const SMikkTSpaceContext* context, float out[], int face, int corner) {
        const float* value = &SurfaceOf(context).normals[size_t(VertexOf(context, face, corner)) * 3];
        out[0] = value[0];
        out[1] = value[1];
        out[2] = value[2];
    };
    api.m_getTexCoord = [](const SMikkTSpaceContext* context, float out[], int face, int corner) {
        const float* value = &SurfaceOf(context).uvs[size_t(VertexOf(context, face, corner)) * 2];
        out[0] = value[0];
        out[1] = value[1];
    };
    api.m_setTSpaceBasic
        = [](const SMikkTSpaceContext* context, const float tangent[], float sign, int face, int corner) {
              auto* target = static_cast<TangentTarget*>(context->m_pUserData);
              float* out = &target->tangents[size_t(VertexOf(context, face, corner)) * 4];
              out[0] = tangent[0];
              out[1] = tangent[1];
              out[2] = tangent[2];
              out[3] = sign;
          };
    TangentTarget target { &surface, std::vector<float>(surface.VertexCount() * 4) };
    SMikkTSpaceContext context { &api, &target };
    for (auto _ : state) {
        if (!genTangSpaceDefault(&context)) {
            state.SkipWithError("tangent generation failed");
            break;
        }
        benchmark::DoNotOptimize(target.tangents.data());
    }
    ReportPerMillionTriangles(state, surface.indices.size() / 3);
}

// The weld's input as an importer hands it over: one vertex per triangle
// corner. Layouts: 0 = position, normal, texture coordinate (3 streams);
// 1 = 16 one-component streams; 2 = 20 one-component streams and source ids.
struct Corners {
    std::vector<std::vector<uint32_t>> buffers;
    std::vector<VertexStream> streams;
    std::vector<uint32_t> indices;
};

Corners MakeCorners(int layout)
{
    const Surface& surface = Welded();
    const size_t corners = surface.indices.size();
    Corners result;
    auto addStream = [&](size_t components, auto valueOf) {
        std::vector<uint32_t> buffer(corners * components);
        for (size_t c = 0; c < corners; ++c) {
            for (size_t k = 0; k < components; ++k) {
                const float value = valueOf(surface.indices[c], k);
                std::memcpy(&buffer[c * components + k], &value, 4);
            }
        }
        result.buffers.push_back(std::move(buffer));
        result.streams.push_back({ nullptr, components * 4, components * 4 });
    };
    if (layout == 0) {
        addStream(3, [&](uint32_t v, size_t k) { return surface.positions[v * 3 + k]; });
        addStream(3, [&](uint32_t v, size_t k) { return surface.normals[v * 3 + k]; });
        addStream(2, [&](uint32_t v, size_t k) { return surface.uvs[v * 2 + k]; });
    } else {
        const size_t count = layout == 1 ? 16 : 20;
        for (size_t s = 0; s < count; ++s) {
            addStream(1, [&](uint32_t v, size_t) { return s < 3 ? surface.positions[v * 3 + s] : float(s) * 0.5f; });
        }
        if (layout == 2) {
            std::vector<uint32_t> ids(corners);
            for (size_t c = 0; c < corners; ++c) {
                ids[c] = surface.indices[c];
            }
            result.buffers.push_back(std::move(ids));
            result.streams.push_back({ nullptr, 4, 4 });
        }
    }
    for (size_t s = 0; s < result.streams.size(); ++s) {
        result.streams[s].data = result.buffers[s].data();
    }
    result.indices.resize(corners);
    for (size_t c = 0; c < corners; ++c) {
        result.indices[c] = uint32_t(c);
    }
    return result;
}

// Arguments: layout (above), then 0 for ours, 1 for meshoptimizer's.
void Remap(benchmark::State& state)
{
    const Corners corners = MakeCorners(int(state.range(0)));
    const bool meshoptimizer = state.range(1) != 0;
    const size_t vertexCount = corners.indices.size();
    std::vector<uint32_t> remap(vertexCount);
    std::vector<meshopt_Stream> theirs;
    for (const VertexStream& stream : corners.streams) {
        theirs.push_back({ stream.data, stream.size, stream.stride });
    }
    size_t unique = 0;
    for (auto _ : state) {
        if (meshoptimizer) {
            unique = meshopt_generateVertexRemapMulti(remap.data(), corners.indices.data(), corners.indices.size(),
                vertexCount, theirs.data(), theirs.size());
        } else {
            unique = GenerateVertexStreamRemap(remap, corners.indices, corners.streams).value_or(0);
        }
        benchmark::DoNotOptimize(remap.data());
    }
    if (unique != Welded().VertexCount()) {
        state.SkipWithError("the remap did not find the surface's vertices");
    }
    state.counters["streams"] = double(corners.streams.size());
    ReportPerMillionTriangles(state, vertexCount / 3);
}

} // namespace

BENCHMARK(GenerateTangents)
    ->ArgName("fan")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Remap)
    ->ArgNames({ "layout", "meshopt" })
    ->Args({ 0, 0 })
    ->Args({ 0, 1 })
    ->Args({ 1, 0 })
    ->Args({ 1, 1 })
    ->Args({ 2, 0 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
