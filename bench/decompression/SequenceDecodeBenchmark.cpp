// Decoding frames of a long sequence through the sequence reader: frames per second in
// order and at random on 1, 2, 4 and 8 host threads sharing one reader, beside the
// codec's DecodeMesh on the very meshes the file holds.
//
// The sequences are the shared animations (every frame its own mesh), played four
// times over and written by the sequence file writer. The second argument limits the
// platform's parallel loops: 0 lets every decode fan its meshlets out over all cores
// (one host thread already uses the machine), 1 keeps each decode on its host thread
// (the host threads are the only parallelism, so their scaling shows).
#include "OrvaloQRVSDK.h"
#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "file/format/SequenceDescription.h"
#include "file/writing/SequenceFileWriter.h"
#include "platform/Parallel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Decompression;

namespace {

// Each animation is encoded once, by the first run that asks for it, and kept in memory beside a
// temporary sequence file holding the same meshes. Before a run's threads start, the setup opens
// the one reader they share and applies the loop limit; the teardown lets go of both after the
// threads end. The reader benchmarks decode from the file through that reader, while the codec
// benchmark takes the meshes from memory, so the difference between them is the reader's share of
// the time.
constexpr const char* kAnimations[] = { "sydney.seq", "BCN_Epileptic.seq" };
constexpr uint32_t kPlays = 4;

// Copies the bytes instead of casting the pointer, so the offset need not be aligned, and keeps
// the host's byte order. In a 24-byte file offset 20 is the last that reads; 21 throws.
uint32_t ReadU32(const std::vector<char>& bytes, size_t offset)
{
    if (offset + 4 > bytes.size())
        throw std::runtime_error("animation file too short");
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// One animation file encoded: a mesh per frame, and the sequence file that plays the
// animation kPlays times (repeated frames share their stored mesh).
struct EncodedAnimation {
    std::string name;
    std::vector<std::shared_ptr<const OrvaloMesh>> meshes;
    std::string path;
    uint32_t frameCount = 0;
    uint64_t triangleCount = 0;
    // Frames of one topology may still cut their meshlets differently.
    uint32_t largestVertexCount = 0;

    // The path is empty until a file name has been chosen, so an animation that failed earlier
    // removes nothing.
    ~EncodedAnimation()
    {
        if (!path.empty())
            std::filesystem::remove(path);
    }
};

// Reads the data in stored order: a 24-byte header, the triangle indices, texture coordinates if
// present, then one block of positions per frame. Throws on a short file or a frame that does not
// encode.
std::unique_ptr<EncodedAnimation> EncodeAnimation(const std::string& name)
{
    const std::string file = std::string(ORVALO_QRV_SHARED_DIR) + "/data/anim/" + name;
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened gives no bytes and is turned away here too, before the
    // header is read.
    if (bytes.size() < 24 || std::memcmp(bytes.data(), "PAS1", 4) != 0)
        throw std::runtime_error("not an animation file: " + file);
    const uint32_t vertices = ReadU32(bytes, 4);
    const uint32_t triangleCount = ReadU32(bytes, 8);
    const uint32_t frames = ReadU32(bytes, 12);
    const bool hasTexcoords = (ReadU32(bytes, 16) & 2) != 0;
    size_t offset = 24;
    std::vector<Triangle> triangles(triangleCount);
    for (Triangle& triangle : triangles) {
        for (uint32_t& index : triangle) {
            index = ReadU32(bytes, offset);
            offset += 4;
        }
    }
    // Takes the next count floats and moves the shared offset past them, so the calls must follow
    // the order of the file. A request for 300 floats advances it by 1,200 bytes, or throws if
    // fewer are left.
    const auto floats = [&](size_t count) {
        if (offset + count * 4 > bytes.size())
            throw std::runtime_error("animation file too short: " + file);
        std::vector<float> values(count);
        std::memcpy(values.data(), bytes.data() + offset, count * 4);
        offset += count * 4;
        return values;
    };
    // Read once ahead of the frame loop, since the file stores one set for all its frames.
    const std::vector<float> texcoords = hasTexcoords ? floats(size_t(vertices) * 2) : std::vector<float>();
    const std::vector<uint32_t> parts(triangleCount, 0);

    auto animation = std::make_unique<EncodedAnimation>();
    animation->name = name;
    animation->triangleCount = triangleCount;
    for (uint32_t f = 0; f < frames; ++f) {
        const std::vector<float> positions = floats(size_t(vertices) * 3);
        std::vector<AttributeDesc> attributes(1);
        attributes[0].type = ORVALO_QRV_ATTRIBUTE_POSITION;
        attributes[0].components = 3;
        // The record points into this iteration's positions, so the mesh has to be encoded before
        // the iteration ends.
        attributes[0].dataBegin = positions.data();
        attributes[0].dataEnd = positions.data() + positions.size();
        if (hasTexcoords) {
            AttributeDesc uv {};
            uv.type = ORVALO_QRV_ATTRIBUTE_TEXCOORD;
            uv.components = 2;
            uv.dataBegin = texcoords.data();
            uv.dataEnd = texcoords.data() + texcoords.size();
            attributes.push_back(uv);
        }
        auto mesh = std::make_shared<OrvaloMesh>();
        EncodeMesh(*mesh, triangles, attributes, parts, CompressionSettings {}, {}, {}, {});
        if (!mesh->error.empty())
            throw std::runtime_error(name + " frame " + std::to_string(f) + " does not encode: " + mesh->error);
        // Keeps the maximum over all frames, so that one set of output arrays can take any of
        // them.
        animation->largestVertexCount = std::max(animation->largestVertexCount, mesh->vertexCount);
        animation->meshes.push_back(std::move(mesh));
    }

    std::vector<EncodedFrame> sequence(size_t(frames) * kPlays);
    for (size_t i = 0; i < sequence.size(); ++i) {
        InitEncodedFrame(sequence[i]);
        sequence[i].frameNumber = int32_t(i);
        // With 10 frames the sequence has 40 entries, and entry 23 plays mesh 3. The entries hold
        // shared pointers, so the repeats add no mesh in memory.
        sequence[i].mesh = animation->meshes[i % frames];
    }
    SequenceDescription description;
    description.geometryNames = { "body" };
    description.parts = { { 0, 0 } };
    // The process id keeps two runs at the same time from writing the same file. The path is
    // stored before the write, so the destructor also removes what a failed write left behind.
    animation->path = (std::filesystem::temp_directory_path()
        / ("qrv-decode-bench-" + std::to_string(::getpid()) + "-" + name + ".qrvm"))
                          .string();
    std::string error;
    if (OrvaloQRVFile::WriteSequenceFile(animation->path, sequence, description, error) != ResultCode::Success)
        throw std::runtime_error("writing " + name + " failed: " + error);
    animation->frameCount = uint32_t(sequence.size());
    return animation;
}

// The map has no lock: the setup calls this first, on one thread, and the benchmark threads then
// only find a filled entry. If encoding throws, the entry stays null and the next call tries
// again.
const EncodedAnimation& Animation(int64_t index)
{
    static std::map<int64_t, std::unique_ptr<EncodedAnimation>> animations;
    std::unique_ptr<EncodedAnimation>& animation = animations[index];
    if (!animation)
        animation = EncodeAnimation(kAnimations[index]);
    return *animation;
}

// What one run shares between its threads, made before they start.
struct RunState {
    // Held by pointer because the limit must last from setup to teardown, beyond any one
    // function's scope. It stays null when the run asks for no limit.
    std::unique_ptr<Orvalo::Platform::ScopedParallelismLimit> limit;
    SequenceReader* reader = nullptr;
};
// Global because the setup and teardown callbacks are handed nothing but the benchmark state.
RunState run;

void SetUpRun(const benchmark::State& state)
{
    // Comes before the limit is set, so encoding on first use can still run on all cores.
    const EncodedAnimation& animation = Animation(state.range(0));
    if (state.range(1) != 0)
        run.limit = std::make_unique<Orvalo::Platform::ScopedParallelismLimit>(size_t(state.range(1)));
    Error* error = nullptr;
    if (Orvalo_QRV_Decompression_CreateSequenceReader(animation.path.c_str(), &run.reader, &error)
        != ResultCode::Success) {
        std::fprintf(stderr, "cannot open %s: %s\n", animation.path.c_str(), error ? error->GetMessage() : "");
        if (error != nullptr)
            error->Release();
        // The setup cannot skip a run, so it leaves the reader null and each thread of a reader
        // benchmark then skips with an error.
        run.reader = nullptr;
    }
}

void TearDownRun(const benchmark::State&)
{
    if (run.reader != nullptr)
        run.reader->Release();
    // Cleared so that a later run whose reader fails to open does not find this released one.
    run.reader = nullptr;
    run.limit.reset();
}

// Each thread reports its own iterations and the library adds them up, so the rates are for all
// threads together. For example, 1,000 iterations over 20,000 triangles count as 20 million
// triangles.
void Report(benchmark::State& state, const EncodedAnimation& animation)
{
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["Mtri/s"] = benchmark::Counter(
        double(state.iterations()) * double(animation.triangleCount) * 1e-6, benchmark::Counter::kIsRate);
    state.SetLabel(animation.name);
}

// The codec alone: every frame's mesh from memory into attribute arrays laid out as
// the reader lays them out, allocated once per thread.
void BM_DecodeMesh(benchmark::State& state)
{
    const EncodedAnimation& animation = Animation(state.range(0));
    const OrvaloMesh& first = *animation.meshes[0];
    std::vector<uint32_t> triangles(size_t(first.triangleCount) * 3);
    std::vector<std::vector<float>> arrays;
    std::vector<ComponentOutput> outputs(first.componentCount);
    // Neighbouring components of one type share an interleaved array. With three position and two
    // texture components, the first group is 0 to 2 and its outputs start at floats 0, 1 and 2
    // with a step of 3; the second group is 3 to 4 with a step of 2.
    for (uint32_t c = 0; c < first.componentCount;) {
        uint32_t end = c + 1;
        while (end < first.componentCount && first.componentTypes[end] == first.componentTypes[c])
            ++end;
        // Growing the outer vector moves the inner ones but keeps their buffers, so the pointers
        // already stored in outputs stay valid.
        arrays.emplace_back(size_t(animation.largestVertexCount) * (end - c));
        for (uint32_t k = c; k < end; ++k)
            outputs[k] = { arrays.back().data() + (k - c), end - c };
        c = end;
    }
    const size_t frames = animation.meshes.size();
    // Spreads the threads' starting points evenly: with 100 frames and 4 threads they begin at 0,
    // 25, 50 and 75.
    size_t next = size_t(state.thread_index()) * frames / size_t(state.threads());
    std::string message;
    for (auto _ : state) {
        const OrvaloMesh& mesh = *animation.meshes[next++ % frames];
        // The buffers were sized from the first mesh, so a frame with other counts must not be
        // decoded into them. The vertex count may differ, because the arrays fit the largest.
        if (mesh.triangleCount != first.triangleCount || mesh.componentCount != first.componentCount) {
            state.SkipWithError("frames differ in size");
            break;
        }
        if (DecodeMesh(mesh, nullptr, {}, {}, triangles.data(), outputs, -1, message) != ResultCode::Success) {
            state.SkipWithError(message.c_str());
            break;
        }
        benchmark::DoNotOptimize(triangles.data());
    }
    Report(state, animation);
}

void DecodeThroughReader(benchmark::State& state, bool random)
{
    const EncodedAnimation& animation = Animation(state.range(0));
    if (run.reader == nullptr) {
        state.SkipWithError("no reader");
        return;
    }
    const uint32_t frames = animation.frameCount;
    // Multiplied in 64 bits before dividing, so the product cannot overflow. Thread 3 of 8 starts
    // at frame 150 of 400.
    uint32_t next = uint32_t(uint64_t(state.thread_index()) * frames / uint64_t(state.threads()));
    // A fixed seed per thread gives each its own order of frames, the same in every run.
    std::mt19937 generator(uint32_t(state.thread_index()) + 1);
    for (auto _ : state) {
        const uint32_t number = random ? generator() % frames : next++ % frames;
        DecodedFrame* frame = nullptr;
        Error* error = nullptr;
        if (run.reader->DecodeFrame(int32_t(number), nullptr, &frame, &error) != ResultCode::Success) {
            // The message is handed over before the error that owns it is released.
            state.SkipWithError(error != nullptr ? error->GetMessage() : "decoding failed");
            if (error != nullptr)
                error->Release();
            break;
        }
        benchmark::DoNotOptimize(frame->indicesBegin);
        // Released within the timed loop, so the cost of giving a frame back counts towards each
        // decode.
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
    }
    Report(state, animation);
}

void BM_ReaderInOrder(benchmark::State& state) { DecodeThroughReader(state, false); }
void BM_ReaderAtRandom(benchmark::State& state) { DecodeThroughReader(state, true); }

// Arguments: animation, parallel-loop limit (0 none, 1 each decode on its own thread).
void Configure(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({ "animation", "loopThreads" });
    for (int64_t animation = 0; animation < int64_t(std::size(kAnimations)); ++animation) {
        // Two animations and two limits make four argument pairs, each run at four thread counts:
        // 16 runs per benchmark.
        for (int64_t limit : { 0, 1 })
            benchmark->Args({ animation, limit });
    }
    benchmark->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark->Setup(SetUpRun)->Teardown(TearDownRun);
}

} // namespace

// The codec benchmark shares the setup for the encoded animation and the loop limit; the reader
// opened there goes unused in its runs.
BENCHMARK(BM_DecodeMesh)->Apply(Configure);
BENCHMARK(BM_ReaderInOrder)->Apply(Configure);
BENCHMARK(BM_ReaderAtRandom)->Apply(Configure);

BENCHMARK_MAIN();
