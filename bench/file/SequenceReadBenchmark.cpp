// Reading a long sequence file: frames per second and megabytes per second in
// order and at random, a frame read beside decoding its mesh, and the time of
// Open against the frame count.
#include "support/AttributeRecord.h"
#include "support/QuadGrid.h"

#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "file/reading/SequenceFileReader.h"
#include "file/writing/SequenceFileWriter.h"
#include "platform/Parallel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include <unistd.h>

using namespace Orvalo::QRV;
using OrvaloQRVFile::SequenceFileReader;
using OrvaloQRVFile::SequenceFileReaderHandle;

namespace {

// A wavy grid of side x side quads with positions and texture coordinates.
std::shared_ptr<const OrvaloMesh> EncodeWave(uint32_t side, float phase)
{
    // The grid has one more vertex than quads along each side: side 8 gives 9 x 9 = 81 vertices,
    // so 243 position floats and 162 texture coordinate floats.
    std::vector<float> positions;
    std::vector<float> texcoords;
    for (uint32_t y = 0; y <= side; ++y) {
        for (uint32_t x = 0; x <= side; ++x) {
            // The phase moves only the height. Meshes of one side but different phases share x, y,
            // texture coordinates and triangles, and differ in z alone.
            positions.insert(positions.end(),
                { float(x), float(y), std::sin(0.2f * float(x) + phase) * std::cos(0.15f * float(y) - phase) });
            texcoords.insert(texcoords.end(), { float(x) / float(side), float(y) / float(side) });
        }
    }
    const std::vector<Triangle> triangles = Orvalo::TestSupport::GridTriangles(side, side);
    std::vector<uint32_t> parts(triangles.size(), 0);
    const AttributeDesc attributes[2]
        = { Orvalo::TestSupport::AttributeRecord(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions),
              Orvalo::TestSupport::AttributeRecord(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, texcoords) };
    auto mesh = std::make_shared<OrvaloMesh>();
    EncodeMesh(*mesh, triangles, attributes, parts, CompressionSettings {}, {}, {}, {});
    // The encoder leaves its failure as text in the mesh, so an empty string is the only sign of
    // success checked here.
    if (!mesh->error.empty())
        throw std::runtime_error("encoding failed: " + mesh->error);
    return mesh;
}

// Files written by this run, removed when it ends.
struct TempFiles {
    // Only the key matters: WriteSequence asks whether a path is present and nothing reads the
    // bool.
    std::map<std::string, bool> paths;
    // A path recorded for a file that was never created does no harm, since remove just returns
    // false for a missing file.
    ~TempFiles()
    {
        for (const auto& entry : paths)
            std::filesystem::remove(entry.first);
    }
};
// Static lifetime lets files outlast a single benchmark, so later ones can reuse them; the
// destructor runs when the program exits normally.
TempFiles tempFiles;

std::string TempPath(const std::string& name)
{
    // The process id keeps two runs at the same time from writing to each other's files.
    return (std::filesystem::temp_directory_path() / ("qrv-bench-" + std::to_string(::getpid()) + "-" + name + ".qrvm"))
        .string();
}

// frameCount frames; every frame its own mesh when distinct, else one shared mesh.
std::string WriteSequence(uint32_t frameCount, uint32_t side, bool distinct)
{
    // The name holds every argument that shapes the content, such as "120-96-d" for 120 distinct
    // frames of side 96. A new parameter must go into the name too, or the lookup below would
    // return a file of other content.
    const std::string path
        = TempPath(std::to_string(frameCount) + "-" + std::to_string(side) + (distinct ? "-d" : "-s"));
    // The benchmark library may call a function several times while it settles on an iteration
    // count. This lookup keeps those calls, and other benchmarks with the same arguments, from
    // encoding all frames again.
    if (tempFiles.paths.count(path) != 0)
        return path;
    // Recorded before the write, so that a partly written file is also removed at exit.
    tempFiles.paths[path] = true;
    std::vector<EncodedFrame> frames(frameCount);
    std::shared_ptr<const OrvaloMesh> shared = EncodeWave(side, 0.0f);
    for (uint32_t i = 0; i < frameCount; ++i) {
        InitEncodedFrame(frames[i]);
        frames[i].frameNumber = int32_t(i);
        // Distinct frames step the phase by 0.05, so frame 20 has phase 1.0. Otherwise all frames
        // point to the one mesh encoded above.
        frames[i].mesh = distinct ? EncodeWave(side, 0.05f * float(i)) : shared;
        // An identity matrix with the frame index as its x translation, in the thirteenth value,
        // so frames differ in their transform even when they share a mesh.
        frames[i].geometryTransforms.push_back({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i), 0, 0, 1 });
    }
    SequenceDescription description;
    description.geometryNames = { "wave" };
    description.parts = { { 0, 0 } };
    std::string error;
    if (OrvaloQRVFile::WriteSequenceFile(path, frames, description, error) != ResultCode::Success)
        throw std::runtime_error("writing failed: " + error);
    return path;
}

// A sequence of distinct frames whose grid side is the benchmark's argument, opened for
// reading; false (the benchmark skipped) when it cannot be opened.
bool OpenDistinctFrames(benchmark::State& state, uint32_t frameCount, SequenceFileReaderHandle& handle)
{
    // Any encoding and writing happens here, before the caller enters its timed loop.
    const std::string path = WriteSequence(frameCount, uint32_t(state.range(0)), true);
    std::string error;
    if (SequenceFileReader::Open(handle, path, error) != ResultCode::Success) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

void ReadFrames(benchmark::State& state, bool random)
{
    const uint32_t frameCount = 120;
    SequenceFileReaderHandle handle;
    if (!OpenDistinctFrames(state, frameCount, handle))
        return;
    std::string error;
    // The fixed seed gives the same order of frames in every run, which keeps results comparable.
    std::mt19937 generator(5);
    uint32_t next = 0;
    // Taken after Open, so that the bytes read while opening stay out of the throughput.
    const uint64_t bytesBefore = SequenceFileReader::GetReadCounters(handle)->GetByteCount();
    for (auto _ : state) {
        // In order, the index wraps from 119 back to 0, so any number of iterations works on the
        // 120 frames.
        const uint32_t index = random ? generator() % frameCount : next++ % frameCount;
        // Declared inside the loop, so destroying the frame is part of the measured time.
        EncodedFrame frame;
        if (SequenceFileReader::ReadFrame(handle, index, frame, error) != ResultCode::Success) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(frame.mesh);
    }
    const uint64_t bytes = SequenceFileReader::GetReadCounters(handle)->GetByteCount() - bytesBefore;
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Every frame read in order and its mesh decoded on one thread, each timed on its own: a
// frame read should cost a small part of decoding its mesh.
void BM_ReadThenDecode(benchmark::State& state)
{
    const uint32_t frameCount = 120;
    SequenceFileReaderHandle handle;
    if (!OpenDistinctFrames(state, frameCount, handle))
        return;
    std::string error;
    // Holds until the function returns, so it covers the whole loop.
    Orvalo::Platform::ScopedParallelismLimit oneThread(1);
    using Clock = std::chrono::steady_clock;
    double readSeconds = 0;
    double decodeSeconds = 0;
    std::vector<uint32_t> triangles;
    std::vector<float> values;
    uint32_t next = 0;
    for (auto _ : state) {
        EncodedFrame frame;
        const Clock::time_point start = Clock::now();
        if (SequenceFileReader::ReadFrame(handle, next++ % frameCount, frame, error) != ResultCode::Success) {
            state.SkipWithError(error.c_str());
            return;
        }
        const Clock::time_point read = Clock::now();
        const OrvaloMesh& mesh = *frame.mesh;
        // Sizing the buffers counts as decode time, because the clock was read before it. The
        // frames have equal grids, so later passes normally reuse the memory.
        triangles.resize(size_t(mesh.triangleCount) * 3);
        values.resize(size_t(mesh.vertexCount) * mesh.componentCount);
        std::vector<ComponentOutput> outputs(mesh.componentCount);
        // Components are interleaved: each output starts at its own component and steps over a
        // whole vertex. With 5 components, component 1 of vertex 2 lands at 2 * 5 + 1 = 11.
        for (uint32_t c = 0; c < mesh.componentCount; ++c)
            outputs[c] = { values.data() + c, mesh.componentCount };
        if (DecodeMesh(mesh, nullptr, {}, {}, triangles.data(), outputs, -1, error) != ResultCode::Success) {
            state.SkipWithError(error.c_str());
            return;
        }
        readSeconds += std::chrono::duration<double>(read - start).count();
        decodeSeconds += std::chrono::duration<double>(Clock::now() - read).count();
    }
    const double frames = double(state.iterations());
    state.counters["read us/frame"] = 1e6 * readSeconds / frames;
    state.counters["decode us/frame"] = 1e6 * decodeSeconds / frames;
    state.counters["read/decode"] = decodeSeconds > 0 ? readSeconds / decodeSeconds : 0.0;
}

void BM_ReadInOrder(benchmark::State& state) { ReadFrames(state, false); }
void BM_ReadAtRandom(benchmark::State& state) { ReadFrames(state, true); }

void BM_Open(benchmark::State& state)
{
    // Here the argument is the frame count, not the grid side. Sharing one small mesh means that
    // even 10000 frames need only one encoding.
    const std::string path = WriteSequence(uint32_t(state.range(0)), 8, false);
    for (auto _ : state) {
        // The handle dies at the end of each pass, so closing the file is timed along with opening
        // it.
        SequenceFileReaderHandle handle;
        std::string error;
        if (SequenceFileReader::Open(handle, path, error) != ResultCode::Success) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(handle);
    }
    state.counters["frames"] = double(state.range(0));
}

} // namespace

BENCHMARK(BM_ReadInOrder)->Arg(32)->Arg(96)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadThenDecode)->Arg(96)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAtRandom)->Arg(32)->Arg(96)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
