// Micro-benchmarks of the codec's inner loops on a generated torus of 512,000
// triangles (positions only, 14 bits): triangle strips, Huffman decoding of
// topology and component streams, meshlet decoding without the thread pool,
// and whole encodes and decodes on one thread and on all threads.
#include "comparison/BenchMeshes.h"

#include "codec/entropy/StreamSymbolDecoder.h"
#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletEntries.h"
#include "codec/meshlets/MeshletLayout.h"
#include "codec/topology/MeshletPartitioner.h"
#include "platform/Parallel.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Orvalo::QRV;

namespace {

// Everything except the position quality keeps its default. The fixture and the timed encodes both
// call this, so they work with the same settings.
CompressionSettings BenchSettings()
{
    CompressionSettings settings;
    settings.positionQuality = 0.6f; // 14 bits
    return settings;
}

// The attribute records hold raw pointers into input.positions. That vector must not be resized or
// replaced once the fixture is built, or the encode benchmark would read freed memory.
struct Fixture {
    Orvalo::Bench::BenchMesh input;
    std::vector<AttributeDesc> attributes;
    std::vector<uint32_t> parts;
    OrvaloMesh encoded;
    // What the strip builder starts from.
    OrvaloMesh statsOnly;
    std::unique_ptr<AdjacencyMesh> adjacency;
    std::vector<std::vector<uint32_t>> partition;
};

const Fixture& Torus()
{
    // Built on the first call and shared by every benchmark in the process. The benchmarks call
    // Torus() before their timing loops, so this slow setup never enters a measurement.
    static const std::unique_ptr<Fixture> fixture = [] {
        auto f = std::make_unique<Fixture>();
        // 512 * 500 quads with two triangles each give 512,000 triangles on 256,000 vertices.
        f->input = Orvalo::Bench::MakeBumpyTorus(512, 500);
        AttributeDesc position {};
        position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
        position.components = 3;
        position.dataType = ORVALO_QRV_DATA_FLOAT32;
        position.dataBegin = f->input.positions.data();
        position.dataEnd = f->input.positions.data() + f->input.positions.size();
        f->attributes = { position };
        // One part number per triangle; all zero puts the whole torus into a single part.
        f->parts.assign(f->input.triangles.size(), 0);
        const CompressionSettings settings = BenchSettings();
        EncodeMesh(f->encoded, f->input.triangles, f->attributes, f->parts, settings, {}, {}, {});

        // The stages before strip building are run by hand here, so that TriangleStrips can time
        // the strip builder alone on finished inputs.
        std::vector<PreparedComponent> prepared = PrepareComponents(f->attributes, settings, {}, nullptr);
        std::vector<std::vector<uint32_t>> values;
        // The three stats vectors and values grow together, so index c means the same component in
        // all of them. The values are moved out, so prepared must not be used for them after this
        // loop.
        for (PreparedComponent& component : prepared) {
            f->statsOnly.componentStats.push_back(component.stats);
            f->statsOnly.componentTypes.push_back(component.type);
            f->statsOnly.componentDataTypes.push_back(component.dataType);
            values.push_back(std::move(component.values));
        }
        f->statsOnly.componentCount = uint32_t(values.size());
        // The list { 0, 1, 2 } names the three position components, the only ones this mesh has.
        f->adjacency
            = std::make_unique<AdjacencyMesh>(f->input.triangles, values, f->parts, std::vector<uint32_t> { 0, 1, 2 });
        f->adjacency->positionComponentCount = 3;
        BuildEdgeAdjacency(*f->adjacency, false);
        f->partition = PartitionIntoMeshlets(*f->adjacency, settings.targetMeshletSize - 1, settings.minMeshletSize - 1,
            settings.maxMeshletSize - 1, settings.maxMeshletSize, settings.meshletPartitionFactor);
        return f;
    }();
    return *fixture;
}

// Argument 0 of the thread benchmarks: thread limit, 0 for all threads.
std::unique_ptr<Orvalo::Platform::ScopedParallelismLimit> LimitThreads(const benchmark::State& state)
{
    // A null pointer means no limit is set, so the benchmark may use all threads.
    if (state.range(0) == 0)
        return nullptr;
    // The caller has to keep the returned object in a named variable for as long as the limit
    // should hold. Dropping the result would end the limit's scope at once.
    return std::make_unique<Orvalo::Platform::ScopedParallelismLimit>(size_t(state.range(0)));
}

void CountTriangles(benchmark::State& state, size_t triangles)
{
    // The library multiplies this value by the iteration count and divides by the time, so it must
    // be the work of one iteration. With 512,000 triangles it is 0.512, and an iteration of 10 ms
    // reports 51.2.
    state.counters["Mtri/s"]
        = benchmark::Counter(double(triangles) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void TriangleStrips(benchmark::State& state)
{
    const Fixture& f = Torus();
    const auto limit = LimitThreads(state);
    // The strip builder gets a mesh it can write to, such as its error text, so it works on a copy
    // and the shared fixture stays as built. The copy is made once, outside the timed loop.
    OrvaloMesh mesh = f.statsOnly;
    for (auto _ : state) {
        // A new vector in each iteration makes every run start from an empty list; its allocations
        // are part of the time.
        std::vector<MeshletEntry> entries;
        if (!BuildTriangleStrips(mesh, f.partition, *f.adjacency, BenchSettings(), {}, entries)) {
            state.SkipWithError(mesh.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(entries.data());
    }
    CountTriangles(state, f.input.triangles.size());
}

// Every meshlet's topology symbols: the header, the three bitsets and the strip references.
void HuffmanTopologyDecode(benchmark::State& state)
{
    const OrvaloMesh& mesh = Torus().encoded;
    std::vector<uint32_t> bitset;
    size_t symbols = 0;
    for (auto _ : state) {
        // Reset in each iteration because the counter below expects the symbols of one pass, not
        // the sum over all passes.
        symbols = 0;
        for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
            // The reads of a meshlet follow one another through position, which starts at the
            // meshlet's first bit. Their order must match the order in the stream: four header
            // symbols, three bitsets, then the references.
            uint32_t position = mesh.topologyStartBits[m], length = 0, header[4];
            for (uint32_t& value : header)
                value = Encoding::ReadTopologySymbol(mesh.topology, position, 0, length);
            const uint32_t triangles = header[2];
            // (triangles + 6) / 8 is the number of bytes for one bit per triangle except the
            // first, rounded up. 64 triangles need 63 bits and give 70 / 8 = 8 bytes; a single
            // triangle gives 0. The buffer is reused because the contents are not looked at.
            Encoding::ReadTopologyBytes(mesh.topology, position, 2, (triangles + 6) / 8, bitset);
            Encoding::ReadTopologyBytes(mesh.topology, position, 3, (triangles + 6) / 8, bitset);
            // This bitset has one bit per unit of header[0], rounded up to bytes: 40 gives 47 / 8
            // = 5.
            Encoding::ReadTopologyBytes(mesh.topology, position, 4, (header[0] + 7) / 8, bitset);
            uint32_t sum = 0;
            for (uint32_t r = 0; r < header[1]; ++r)
                sum += Encoding::ReadTopologySymbol(mesh.topology, position, 5, length);
            benchmark::DoNotOptimize(sum);
            // Must count exactly the reads above. With 64 triangles, header[0] = 40 and header[1]
            // = 10 the meshlet adds 4 + 2 * 8 + 5 + 10 = 35 symbols.
            symbols += 4 + 2 * ((triangles + 6) / 8) + (header[0] + 7) / 8 + header[1];
        }
    }
    state.counters["Msymbols/s"]
        = benchmark::Counter(double(symbols) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    CountTriangles(state, mesh.triangleCount);
}

// The x component of every meshlet: first value and run-coded residuals.
void HuffmanComponentDecode(benchmark::State& state)
{
    const OrvaloMesh& mesh = Torus().encoded;
    const Encoding::ComponentStreams& streams = mesh.componentStreams[0];
    std::vector<uint32_t> values(256 + 3);
    for (auto _ : state) {
        for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
            uint32_t position = mesh.componentStartBits[0][m], length = 0;
            const uint32_t s0 = Encoding::ReadComponentSymbol(streams, position, 1, length);
            const uint32_t s1 = Encoding::ReadComponentSymbol(streams, position, 1, length);
            // Two symbols form one word: s0 supplies the low 12 bits and s1 the bits above. The
            // low 21 bits are the first value, and bit 21 is a flag passed on to
            // ReadComponentValues. For s0 = 0x123 and s1 = 0x201 the word is 0x201123, which gives
            // the value 0x1123 and the flag 1.
            const uint32_t first = s1 << 12 | s0;
            values[0] = first & 0x1FFFFF;
            Encoding::ReadComponentValues(
                streams, position, (first >> 21) & 1, false, MeshletVertexCount(mesh, m), values.data());
            benchmark::DoNotOptimize(values.data());
        }
    }
    // Only component 0 is decoded, so one pass yields one value per vertex.
    state.counters["Mvalues/s"]
        = benchmark::Counter(double(mesh.vertexCount) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// DecodeMeshlet over all meshlets in a plain loop, without the thread pool: every call also
// resolves the mesh's tables and sources, which DecodeMesh does once for all meshlets.
void DecodeMeshletLoop(benchmark::State& state)
{
    const OrvaloMesh& mesh = Torus().encoded;
    std::vector<uint32_t> triangles(size_t(mesh.triangleCount) * 3);
    std::vector<float> positions(size_t(mesh.vertexCount) * 3);
    // The three outputs interleave into one array: each starts at its own offset and steps 3
    // floats, so vertex v lands at 3v, 3v + 1 and 3v + 2.
    const std::vector<ComponentOutput> outputs
        = { { positions.data(), 3 }, { positions.data() + 1, 3 }, { positions.data() + 2, 3 } };
    // The dequantization table and the offsets are worked out once before the loop and are not
    // timed. The offsets tell each call where its meshlet's triangles and vertices begin in the
    // shared output arrays.
    const std::vector<ComponentDequant> dequant = BuildDequantizationTable(mesh);
    const MeshletOffsets offsets = ComputeMeshletOffsets(mesh);
    for (auto _ : state) {
        for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
            if (!DecodeMeshlet(mesh, m, offsets.firstTriangle[m], offsets.firstVertex[m], nullptr, dequant, {},
                    triangles.data(), outputs, -1)) {
                state.SkipWithError("inconsistent meshlet");
                return;
            }
        }
    }
    CountTriangles(state, mesh.triangleCount);
}

void DecodeWholeMesh(benchmark::State& state)
{
    const OrvaloMesh& mesh = Torus().encoded;
    const auto limit = LimitThreads(state);
    // Output arrays are allocated before the loop, so the time covers decoding but not this
    // allocation. They are overwritten by each iteration.
    std::vector<uint32_t> triangles(size_t(mesh.triangleCount) * 3);
    std::vector<float> positions(size_t(mesh.vertexCount) * 3);
    const std::vector<ComponentOutput> outputs
        = { { positions.data(), 3 }, { positions.data() + 1, 3 }, { positions.data() + 2, 3 } };
    std::string message;
    for (auto _ : state) {
        if (DecodeMesh(mesh, nullptr, {}, {}, triangles.data(), outputs, -1, message) != ResultCode::Success) {
            state.SkipWithError(message.c_str());
            break;
        }
    }
    CountTriangles(state, mesh.triangleCount);
}

void EncodeWholeMesh(benchmark::State& state)
{
    const Fixture& f = Torus();
    const auto limit = LimitThreads(state);
    for (auto _ : state) {
        // A fresh mesh per iteration keeps results from piling up; building and destroying it
        // counts towards the time.
        OrvaloMesh mesh;
        EncodeMesh(mesh, f.input.triangles, f.attributes, f.parts, BenchSettings(), {}, {}, {});
        if (!mesh.error.empty()) {
            state.SkipWithError(mesh.error.c_str());
            break;
        }
    }
    CountTriangles(state, f.input.triangles.size());
}

} // namespace

// Each threaded benchmark runs twice, with a limit of 1 and with 0 for no limit. Wall-clock time
// is needed because the default CPU time covers the main thread only and would miss work done by
// the pool.
BENCHMARK(TriangleStrips)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// These loops run on the calling thread and never read range(0), so they take no thread argument.
BENCHMARK(HuffmanTopologyDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(HuffmanComponentDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeMeshletLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeWholeMesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncodeWholeMesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
