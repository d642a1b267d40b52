// Meshlet partitioning speed on a large generated mesh: edge adjacency (one
// thread and all threads) and the partitioner, reported per million triangles.
#include "codec/topology/AdjacencyMesh.h"
#include "codec/topology/MeshletPartitioner.h"
#include "codec/topology/TriangleNeighbours.h"
#include "platform/Parallel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

using namespace Orvalo::QRV;

namespace {

// A wavy grid of width x height quads (2 triangles each) in 4 patch parts,
// with positions, a normal-like and a texcoord-like float component.
struct GeneratedMesh {
    // The part list runs parallel to the triangles. Values are stored component first, as
    // values[component][vertex].
    std::vector<Triangle> triangles;
    std::vector<uint32_t> parts;
    std::vector<std::vector<uint32_t>> values;
};

GeneratedMesh MakeGrid(uint32_t width, uint32_t height)
{
    GeneratedMesh mesh;
    // The fixed seed gives the same noise in every process, so timings of separate runs refer to
    // the same mesh.
    std::mt19937 rng(1);
    // Vertices are numbered row by row with width + 1 per row. For a width of 1000, vertex(2, 1)
    // is 1003.
    auto vertex = [&](uint32_t x, uint32_t y) { return y * (width + 1) + x; };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Integer division splits each axis into halves, which gives parts 0 to 3. In a 1000 x
            // 500 grid, the quad at x = 600, y = 300 gets 1 + 2 * 1 = 3.
            const uint32_t part = (x * 2 / width) + 2 * (y * 2 / height);
            // The two triangles share the quad's diagonal and run along it in opposite directions,
            // so their winding agrees.
            mesh.triangles.push_back({ vertex(x, y), vertex(x + 1, y), vertex(x + 1, y + 1) });
            mesh.triangles.push_back({ vertex(x, y), vertex(x + 1, y + 1), vertex(x, y + 1) });
            mesh.parts.push_back(part);
            mesh.parts.push_back(part);
        }
    }
    const uint32_t vertices = (width + 1) * (height + 1);
    mesh.values.assign(5, std::vector<uint32_t>(vertices));
    for (uint32_t v = 0; v < vertices; ++v) {
        // Undoes the numbering of vertex() to get the column and row back.
        const uint32_t x = v % (width + 1), y = v / (width + 1);
        mesh.values[0][v] = x * 64;
        mesh.values[1][v] = y * 64;
        // A repeating pattern of 0 to 96 scaled by 16, plus noise of 0 to 7, so values lie between
        // 0 and 1543.
        mesh.values[2][v] = ((x * 7 + y * 3) % 97) * 16 + rng() % 8;
        mesh.values[3][v] = 512 + rng() % 64;
        mesh.values[4][v] = (x * 1024) / (width + 1);
    }
    return mesh;
}

const GeneratedMesh& Grid()
{
    static const GeneratedMesh mesh = MakeGrid(1000, 500); // one million triangles
    return mesh;
}

AdjacencyMesh MakeAdjacency(const GeneratedMesh& generated)
{
    return AdjacencyMesh(generated.triangles, generated.values, generated.parts, { 0, 1, 2, 3, 4 });
}

void ReportPerMillionTriangles(benchmark::State& state, size_t triangles)
{
    // Inverting the rate turns millions of triangles per second into seconds per million. One
    // million triangles in 0.25 s would be a rate of 4 and is shown as 0.25.
    state.counters["s/Mtri"] = benchmark::Counter(
        double(triangles) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Argument: thread limit, 0 for all threads.
void EdgeAdjacency(benchmark::State& state)
{
    const GeneratedMesh& generated = Grid();
    const size_t threads = size_t(state.range(0));
    std::unique_ptr<Orvalo::Platform::ScopedParallelismLimit> limit;
    if (threads > 0)
        limit = std::make_unique<Orvalo::Platform::ScopedParallelismLimit>(threads);
    for (auto _ : state) {
        // The neighbour data is built inside the mesh itself, so each iteration needs a new one.
        // Timing is paused so that constructing it is not measured.
        state.PauseTiming();
        AdjacencyMesh mesh = MakeAdjacency(generated);
        state.ResumeTiming();
        BuildTriangleNeighbours(mesh);
        // Triangle 0 shares its quad's diagonal with triangle 1, which is in the same part, so an
        // empty list means that the adjacency was not built.
        if (NeighboursOf(mesh, 0).empty()) {
            state.SkipWithError("interior triangle without neighbours");
            break;
        }
    }
    ReportPerMillionTriangles(state, generated.triangles.size());
}

void Partition(benchmark::State& state)
{
    const GeneratedMesh& generated = Grid();
    AdjacencyMesh mesh = MakeAdjacency(generated);
    // The partitioner works from the neighbour data, so it is built first, once and outside the
    // timed loop.
    BuildTriangleNeighbours(mesh);
    for (auto _ : state) {
        std::vector<std::vector<uint32_t>> meshlets = PartitionIntoMeshlets(mesh, 63, 31, 63, 64, 4.0f);
        // The meshlet sizes must add up to the triangle count, one million for this grid. The
        // check is cheap, as it visits meshlets and not triangles.
        size_t covered = 0;
        for (const std::vector<uint32_t>& meshlet : meshlets)
            covered += meshlet.size();
        if (covered != mesh.triangles.size()) {
            state.SkipWithError("partition does not cover the mesh");
            break;
        }
        // Overwritten in each iteration, so the last partition's count is reported.
        state.counters["meshlets"] = double(meshlets.size());
    }
    ReportPerMillionTriangles(state, generated.triangles.size());
}

} // namespace

BENCHMARK(EdgeAdjacency)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Partition)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
