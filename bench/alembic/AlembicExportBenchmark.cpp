// Frames per second of a whole Alembic export on 1, 2, 4 and 8 threads, split between archive
// reading, frame assembly and compression; prints one markdown table.
//
// Archives: the shared medium_20k_tris.abc, and a large one written once into
// ${XDG_CACHE_HOME:-~/.cache}/orvalo-qrv/ by the tests' small Ogawa writer: a grid of 50,000
// quads (100,000 triangles, 50,451 points) moving over 100 frames, with constant vertex-scope
// texture coordinates.
//
// Per archive and thread count, three runs over every frame:
//   reading:  each mesh of each frame read into a mesh sample (samples, topology checks, the fan,
//             params per corner), frames spread over the threads;
//   import:   whole frames read as the export's frame source reads them (reading, velocity,
//             transform, material and normal policies, assembly into one vertex per corner);
//   export:   the library's export into a scratch .qrvm, its compressor on the same threads.
// Assembly is import minus reading, compression export minus import, per frame of wall-clock
// time. While the SDK's compressor cannot take frame sources yet, the export column says so.
//
// A second table: one frame of unusual shape exported on one thread beside a grid frame of the
// same size (250 x 200 quads): a polygon of 100,000 corners, which becomes a fan of triangles
// around its first corner, and 100,000 triangles on one edge, alternately in two perpendicular
// planes, with normals recomputed and smoothed by angle (no two faces of different planes agree,
// so every edge run keeps triangles that do not join).
//
//   bench_alembic_export [--shapes-only]
#include "alembic/support/OgawaTestWriter.h"
#include "alembic/support/TrianglesOnOneEdge.h"

#include "importer/frames/FloatBufferPool.h"
#include "importer/frames/ReadFrame.h"
#include "importer/mesh/ReadMeshSample.h"
#include "importer/params/WarningLines.h"
#include "importer/scene/OpenAlembicScene.h"

#include "platform/Parallel.h"

#include "OrvaloQRVAlembic.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace AlembicImporter;
using Orvalo::QRV::CompressionSettings;
using Orvalo::QRV::ResultCode;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kGridColumns = 250;
constexpr uint32_t kGridRows = 200;
constexpr uint32_t kLargeFrames = 100;
constexpr int kThreadCounts[] = { 1, 2, 4, 8 };

std::filesystem::path CacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path root = cache != nullptr && cache[0] != '\0'
        ? std::filesystem::path(cache)
        : std::filesystem::path(home != nullptr ? home : "/tmp") / ".cache";
    return root / "orvalo-qrv";
}

// The large archive, written once; a later run reuses it.
std::string LargeArchive()
{
    const std::filesystem::path folder = CacheFolder();
    const std::filesystem::path path = folder / "bench-grid-100k-triangles-100-frames.abc";
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > 0) {
        return path.string();
    }
    std::filesystem::create_directories(folder);
    std::fprintf(stderr, "writing %s once\n", path.c_str());

    const uint32_t pointColumns = kGridColumns + 1;
    const uint32_t points = pointColumns * (kGridRows + 1);
    std::vector<std::vector<float>> positions(kLargeFrames);
    std::vector<float> uvs;
    for (uint32_t frame = 0; frame < kLargeFrames; ++frame) {
        std::vector<float>& sample = positions[frame];
        sample.reserve(3 * size_t { points });
        for (uint32_t row = 0; row <= kGridRows; ++row) {
            for (uint32_t column = 0; column < pointColumns; ++column) {
                const float x = static_cast<float>(column) * 0.1f;
                const float y = static_cast<float>(row) * 0.1f;
                sample.insert(sample.end(), { x, y, 0.5f * std::sin(x + y + 0.2f * static_cast<float>(frame)) });
                if (frame == 0) {
                    uvs.insert(
                        uvs.end(), { static_cast<float>(column) / kGridColumns, static_cast<float>(row) / kGridRows });
                }
            }
        }
    }
    std::vector<int32_t> indices;
    for (uint32_t row = 0; row < kGridRows; ++row) {
        for (uint32_t column = 0; column < kGridColumns; ++column) {
            const auto corner = static_cast<int32_t>(row * pointColumns + column);
            const auto above = static_cast<int32_t>(corner + pointColumns);
            indices.insert(indices.end(), { corner, corner + 1, above + 1, above });
        }
    }
    using namespace OrvaloAlembicTest;
    const TestProperty uv = TestArray("uv", "geoScope=vtx;interpretation=vector;isGeomParam=true;podExtent=2",
        Alembic::Util::kFloat32POD, 2, { FloatBytes(uvs) });
    TestObject top;
    top.children
        = { TestMesh("grid", positions, std::vector<int32_t>(kGridColumns * kGridRows, 4), indices, { uv }, 1) };
    const std::vector<uint8_t> bytes = WriteTestArchive(top, { TestTimeSampling { 1.0 / 24.0, { 0.0 } } });
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::rename(partial, path);
    return path.string();
}

// One archive of one frame of `top`, written into the system's temporary folder.
std::string WriteShapeArchive(const std::string& name, const OrvaloAlembicTest::TestObject& top)
{
    const std::vector<uint8_t> bytes = OrvaloAlembicTest::WriteTestArchive(top, {});
    const std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("orvalo-qrv-bench-" + std::to_string(static_cast<long>(getpid())) + "-" + name + ".abc");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

struct ShapeArchive {
    const char* name;
    std::string path;
    uint32_t triangles;
    bool recomputeNormals;
};

std::vector<ShapeArchive> ShapeArchives()
{
    using namespace OrvaloAlembicTest;
    constexpr uint32_t kCorners = 100000;
    constexpr uint32_t kEdgeTriangles = 100000;
    std::vector<ShapeArchive> archives;
    {
        const uint32_t pointColumns = kGridColumns + 1;
        std::vector<float> positions;
        for (uint32_t row = 0; row <= kGridRows; ++row) {
            for (uint32_t column = 0; column < pointColumns; ++column) {
                const float x = static_cast<float>(column) * 0.1f;
                const float y = static_cast<float>(row) * 0.1f;
                positions.insert(positions.end(), { x, y, 0.5f * std::sin(x + y) });
            }
        }
        std::vector<int32_t> indices;
        for (uint32_t row = 0; row < kGridRows; ++row) {
            for (uint32_t column = 0; column < kGridColumns; ++column) {
                const auto corner = static_cast<int32_t>(row * pointColumns + column);
                const auto above = static_cast<int32_t>(corner + pointColumns);
                indices.insert(indices.end(), { corner, corner + 1, above + 1, above });
            }
        }
        TestObject top;
        top.children = { TestMesh("grid", { positions }, std::vector<int32_t>(kGridColumns * kGridRows, 4), indices) };
        archives.push_back(
            { "grid of 250 x 200 quads", WriteShapeArchive("grid", top), 2 * kGridColumns * kGridRows, false });
    }
    {
        std::vector<float> positions;
        std::vector<int32_t> indices;
        for (uint32_t i = 0; i < kCorners; ++i) {
            const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(kCorners);
            positions.insert(positions.end(), { std::cos(angle), std::sin(angle), 0.05f * std::sin(16.0f * angle) });
            indices.push_back(static_cast<int32_t>(i));
        }
        TestObject top;
        top.children = { TestMesh("polygon", { positions }, { static_cast<int32_t>(kCorners) }, indices) };
        archives.push_back(
            { "one polygon of 100,000 corners", WriteShapeArchive("polygon", top), kCorners - 2, false });
    }
    {
        TestObject top;
        top.children = { TrianglesOnOneEdge("edge", kEdgeTriangles) };
        archives.push_back({ "100,000 triangles on one edge, normals smoothed", WriteShapeArchive("edge", top),
            kEdgeTriangles, true });
    }
    return archives;
}

// Runs of every measurement; the fastest counts, which keeps out most of what other processes
// on the machine cost.
constexpr int kRuns = 3;

// Calls body(frame) for every frame on `threads` threads, each taking the next frame; returns
// the seconds of the fastest of kRuns passes.
double OverFrames(uint32_t frames, int threads, const std::function<void(uint32_t)>& body)
{
    double best = HUGE_VAL;
    for (int run = 0; run < kRuns; ++run) {
        std::atomic<uint32_t> next { 0 };
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (uint32_t frame = next++; frame < frames; frame = next++) {
                    body(frame);
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

struct Row {
    double reading = 0.0; // seconds for all frames
    double import = 0.0;
    double exportSeconds = 0.0; // 0: the export did not run
    std::string exportNote;
};

Row Measure(const std::string& archive, int threads)
{
    Row row;
    const CompressionSettings settings;
    SceneInfo scene;
    std::string errorText;
    if (OpenAlembicScene(archive, settings, threads, scene, errorText) != ResultCode::Success) {
        std::fprintf(stderr, "%s\n", errorText.c_str());
        std::exit(1);
    }
    ImporterState& state = *scene.state;
    const uint32_t frames = scene.frameCount;

    row.reading = OverFrames(frames, threads, [&](uint32_t frame) {
        for (const MeshReader& reader : state.meshReaders) {
            MeshSample sample;
            std::vector<std::string> names;
            ParamWarnings warnings;
            std::string error;
            if (!ReadMeshSample(reader, Alembic::Abc::ISampleSelector(static_cast<Alembic::Abc::index_t>(frame)),
                    sample, names, false, false, warnings, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                std::exit(1);
            }
        }
    });
    row.import = OverFrames(frames, threads, [&](uint32_t frame) {
        ImportedFrame imported;
        std::string error;
        if (ReadFrame(scene, frame, imported, error) != ResultCode::Success) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        std::vector<std::vector<float>> buffers;
        for (auto& [kind, attribute] : imported.vertexAttributes) {
            buffers.push_back(std::move(attribute.values));
        }
        ReturnFloatBuffers(state, buffers);
    });

    const std::string output = (std::filesystem::temp_directory_path()
        / ("orvalo-qrv-bench-" + std::to_string(static_cast<long>(getpid())) + ".qrvm"))
                                   .string();
    for (int run = 0; run < kRuns; ++run) {
        Orvalo::QRV::Error* error = nullptr;
        const Clock::time_point start = Clock::now();
        const ResultCode code = Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
            archive.c_str(), output.c_str(), &settings, threads, nullptr, nullptr, &error);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (code == ResultCode::Success) {
            row.exportSeconds = run == 0 ? seconds : std::min(row.exportSeconds, seconds);
        } else {
            row.exportNote = error != nullptr ? error->GetMessage() : "failed";
        }
        if (error != nullptr) {
            error->Release();
        }
        std::filesystem::remove(output);
        if (code != ResultCode::Success) {
            break;
        }
    }
    return row;
}

} // namespace

int main(int argc, char** argv)
{
    SetWarningSink([](const std::string&) {});
    const bool shapesOnly = argc > 1 && std::string(argv[1]) == "--shapes-only";
    const std::string medium = ORVALO_QRV_SHARED_DIR "/alembic/fixtures/medium_20k_tris.abc";
    const std::string large = shapesOnly ? std::string() : LargeArchive();
    if (!shapesOnly) {
        std::printf("| archive | threads | frames | reading fps | import fps | export fps | reading | assembly | "
                    "compression |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        for (const auto& [name, path] : { std::pair<const char*, std::string> { "medium_20k_tris.abc", medium },
                 std::pair<const char*, std::string> { "grid 100k triangles", large } }) {
            uint32_t frames = 0;
            {
                SceneInfo scene;
                std::string errorText;
                OpenAlembicScene(path, CompressionSettings {}, 0, scene, errorText);
                frames = scene.frameCount;
            }
            for (const int threads : kThreadCounts) {
                // The platform's own parallel loops (scene analysis) use the same threads.
                const Orvalo::Platform::ScopedParallelismLimit limit(static_cast<size_t>(threads));
                const Row row = Measure(path, threads);
                const double perFrameReading = row.reading / frames;
                const double perFrameImport = row.import / frames;
                if (row.exportSeconds > 0.0) {
                    const double perFrameExport = row.exportSeconds / frames;
                    std::printf("| %s | %d | %u | %.1f | %.1f | %.1f | %.0f%% | %.0f%% | %.0f%% |\n", name, threads,
                        frames, 1.0 / perFrameReading, 1.0 / perFrameImport, 1.0 / perFrameExport,
                        100.0 * perFrameReading / perFrameExport,
                        100.0 * (perFrameImport - perFrameReading) / perFrameExport,
                        100.0 * (perFrameExport - perFrameImport) / perFrameExport);
                } else {
                    std::printf("| %s | %d | %u | %.1f | %.1f | - (%s) | %.0f%% of import | %.0f%% of import | - |\n",
                        name, threads, frames, 1.0 / perFrameReading, 1.0 / perFrameImport, row.exportNote.c_str(),
                        100.0 * perFrameReading / perFrameImport,
                        100.0 * (perFrameImport - perFrameReading) / perFrameImport);
                }
                std::fflush(stdout);
            }
        }
    }

    std::printf("\n| one frame | triangles | export s | us per triangle | per triangle over the grid's |\n"
                "|---|---:|---:|---:|---:|\n");
    const Orvalo::Platform::ScopedParallelismLimit limit(1);
    double gridPerTriangle = 0.0;
    for (const ShapeArchive& archive : ShapeArchives()) {
        CompressionSettings settings;
        settings.recomputeNormals = archive.recomputeNormals;
        const std::string output = archive.path + ".qrvm";
        double best = HUGE_VAL;
        for (int run = 0; run < kRuns; ++run) {
            Orvalo::QRV::Error* error = nullptr;
            const Clock::time_point start = Clock::now();
            const ResultCode code = Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
                archive.path.c_str(), output.c_str(), &settings, 1, nullptr, nullptr, &error);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
            if (code != ResultCode::Success) {
                std::fprintf(stderr, "%s: %s\n", archive.name, error != nullptr ? error->GetMessage() : "failed");
                std::exit(1);
            }
            std::filesystem::remove(output);
        }
        std::filesystem::remove(archive.path);
        const double perTriangle = 1e6 * best / archive.triangles;
        if (gridPerTriangle == 0.0) {
            gridPerTriangle = perTriangle;
        }
        std::printf("| %s | %u | %.3f | %.2f | %.2f |\n", archive.name, archive.triangles, best, perTriangle,
            perTriangle / gridPerTriangle);
        std::fflush(stdout);
    }
    return 0;
}
