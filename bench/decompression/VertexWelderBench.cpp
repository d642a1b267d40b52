// Vertex welding speed: a million-triangle grid whose vertices are copied per
// block of 126 triangles, as a decoded frame copies them per meshlet, welded
// on 1, 2 and 8 threads.
#include "decompression/VertexWelder.h"
#include "platform/Parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace Orvalo::QRV;

namespace {

// Calls the welder directly on arrays built in memory, with no encoding or file between. MakeGrid
// copies vertices block by block and counts, as it goes, how many distinct ones there are. The
// timed loop checks each weld against that count, so a fast but wrong result ends the run with an
// error.
constexpr uint32_t kGridSide = 708; // 2 x 708^2 = 1,002,528 triangles
constexpr uint32_t kBlockTriangles = 126;

// The vertex arrays run in parallel, one entry per copied vertex, and indices refers to those
// entries.
struct BlockCopiedGrid {
    std::vector<uint32_t> indices;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    std::vector<uint32_t> geometries;
    std::vector<uint64_t> masks = { 0x7, 0x7, ~uint64_t(0) };
    // Distinct (geometry, grid vertex) pairs: what the weld must leave.
    size_t weldedCount = 0;

    // The records point into this object's arrays, so the grid must outlive them and must not grow
    // meanwhile.
    std::vector<AttributeDesc> Attributes() const
    {
        std::vector<AttributeDesc> attributes(3);
        const std::vector<float>* arrays[3] = { &positions, &normals, &texcoords };
        const uint32_t components[3] = { 3, 3, 2 };
        for (size_t j = 0; j < 3; ++j) {
            attributes[j].components = components[j];
            attributes[j].dataBegin = arrays[j]->data();
            attributes[j].dataEnd = arrays[j]->data() + arrays[j]->size();
        }
        return attributes;
    }
};

// The upper half of the rows is geometry 0, the lower half geometry 1, so the
// middle row's vertices stay apart across the two.
BlockCopiedGrid MakeGrid()
{
    BlockCopiedGrid grid;
    const uint32_t side = kGridSide;
    std::vector<uint32_t> triangles;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            // Vertices are numbered row by row, 709 to a row. The first quad becomes the triangles
            // 0, 1, 710 and 0, 710, 709.
            const uint32_t v = y * (side + 1) + x;
            triangles.insert(triangles.end(), { v, v + 1, v + side + 2, v, v + side + 2, v + side + 1 });
        }
    }
    const size_t gridVertices = size_t(side + 1) * (side + 1);
    // The copy of each grid vertex within the current block, or UINT32_MAX while it has none.
    std::vector<uint32_t> localCopy(gridVertices, UINT32_MAX);
    std::vector<uint8_t> welded(gridVertices * 2, 0);
    const size_t triangleCount = triangles.size() / 3;
    for (size_t first = 0; first < triangleCount; first += kBlockTriangles) {
        // 126 does not divide 1,002,528, so the last block is cut to the 72 triangles that remain.
        const size_t end = std::min(first + kBlockTriangles, triangleCount);
        // Clears only the entries this block touches, at most 378 writes instead of 502,681 for
        // the whole array.
        for (size_t corner = first * 3; corner < end * 3; ++corner)
            localCopy[triangles[corner]] = UINT32_MAX;
        // A block has one geometry, taken from the row of its first corner. The block from
        // triangle 501,228 starts in row 353, so its 90 triangles of row 354 go to geometry 0 as
        // well.
        const uint32_t geometry = triangles[first * 3] / (side + 1) < side / 2 ? 0 : 1;
        for (size_t corner = first * 3; corner < end * 3; ++corner) {
            const uint32_t v = triangles[corner];
            if (localCopy[v] == UINT32_MAX) {
                // The size before the push below is the new copy's index, so every array must gain
                // exactly one vertex here. The values depend on v alone, which makes all copies of
                // a vertex bit-equal.
                localCopy[v] = uint32_t(grid.geometries.size());
                const float x = float(v % (side + 1)), y = float(v / (side + 1));
                const float z = std::sin(0.05f * x) * std::cos(0.03f * y);
                grid.positions.insert(grid.positions.end(), { x, y, z });
                grid.normals.insert(grid.normals.end(), { -0.05f * z, 0.03f * z, 1.0f });
                grid.texcoords.insert(grid.texcoords.end(), { x / float(side), y / float(side) });
                grid.geometries.push_back(geometry);
                // Two flags per grid vertex, one for each geometry, so a vertex used by both
                // counts twice.
                if (!welded[v * 2 + geometry]) {
                    welded[v * 2 + geometry] = 1;
                    ++grid.weldedCount;
                }
            }
            grid.indices.push_back(localCopy[v]);
        }
    }
    return grid;
}

const BlockCopiedGrid& Grid()
{
    static const BlockCopiedGrid grid = MakeGrid();
    return grid;
}

void WeldMillionTriangles(benchmark::State& state)
{
    const BlockCopiedGrid& grid = Grid();
    const std::vector<AttributeDesc> attributes = grid.Attributes();
    Orvalo::Platform::ScopedParallelismLimit limit(size_t(state.range(0)));
    for (auto _ : state) {
        // The inputs are const, so each iteration welds the same data and nothing needs resetting.
        Decompression::WeldRemap remap
            = Decompression::WeldVertices(grid.indices, attributes, grid.geometries, grid.masks);
        if (remap.sourceVertices.size() != grid.weldedCount || remap.indices.size() != grid.indices.size()) {
            state.SkipWithError("the weld left the wrong vertex count");
            break;
        }
        benchmark::DoNotOptimize(remap.indices.data());
    }
    state.counters["Mtriangles/s"]
        = benchmark::Counter(double(grid.indices.size() / 3) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["vertices"] = double(grid.geometries.size());
    state.counters["welded"] = double(grid.weldedCount);
}

} // namespace

// Measured in real time, since the welding threads' work is not in the calling thread's CPU time.
BENCHMARK(WeldMillionTriangles)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
