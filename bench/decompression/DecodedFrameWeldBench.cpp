// Welding a decoded frame through the export: a million-triangle grid (position,
// octahedral normal, texture coordinates) written as a one-frame sequence into a temp
// directory, decoded once through the reader, and welded on 1, 2 and 8 threads. Each
// timed weld computes the weld: the decoded mesh's cached weld is dropped before it.
// Beside it, the cached weld every later frame of a run gets.
#include "OrvaloQRVSDK.h"
#include "support/AttributeRecord.h"
#include "support/QuadGrid.h"

#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeRegistry.h"
#include "codec/values/Octahedral.h"
#include "decompression/DecodedFrameImpl.h"
#include "decompression/WeldedMesh.h"
#include "file/format/EncodedFrame.h"
#include "file/format/SequenceDescription.h"
#include "file/writing/SequenceFileWriter.h"
#include "platform/Parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Decompression;

namespace {

// Both benchmarks weld one decoded frame that Grid() builds on first use, so encoding, writing and
// decoding the grid stay outside the timed loops. The mesh goes from EncodeGrid through the
// sequence writer and the reader into a DecodedFrame, which the weld export then takes as its
// source. What sets the two apart is the weld cache on the decoded mesh: one empties it before
// each iteration, the other leaves it as it finds it.
constexpr uint32_t kGridSide = 708; // 2 x 708^2 = 1,002,528 triangles

// AttributeDesc holds begin and end pointers, not the values, so the three float arrays have to
// stay unchanged until EncodeMesh returns.
std::shared_ptr<const OrvaloMesh> EncodeGrid()
{
    const uint32_t side = kGridSide;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    // Both bounds are inclusive because 708 quads a side need 709 vertices a side, 502,681 in all.
    for (uint32_t y = 0; y <= side; ++y) {
        for (uint32_t x = 0; x <= side; ++x) {
            const float z = std::sin(0.05f * float(x)) * std::cos(0.03f * float(y));
            positions.insert(positions.end(), { float(x), float(y), z });
            // The height z stays within -1 and 1, so nx is at most 0.05 and ny at most 0.03 in
            // size. With a third component of 1 the length is at least 1, and the divisions below
            // cannot meet zero.
            const float nx = -0.05f * z;
            const float ny = 0.03f * z;
            const float length = std::sqrt(nx * nx + ny * ny + 1.0f);
            const std::array<float, 2> pair = OctahedralEncode({ nx / length, ny / length, 1.0f / length });
            normals.insert(normals.end(), pair.begin(), pair.end());
            texcoords.insert(texcoords.end(), { float(x) / float(side), float(y) / float(side) });
        }
    }
    const std::vector<Triangle> triangles = Orvalo::TestSupport::GridTriangles(side, side);
    const std::vector<uint32_t> parts(triangles.size(), 0);
    using Orvalo::TestSupport::AttributeRecord;
    const std::vector<AttributeDesc> attributes = { AttributeRecord(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions),
        AttributeRecord(ORVALO_QRV_ATTRIBUTE_NORMAL, 2, normals),
        AttributeRecord(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, texcoords) };
    auto mesh = std::make_shared<OrvaloMesh>();
    EncodeMesh(*mesh, triangles, attributes, parts, CompressionSettings {}, {}, {}, {});
    // EncodeMesh reports failure through the mesh's error text; an empty text means the mesh is
    // usable.
    if (!mesh->error.empty())
        throw std::runtime_error("the grid does not encode: " + mesh->error);
    return mesh;
}

// The decoded frame, its reader and its file, made on first use and kept for the
// whole run; the file is removed once the reader has it open.
struct DecodedGrid {
    SequenceReader* reader = nullptr;
    DecodedFrame* frame = nullptr;

    DecodedGrid()
    {
        // mkdtemp writes the final name over the six X characters in place, so it needs the
        // string's own buffer, and the file path can be built only after it returns.
        std::string directory = (std::filesystem::temp_directory_path() / "qrv-weld-XXXXXX").string();
        if (mkdtemp(directory.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        const std::string path = directory + "/grid.qrvm";
        std::vector<EncodedFrame> frames(1);
        InitEncodedFrame(frames[0]);
        frames[0].mesh = EncodeGrid();
        SequenceDescription description;
        description.materialNames = { "surface" };
        description.geometryNames = { "grid" };
        description.parts = { { 0, 0 } };
        description.attributeRegistry = std::make_shared<AttributeRegistry>();
        std::string message;
        if (OrvaloQRVFile::WriteSequenceFile(path, frames, description, message) != ResultCode::Success)
            throw std::runtime_error("the grid sequence does not write: " + message);
        const ResultCode opened = Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, nullptr);
        // A failed open leaves no reader to call, so its result code is passed on and the one
        // check below covers both steps.
        const ResultCode decoded
            = opened == ResultCode::Success ? reader->DecodeFrame(0, nullptr, &frame, nullptr) : opened;
        // Removal comes before the result is checked, so a failed open or decode leaves no
        // directory behind either.
        std::filesystem::remove_all(directory);
        if (decoded != ResultCode::Success)
            throw std::runtime_error("the grid sequence does not decode");
    }
    ~DecodedGrid()
    {
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
        if (reader != nullptr)
            reader->Release();
    }

    // So that the next weld computes instead of taking the cached one.
    void DropCachedWeld() const
    {
        // The cast holds because the frame came from this library's own reader. The cache is reset
        // under the mesh's weldMutex, through a const reference.
        const DecodedMesh& mesh = *static_cast<const DecodedFrameImpl*>(frame)->mesh;
        std::lock_guard<std::mutex> lock(mesh.weldMutex);
        mesh.weldCache.reset();
    }
};

const DecodedGrid& Grid()
{
    static const DecodedGrid grid;
    return grid;
}

void Counters(benchmark::State& state, const DecodedFrame& source, const DecodedFrame* welded)
{
    // The index range holds three entries a triangle, so dividing by 3e6 gives millions of
    // triangles: 3,007,584 indices make 1.002528. The library multiplies this by the iterations
    // and divides by the time.
    state.counters["Mtriangles/s"] = benchmark::Counter(
        double(source.indicesEnd - source.indicesBegin) / 3e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["vertices"] = double(source.vertexCount);
    state.counters["welded"] = welded != nullptr ? double(welded->vertexCount) : 0.0;
}

void WeldDecodedFrame(benchmark::State& state)
{
    const DecodedGrid& grid = Grid();
    // Set after Grid() has run, so the one-time encoding and decoding are not held to this run's
    // thread count.
    Orvalo::Platform::ScopedParallelismLimit limit(size_t(state.range(0)));
    DecodedFrame* welded = nullptr;
    for (auto _ : state) {
        // Freeing the previous result and emptying the cache happen while the clock is stopped, so
        // only the weld itself is measured.
        state.PauseTiming();
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(welded);
        welded = nullptr;
        grid.DropCachedWeld();
        state.ResumeTiming();
        if (Orvalo_QRV_Decompression_WeldDecodedFrame(grid.frame, &welded, nullptr) != ResultCode::Success) {
            state.SkipWithError("the weld failed");
            break;
        }
        benchmark::DoNotOptimize(welded->indicesBegin);
    }
    // The counters read the last welded frame, so they come before its release; the loop frees
    // only the results of earlier iterations.
    Counters(state, *grid.frame, welded);
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(welded);
}

void WeldDecodedFrameCached(benchmark::State& state)
{
    const DecodedGrid& grid = Grid();
    DecodedFrame* welded = nullptr;
    for (auto _ : state) {
        // Here the release of the previous result is inside the timed part. If the cache is still
        // empty, the first call computes the weld and the following ones take it.
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(welded);
        if (Orvalo_QRV_Decompression_WeldDecodedFrame(grid.frame, &welded, nullptr) != ResultCode::Success) {
            state.SkipWithError("the weld failed");
            break;
        }
        benchmark::DoNotOptimize(welded->indicesBegin);
    }
    Counters(state, *grid.frame, welded);
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(welded);
}

} // namespace

// Real time is reported because the weld spreads over worker threads, whose work the calling
// thread's CPU time would not show.
BENCHMARK(WeldDecodedFrame)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WeldDecodedFrameCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
