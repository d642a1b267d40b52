// Side-by-side comparison of our mesh codec with meshoptimizer and Draco on
// the shared real meshes and a generated mesh of two million triangles.
// Prints one markdown table; exits with 1 when a codec fails or a decoded
// mesh does not match its input.
//
//   bench_codec_comparison [--runs N] [--no-generated] [--generated-only]
//                          [--codec ours|meshoptimizer|draco] [--shared DIR]
// --generated-only and --codec narrow the run down for profiling.
#include "BenchMeshes.h"
#include "CodecRuns.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Orvalo::Bench;

// Meshes are loaded, and appear in the table, in this order.
constexpr const char* kMeshFiles[] = {
    "spider.obj",
    "WusonOBJ.obj",
    "cgal-ChineseDragon-10kv.off",
    "cgal-armadillo.off",
    "glmark2-bunny.obj",
    "cgal-bunny00.off",
    "cgal-refined_elephant.off",
};

std::string CpuName()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        // rfind with position 0 tests only the start of the line. The first match is enough, as
        // the file repeats the entry per processor; where the file does not exist, the loop ends
        // at once and the fallback is returned.
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Thousands(size_t value)
{
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes wherever the number of digits left is a multiple of 3, except before the
        // first digit. For 1234567 that is at i = 1 and i = 4, which gives 1,234,567.
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Million triangles per second from a time in milliseconds.
std::string Rate(size_t triangles, double ms) { return ms > 0 ? Fixed(double(triangles) / ms / 1000.0, 1) : "-"; }

void PrintRow(const BenchMesh& mesh, const CodecRun& run)
{
    const size_t triangles = mesh.triangles.size();
    std::printf("| %s | %s | %s |", mesh.name.c_str(), Thousands(triangles).c_str(), run.codec.c_str());
    if (!run.error.empty()) {
        // The message takes the fourth cell and nine empty cells follow, so the row still has the
        // table's 13 columns.
        std::printf(" FAILED: %s | | | | | | | | | |\n", run.error.c_str());
        return;
    }
    // A negative time marks a codec without an all-threads measurement; its cells show a dash.
    const bool threaded = run.decodeMsAllThreads >= 0;
    // The temporary strings behind the c_str() calls live until the end of this statement, so they
    // have to be built inside the call. 150,000 bytes for 100,000 triangles print as 12.00 bits
    // per triangle. The last cell holds either the largest position error or the reason for a
    // mismatch.
    std::printf(" %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
        Fixed(double(run.compressedBytes) * 8.0 / double(triangles), 2).c_str(), Fixed(run.encodeMs, 2).c_str(),
        run.encodeMsAllThreads >= 0 ? Fixed(run.encodeMsAllThreads, 2).c_str() : "-",
        Rate(triangles, run.encodeMs).c_str(), Fixed(double(run.encodePeakBytes) / double(triangles), 0).c_str(),
        Fixed(run.decodeMsOneThread, 2).c_str(), threaded ? Fixed(run.decodeMsAllThreads, 2).c_str() : "-",
        Rate(triangles, run.decodeMsOneThread).c_str(),
        threaded ? Rate(triangles, run.decodeMsAllThreads).c_str() : "-",
        run.match.error.empty() ? Fixed(run.match.maxPositionSteps, 3).c_str()
                                : ("MISMATCH: " + run.match.error).c_str());
}

} // namespace

// All meshes are loaded before anything is printed, so a file that cannot be read ends the program
// with 1 and no partial table. Wrong arguments end it with 2, which keeps them apart from codec
// failures.
int main(int argc, char** argv)
{
    int runs = 7;
    bool generated = true, realMeshes = true;
    std::string codec;
    std::string shared = ORVALO_QRV_SHARED_DIR;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but comes last fails the i + 1 test and falls through to
        // the usage text.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and the lower bound turns that into one
            // run.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-generated") == 0) {
            generated = false;
        } else if (std::strcmp(argv[i], "--generated-only") == 0) {
            realMeshes = false;
        } else if (std::strcmp(argv[i], "--codec") == 0 && i + 1 < argc) {
            codec = argv[++i];
        } else if (std::strcmp(argv[i], "--shared") == 0 && i + 1 < argc) {
            shared = argv[++i];
        } else {
            std::fprintf(stderr,
                "usage: %s [--runs N] [--no-generated] [--generated-only] [--codec ours|meshoptimizer|draco] "
                "[--shared DIR]\n",
                argv[0]);
            return 2;
        }
    }

    std::vector<BenchMesh> meshes;
    for (const char* file : kMeshFiles) {
        if (!realMeshes)
            break;
        std::string error;
        BenchMesh mesh = LoadBenchMesh(shared + "/data/meshes/" + file, error);
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        meshes.push_back(std::move(mesh));
    }
    if (generated)
        meshes.push_back(MakeBumpyTorus(1024, 1000));

    // May be 0 if the system cannot tell; the number is only printed.
    const unsigned threads = std::thread::hardware_concurrency();
    std::printf("Positions 14 bits, normals and texture coordinates 12 bits. Times are medians of %d runs "
                "(%d for the generated mesh) on %s; \"all\" is %u threads. Position errors are in steps of a "
                "14-bit grid over each axis of the mesh's box.\n\n",
        runs, std::max(3, runs / 2), CpuName().c_str(), threads);
    std::printf("| mesh | triangles | codec | bits/triangle | encode ms, 1 thread | encode ms, all "
                "| encode Mtri/s, 1 thread | encode peak B/triangle | decode ms, 1 thread | decode ms, all "
                "| decode Mtri/s, 1 thread | decode Mtri/s, all | max position error (steps) |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    // Flushed here and after each mesh, so that redirected output shows progress during long runs.
    std::fflush(stdout);

    bool failed = false;
    for (const BenchMesh& mesh : meshes) {
        // Large meshes get half the runs but at least three: 7 runs become 3, and 20 become 10.
        // The generated torus has 2,048,000 triangles and falls under this rule.
        const int meshRuns = mesh.triangles.size() > 1000000 ? std::max(3, runs / 2) : runs;
        std::vector<CodecRun> results;
        if (codec.empty() || codec == "ours")
            results.push_back(RunOurCodec(mesh, meshRuns));
        if (codec.empty() || codec == "meshoptimizer")
            results.push_back(RunMeshoptimizer(mesh, meshRuns));
#if defined(ORVALO_QRV_BENCH_DRACO)
        if (codec.empty() || codec == "draco")
            results.push_back(RunDraco(mesh, meshRuns));
#endif
        for (const CodecRun& run : results) {
            PrintRow(mesh, run);
            // One failure is remembered to the end while the remaining meshes still run, so the
            // table is complete even when the exit code is 1.
            failed = failed || !run.error.empty() || !run.match.error.empty();
        }
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
