// Mesh preparation of a one-million-triangle frame as an importer hands it over (one
// vertex per triangle corner), per million triangles: the weld, the vertex cache, overdraw
// and fetch order, tangent baking, and the whole preparation.
#include "compression/preparation/DegenerateTriangles.h"
#include "compression/preparation/FrameMeshPreparation.h"
#include "compression/preparation/FrameVertexWeld.h"
#include "compression/preparation/TangentBaking.h"
#include "compression/preparation/TrianglePartGrouping.h"
#include "compression/preparation/VertexFetchOptimization.h"
#include "compression/preparation/VertexOrderOptimization.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;

namespace {

constexpr uint32_t kWidth = 1000;
constexpr uint32_t kHeight = 500;

void AddAttribute(RawFrame& frame, uint32_t type, uint32_t components, std::vector<float> values)
{
    AttributeDesc attribute {};
    attribute.type = type;
    attribute.components = components;
    frame.attributes.push_back(attribute);
    frame.attributeData.push_back(std::move(values));
}

// A wavy height field of kWidth × kHeight quads with analytic normals and a planar texture
// mapping, every triangle corner its own vertex; triangles in `partCount` column bands,
// listed row by row so that the parts interleave.
RawFrame MakeCornerFrame(uint32_t partCount)
{
    RawFrame frame;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    const auto addCorner = [&](uint32_t x, uint32_t y) {
        const float fx = float(x) / 64.0f;
        const float fy = float(y) / 64.0f;
        positions.insert(positions.end(), { fx, fy, 0.25f * std::sin(fx) * std::cos(fy) });
        const float nx = -0.25f * std::cos(fx) * std::cos(fy);
        const float ny = 0.25f * std::sin(fx) * std::sin(fy);
        const float length = std::sqrt(nx * nx + ny * ny + 1.0f);
        normals.insert(normals.end(), { nx / length, ny / length, 1.0f / length });
        uvs.insert(uvs.end(), { fx, fy });
    };
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t part = x * partCount / kWidth;
            const uint32_t first = uint32_t(frame.triangles.size()) * 3;
            addCorner(x, y);
            addCorner(x + 1, y);
            addCorner(x + 1, y + 1);
            addCorner(x, y);
            addCorner(x + 1, y + 1);
            addCorner(x, y + 1);
            frame.triangles.push_back({ first, first + 1, first + 2 });
            frame.triangles.push_back({ first + 3, first + 4, first + 5 });
            frame.triangleParts.insert(frame.triangleParts.end(), { part, part });
        }
    }
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, 3, std::move(positions));
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_NORMAL, 3, std::move(normals));
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, std::move(uvs));
    RepointAttributeData(frame);
    return frame;
}

const RawFrame& CornerFrame(uint32_t partCount)
{
    static const RawFrame onePart = MakeCornerFrame(1);
    static const RawFrame eightParts = MakeCornerFrame(8);
    return partCount == 1 ? onePart : eightParts;
}

RawFrame Weld(const RawFrame& input)
{
    RawFrame frame = input;
    RepointAttributeData(frame);
    const VertexRemap remap = GenerateVertexRemap(frame, nullptr);
    ApplyVertexRemap(frame, remap.remap, remap.vertexCount, remap.uniqueCount);
    RemoveDegenerateTriangles(frame, nullptr);
    return frame;
}

// The input is copied outside the timed part of every iteration.
template <typename Step> void RunOnCopies(benchmark::State& state, const RawFrame& input, Step&& step)
{
    for (auto _ : state) {
        state.PauseTiming();
        RawFrame frame = input;
        RepointAttributeData(frame);
        state.ResumeTiming();
        step(frame);
        benchmark::DoNotOptimize(frame.triangles.data());
        state.PauseTiming();
        frame = RawFrame {};
        state.ResumeTiming();
    }
    state.counters["s/Mtri"] = benchmark::Counter(double(input.triangles.size()) / 1e6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The weld: remap by exact bytes, applied to every attribute, degenerate triangles dropped.
void Welding(benchmark::State& state)
{
    RunOnCopies(state, CornerFrame(1), [](RawFrame& frame) {
        const VertexRemap remap = GenerateVertexRemap(frame, nullptr);
        ApplyVertexRemap(frame, remap.remap, remap.vertexCount, remap.uniqueCount);
        RemoveDegenerateTriangles(frame, nullptr);
    });
}

// Grouping by part, vertex cache and overdraw order, then fetch order, on the welded frame.
// Argument: the part count.
void Optimisation(benchmark::State& state)
{
    static const RawFrame onePart = Weld(CornerFrame(1));
    static const RawFrame eightParts = Weld(CornerFrame(8));
    RunOnCopies(state, state.range(0) == 1 ? onePart : eightParts, [](RawFrame& frame) {
        const std::vector<PartRange> ranges = GroupTrianglesByPart(frame);
        uint64_t vertexCount = VertexCount(frame);
        OptimizeVertexOrder(frame, vertexCount, frame.attributeData[0].data(), 12, ranges);
        OptimizeVertexFetch(frame, vertexCount);
    });
}

// Tangents of the welded and ordered frame.
void Tangents(benchmark::State& state)
{
    static const RawFrame prepared = [] {
        RawFrame frame = CornerFrame(1);
        RepointAttributeData(frame);
        CompressionSettings settings;
        settings.removeDuplicateTriangles = false;
        std::string error;
        PrepareFrameMesh(frame, settings, nullptr, nullptr, nullptr, error);
        return frame;
    }();
    RunOnCopies(state, prepared, [&](RawFrame& frame) {
        std::string error;
        if (GenerateTangents(frame, error) != ResultCode::Success)
            state.SkipWithError(error.c_str());
    });
}

// All of it: weld, optimisation, duplicate triangles, tangents and attribute order.
void WholePreparation(benchmark::State& state)
{
    CompressionSettings settings;
    settings.bakeTangents = true;
    RunOnCopies(state, CornerFrame(uint32_t(state.range(0))), [&](RawFrame& frame) {
        std::string error;
        if (PrepareFrameMesh(frame, settings, nullptr, nullptr, nullptr, error) != ResultCode::Success)
            state.SkipWithError(error.c_str());
    });
}

} // namespace

BENCHMARK(Welding)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Optimisation)->ArgName("parts")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tangents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholePreparation)->ArgName("parts")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
