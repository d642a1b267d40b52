// Frames per second over a long sequence of tiny frames: whether adding a frame costs the
// same at the end of the sequence as at its start. One-triangle frames and frames of a small
// grid, each moving from frame to frame, go through AddFrame and through a FrameSource to an
// output file, and through AddFrame kept in memory; each row gives the rate of the first and
// of the last `window` frames, their ratio, and the time Finish took. The rows kept in memory
// take a tenth of the frames and of the window: every kept frame holds its encoded mesh with
// the mesh's decode tables, some 360 KB even for one triangle. Their rates follow the kernel's
// page faults more than the compressor: a row whose first frames reuse memory an earlier row
// freed runs its first window faster than its last.
//
//   bench_frame_intake [frames (default 100000)] [window (default 10000)] [threads (default 0)]
//                      [row filter]
//
// threads 0 lets the compressor choose; a filter runs only the rows whose mesh or road name
// contains it (for profiling one row). The output files go to a temporary folder that is
// removed afterwards.
#include "OrvaloQRVSDK.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Orvalo::QRV;
using Orvalo::QRV::Compression::SequenceCompressor;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A mesh whose positions move with the frame index: a square grid of `side` x `side`
// vertices (one triangle when side is 0).
struct MovingMesh {
    const char* name;
    uint32_t side;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> materials;

    MovingMesh(const char* meshName, uint32_t gridSide)
        : name(meshName)
        , side(gridSide)
    {
        if (side == 0) {
            indices = { 0, 1, 2 };
        } else {
            for (uint32_t y = 0; y + 1 < side; ++y) {
                for (uint32_t x = 0; x + 1 < side; ++x) {
                    const uint32_t v = y * side + x;
                    indices.insert(indices.end(), { v, v + 1, v + side + 1, v, v + side + 1, v + side });
                }
            }
        }
        materials.assign(indices.size() / 3, 0u);
    }

    uint32_t TriangleCount() const { return uint32_t(indices.size() / 3); }

    void Positions(uint32_t frame, std::vector<float>& positions) const
    {
        positions.clear();
        const float phase = 0.01f * float(frame);
        if (side == 0) {
            positions = { 0, 0, std::sin(phase), 1, 0, 0, 0, 1, std::cos(phase) };
            return;
        }
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) {
                const float fx = float(x) / float(side);
                const float fy = float(y) / float(side);
                positions.insert(positions.end(), { fx, fy, 0.25f * std::sin(4.0f * fx + phase) * std::cos(fy) });
            }
        }
    }
};

// The frame record of `frame`, pointing into the mesh and into `positions`.
FrameData MakeFrame(const MovingMesh& mesh, uint32_t frame, std::vector<float>& positions, AttributeDesc& position)
{
    mesh.Positions(frame, positions);
    position = AttributeDesc();
    position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
    position.dataBegin = positions.data();
    position.dataEnd = positions.data() + positions.size();
    position.components = 3;
    FrameData data;
    data.frameNumber = int32_t(frame);
    data.indicesBegin = mesh.indices.data();
    data.indicesEnd = mesh.indices.data() + mesh.indices.size();
    data.attributesBegin = &position;
    data.attributesEnd = &position + 1;
    data.materialIdsBegin = mesh.materials.data();
    data.materialIdsEnd = mesh.materials.data() + mesh.materials.size();
    return data;
}

enum class Road { AddFrameToFile, SourceToFile, AddFrameInMemory };

const char* RoadName(Road road)
{
    switch (road) {
    case Road::AddFrameToFile:
        return "AddFrame, to a file";
    case Road::SourceToFile:
        return "FrameSource, to a file";
    case Road::AddFrameInMemory:
        return "AddFrame, in memory";
    }
    return "";
}

// A source over the moving mesh. Its loads run on several threads at once, but each thread
// loads, is copied from and releases one frame at a time, so one buffer per thread serves.
struct MovingSource {
    const MovingMesh* mesh = nullptr;
    // When each frame was loaded.
    std::vector<Clock::time_point> loaded;

    static bool Load(uint32_t index, FrameData* frame, void* userData)
    {
        thread_local std::vector<float> positions;
        thread_local AttributeDesc position;
        auto& self = *static_cast<MovingSource*>(userData);
        self.loaded[index] = Clock::now();
        *frame = MakeFrame(*self.mesh, index, positions, position);
        return true;
    }
    static void Release(uint32_t, void*) { }
};

void Fail(const char* what, Error* error)
{
    std::fprintf(stderr, "%s failed: %s\n", what, error != nullptr ? error->GetMessage() : "");
    std::exit(1);
}

// Rates of the first and last window of the frames whose add times `at` holds (frame i's
// time at i; one more entry than frames, the end of the last).
void Report(const MovingMesh& mesh, Road road, const std::vector<Clock::time_point>& at, uint32_t frames,
    uint32_t window, double finishSeconds, double totalSeconds)
{
    const double first = window / Seconds(at[0], at[window]);
    const double last = window / Seconds(at[frames - window], at[frames]);
    std::printf("| %-23s | %-24s | %9u | %12.0f | %12.0f | %10.2f | %8.2f | %8.2f |\n", mesh.name, RoadName(road),
        frames, first, last, last / first, finishSeconds, totalSeconds);
    std::fflush(stdout);
}

void RunRoad(const MovingMesh& mesh, Road road, uint32_t frames, uint32_t window, uint32_t threads,
    const std::filesystem::path& folder)
{
    CompressionSettings settings;
    SequenceCompressorOptions options;
    options.threadCount = threads;
    options.expectedFrameCount = frames;
    SequenceCompressor* compressor = nullptr;
    Error* error = nullptr;
    if (Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, &error)
        != ResultCode::Success)
        Fail("CreateSequenceCompressor", error);
    const std::string path = (folder / "intake.qrvm").string();
    if (road != Road::AddFrameInMemory && compressor->SetOutputFile(path.c_str(), &error) != ResultCode::Success)
        Fail("SetOutputFile", error);

    std::vector<Clock::time_point> at(frames + 1);
    if (road == Road::SourceToFile) {
        MovingSource moving;
        moving.mesh = &mesh;
        moving.loaded.resize(frames);
        FrameSource source;
        source.frameCount = frames;
        source.load = &MovingSource::Load;
        source.release = &MovingSource::Release;
        source.userData = &moving;
        if (compressor->AddFrameSource(&source, &error) != ResultCode::Success)
            Fail("AddFrameSource", error);
        std::copy(moving.loaded.begin(), moving.loaded.end(), at.begin());
    } else {
        std::vector<float> positions;
        AttributeDesc position;
        for (uint32_t f = 0; f < frames; ++f) {
            at[f] = Clock::now();
            const FrameData frame = MakeFrame(mesh, f, positions, position);
            if (compressor->AddFrame(&frame, &error) != ResultCode::Success)
                Fail("AddFrame", error);
        }
    }
    at[frames] = Clock::now();
    if (compressor->Finish(&error) != ResultCode::Success)
        Fail("Finish", error);
    const Clock::time_point finished = Clock::now();
    compressor->Release();
    Report(mesh, road, at, frames, window, Seconds(at[frames], finished), Seconds(at[0], finished));
    std::filesystem::remove(path);
}

} // namespace

int main(int argc, char** argv)
{
    const uint32_t frames = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 100000;
    const uint32_t window = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 10000;
    const uint32_t threads = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 0;
    const std::string filter = argc > 4 ? argv[4] : "";
    if (window < 10 || frames < window) {
        std::fprintf(stderr, "usage: bench_frame_intake [frames] [window, 10 to frames] [threads] [row filter]\n");
        return 1;
    }
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("orvalo-qrv-intake-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    const MovingMesh triangle("one triangle", 0);
    const MovingMesh grid("grid of 12 x 12 (242 t)", 12);
    std::printf("Frames per second over the first and the last %u frames, a tenth of them in memory (threads: %s)\n\n",
        window, threads == 0 ? "chosen" : std::to_string(threads).c_str());
    std::printf("| %-23s | %-24s | %9s | %12s | %12s | %10s | %8s | %8s |\n", "mesh", "road", "frames", "first fps",
        "last fps", "last/first", "finish s", "total s");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
    for (const MovingMesh* mesh : { &triangle, &grid }) {
        for (const Road road : { Road::AddFrameToFile, Road::SourceToFile, Road::AddFrameInMemory }) {
            if (filter.empty() || std::string(mesh->name).find(filter) != std::string::npos
                || std::string(RoadName(road)).find(filter) != std::string::npos)
                RunRoad(*mesh, road, road == Road::AddFrameInMemory ? frames / 10 : frames,
                    road == Road::AddFrameInMemory ? window / 10 : window, threads, folder);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
