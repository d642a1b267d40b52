// Mesh encoder speed on the real meshes of the shared data folder, on one
// thread and on all threads: milliseconds per mesh, input megabytes per
// second and coded bits per triangle.
#include "codec/meshlets/MeshEncoder.h"
#include "platform/Parallel.h"
#include "support/AttributeRecord.h"
#include "support/MeshFiles.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

using namespace Orvalo::QRV;

namespace {

// The attribute records describe their data by begin and end pointers, so the float vectors in
// loaded must stay alive and unchanged for as long as attributes is used.
struct BenchMesh {
    Orvalo::TestSupport::LoadedMesh loaded;
    std::vector<uint32_t> parts;
    std::vector<AttributeDesc> attributes;
};

BenchMesh Load(const char* file)
{
    BenchMesh mesh;
    mesh.loaded = Orvalo::TestSupport::LoadMeshFile(std::string(ORVALO_QRV_SHARED_DIR) + "/data/meshes/" + file);
    mesh.parts.assign(mesh.loaded.triangles.size(), 0);
    // Attributes absent from the file are left out instead of being passed as empty ranges, so a
    // mesh without normals or texcoords is encoded with fewer attributes.
    auto add = [&](uint32_t type, uint32_t components, const std::vector<float>& values) {
        if (!values.empty())
            mesh.attributes.push_back(Orvalo::TestSupport::AttributeRecord(type, components, values));
    };
    add(ORVALO_QRV_ATTRIBUTE_POSITION, 3, mesh.loaded.positions);
    add(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, mesh.loaded.normals);
    add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, mesh.loaded.texcoords);
    return mesh;
}

uint64_t CodedBits(const OrvaloMesh& mesh)
{
    // Adds up the 32-bit words of the topology stream and of each component stream. Other data in
    // the mesh is not counted, so 1,000 words are reported as 32,000 bits.
    uint64_t words = mesh.topology.bitstream.size();
    for (const Encoding::ComponentStreams& streams : mesh.componentStreams)
        words += streams.bitstream.size();
    return words * 32;
}

void EncodeRealMesh(benchmark::State& state, const char* file)
{
    // Loaded once per process; the benchmark object outlives every run.
    static std::vector<std::pair<std::string, BenchMesh>> cache;
    const BenchMesh* mesh = nullptr;
    for (const auto& [name, loaded] : cache) {
        if (name == file)
            mesh = &loaded;
    }
    if (mesh == nullptr) {
        cache.emplace_back(file, Load(file));
        // Growing the cache can move its entries, so this pointer is taken after the insertion and
        // is not kept beyond this run.
        mesh = &cache.back().second;
    }
    // A failed load is cached as well, so later runs of the same file report the error without
    // reading it again.
    if (!mesh->loaded.error.empty()) {
        state.SkipWithError(mesh->loaded.error.c_str());
        return;
    }
    // Declared outside the if so that the limit lasts until the function returns; left empty, it
    // sets none.
    std::optional<Orvalo::Platform::ScopedParallelismLimit> limit;
    if (state.range(0) > 0)
        limit.emplace(size_t(state.range(0)));
    // Declared outside the loop because the counters at the end describe the last encoded mesh.
    OrvaloMesh encoded;
    for (auto _ : state) {
        EncodeMesh(encoded, mesh->loaded.triangles, mesh->attributes, mesh->parts, {}, {}, {}, {});
        if (!encoded.error.empty()) {
            state.SkipWithError(encoded.error.c_str());
            return;
        }
        benchmark::DoNotOptimize(encoded.meshletCount);
    }
    // Input size in memory: three 4-byte indices per triangle and 4 bytes per float. A mesh of
    // 1,000 triangles and 600 position floats counts as 12,000 + 2,400 = 14,400 bytes.
    size_t bytes = mesh->loaded.triangles.size() * 12;
    for (const AttributeDesc& attribute : mesh->attributes)
        bytes += size_t(attribute.dataEnd - attribute.dataBegin) * 4;
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    // Plain counters, not rates: they describe the encoded result and do not depend on the time.
    state.counters["bits/triangle"] = double(CodedBits(encoded)) / double(encoded.triangleCount);
    state.counters["meshlets"] = encoded.meshletCount;
}

} // namespace

// Thread limit 0 means all hardware threads.
BENCHMARK_CAPTURE(EncodeRealMesh, bunny, "cgal-bunny00.off")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRealMesh, elephant, "cgal-refined_elephant.off")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeRealMesh, glmark2_bunny, "glmark2-bunny.obj")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
