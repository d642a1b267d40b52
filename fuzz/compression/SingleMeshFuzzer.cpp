// The single-mesh exports as a host calls them: a mesh record whose counts, spans (null,
// empty, reversed), attribute types, data types and names come from the input; settings;
// then the same mesh with a meshlet partition (the library's own, or lists from the input)
// and a meshlet topology (the mesh's own, another mesh's, or one that keeps none).
//
// Oracles: every call returns Success or a failure whose message is not empty, with the
// codes the exports give (InvalidArguments, GeneralFailure); a failure leaves the output
// pointer as it was; a compressed mesh's counts and spans agree with each other.
//
// Input: a structured part read field by field (missing bytes count as zero), then a pool
// of 32-bit words. Every value span points into the pool; attribute records, names and
// partition lists live in allocations of exactly their size.
#include "../support/FuzzTarget.h"
#include "../support/StructuredInput.h"

#include "OrvaloQRVSDK.h"
#include "compression/single/CompressedMeshImpl.h"

#include <algorithm>
#include <bit>
#include <memory>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr size_t kMaxAttributes = 10;
constexpr size_t kMaxMeshlets = 24;
constexpr size_t kMaxNames = 4;

using AttributeShape = VertexAttributeShape<uint8_t>;

// settings bit 0: optimizeMesh; 1: predictFromPreviousVertex; 2: small meshlets; 3: a
// quality out of range; 4: minMeshletSize 0.
// partitionMode 0: none; 1: the library's partition of the mesh compressed on its own;
// 2: the input's lists. topologyMode 0: none; 1: the mesh compressed on its own; 2: a grid;
// 3: a mesh compressed with a partition, which keeps no topology.
struct InputShape {
    uint8_t settings = 0;
    uint8_t partitionMode = 0;
    uint8_t topologyMode = 0;
    std::vector<std::string> names;
    SpanShape indices;
    SpanShape materialIds;
    std::vector<AttributeShape> attributes;
    std::vector<SpanShape> meshlets;
    std::vector<uint32_t> pool;
};

// The one definition of the input layout, for reading and for writing seeds.
template <typename Io> void VisitInput(Io& io, InputShape& input)
{
    io.Field(input.settings);
    io.Field(input.partitionMode);
    io.Field(input.topologyMode);
    io.List(input.names, kMaxNames);
    for (std::string& name : input.names)
        io.Text(name);
    VisitSpan(io, input.indices);
    VisitSpan(io, input.materialIds);
    io.List(input.attributes, kMaxAttributes);
    for (AttributeShape& attribute : input.attributes)
        VisitAttribute(io, attribute);
    io.List(input.meshlets, kMaxMeshlets);
    for (SpanShape& meshlet : input.meshlets)
        VisitSpan(io, meshlet);
    io.Rest(input.pool);
}

// The host's side: the attribute records in an exact allocation, spans into the pool.
class HostMesh {
public:
    explicit HostMesh(const InputShape& input_)
        : input(input_)
        , pool(input_.names, input_.pool)
        , attributes(std::make_unique<AttributeDesc[]>(input_.attributes.size()))
    {
        pool.Span(input.indices, mesh.indicesBegin, mesh.indicesEnd);
        pool.Span(input.materialIds, mesh.materialIdsBegin, mesh.materialIdsEnd);
        for (size_t i = 0; i < input.attributes.size(); ++i)
            attributes[i] = pool.Attribute(input.attributes[i]);
        mesh.attributesBegin = attributes.get();
        mesh.attributesEnd = attributes.get() + input.attributes.size();
    }

    MeshData mesh;

    // The input's lists as the library's partition handle would hold them.
    MeshletTriangleLists Lists() const
    {
        MeshletTriangleLists lists;
        for (const SpanShape& meshlet : input.meshlets) {
            const uint32_t* begin = nullptr;
            const uint32_t* end = nullptr;
            pool.Span(meshlet, begin, end);
            lists.emplace_back();
            if (begin != nullptr && end != nullptr && end > begin)
                lists.back().assign(begin, end);
        }
        return lists;
    }

private:
    const InputShape& input;
    const InputPool pool;
    std::unique_ptr<AttributeDesc[]> attributes;
};

CompressionSettings SettingsOf(uint8_t bits)
{
    CompressionSettings settings;
    settings.optimizeMesh = (bits & 1) != 0;
    settings.predictFromPreviousVertex = (bits & 2) != 0;
    if ((bits & 4) != 0) {
        settings.minMeshletSize = 4;
        settings.targetMeshletSize = 8;
        settings.maxMeshletSize = 12;
    }
    if ((bits & 8) != 0)
        settings.normalQuality = 9.0f;
    if ((bits & 16) != 0)
        settings.minMeshletSize = 0;
    return settings;
}

struct MeshRelease {
    void operator()(CompressedMesh* mesh) const { Orvalo_QRV_Compression_ReleaseCompressedMesh(mesh); }
};
using MeshPtr = std::unique_ptr<CompressedMesh, MeshRelease>;

template <typename T> uint64_t Count(const T* begin, const T* end) { return uint64_t(end - begin); }

// Counts and spans of a record agree, and its names are readable strings.
void CheckRecord(const CompressedMesh& record)
{
    const uint64_t meshlets = record.meshletCount;
    const uint64_t components = record.componentCount;
    // No meshlet only for a mesh without triangles, which only a partition of no meshlets
    // (never one the library hands out) lets through.
    ORVALO_QRV_FUZZ_CHECK((meshlets == 0) == (record.triangleCount == 0));
    ORVALO_QRV_FUZZ_CHECK(uint64_t(record.valueCount) == uint64_t(record.vertexCount) * components);
    ORVALO_QRV_FUZZ_CHECK(Count(record.meshletFirstValueBegin, record.meshletFirstValueEnd) == meshlets);
    ORVALO_QRV_FUZZ_CHECK(Count(record.meshletFirstTriangleBegin, record.meshletFirstTriangleEnd) == meshlets);
    ORVALO_QRV_FUZZ_CHECK(Count(record.meshletPartIdsBegin, record.meshletPartIdsEnd) == meshlets);
    ORVALO_QRV_FUZZ_CHECK(Count(record.meshletDescriptorsBegin, record.meshletDescriptorsEnd) == 3 * meshlets);
    ORVALO_QRV_FUZZ_CHECK(Count(record.componentStatsBegin, record.componentStatsEnd) == components);
    ORVALO_QRV_FUZZ_CHECK(Count(record.componentTypesBegin, record.componentTypesEnd) == components);
    ORVALO_QRV_FUZZ_CHECK(Count(record.componentDataTypesBegin, record.componentDataTypesEnd) == components);
    ORVALO_QRV_FUZZ_CHECK(Count(record.componentNamesBegin, record.componentNamesEnd) == components);
    ORVALO_QRV_FUZZ_CHECK(
        meshlets == 0 || (record.meshletFirstTriangleBegin[0] == 0 && record.meshletFirstValueBegin[0] == 0));
    for (uint64_t c = 0; c < components; ++c) {
        const CompressedComponentStream& stream = record.componentStreams[c];
        ORVALO_QRV_FUZZ_CHECK(Count(stream.meshletBitsBegin, stream.meshletBitsEnd) == meshlets);
        ORVALO_QRV_FUZZ_CHECK(
            record.componentNamesBegin[c] != nullptr && std::strlen(record.componentNamesBegin[c]) > 0);
        ORVALO_QRV_FUZZ_CHECK(record.componentTypesBegin[c] < 10);
    }
}

// One call of a compress export; the oracles on its outcome. Null when it failed.
MeshPtr Compress(const MeshData& mesh, const CompressionSettings& settings, const MeshletPartition* partition,
    const CompressedMesh* topology, bool withMeshlets)
{
    CompressedMesh* const sentinel = reinterpret_cast<CompressedMesh*>(uintptr_t(0x5A5A5A5A));
    CompressedMesh* out = sentinel;
    Error* error = nullptr;
    const ResultCode code = withMeshlets
        ? Orvalo_QRV_Compression_CompressMeshWithMeshlets(&mesh, &settings, partition, topology, &out, &error)
        : Orvalo_QRV_Compression_CompressMesh(&mesh, &settings, &out, &error);
    if (code != ResultCode::Success) {
        ORVALO_QRV_FUZZ_CHECK(code == ResultCode::InvalidArguments || code == ResultCode::GeneralFailure);
        ORVALO_QRV_FUZZ_CHECK(error != nullptr && std::strlen(error->GetMessage()) > 0);
        ORVALO_QRV_FUZZ_CHECK(out == sentinel);
        error->Release();
        return nullptr;
    }
    ORVALO_QRV_FUZZ_CHECK(error == nullptr && out != sentinel && out != nullptr);
    MeshPtr result(out);
    CheckRecord(*result);
    return result;
}

// A small grid that the fuzzed mesh takes a topology from when asked.
struct GridRecord {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> materials;
    AttributeDesc position {};
    MeshData mesh;

    GridRecord()
    {
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                positions.insert(positions.end(), { float(x), float(y), float((x + y) % 2) });
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 3; ++x) {
                const uint32_t v = y * 4 + x;
                indices.insert(indices.end(), { v, v + 1, v + 4, v + 1, v + 5, v + 4 });
                materials.insert(materials.end(), { 0, 0 });
            }
        }
        position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
        position.components = 3;
        position.dataBegin = positions.data();
        position.dataEnd = positions.data() + positions.size();
        mesh.indicesBegin = indices.data();
        mesh.indicesEnd = indices.data() + indices.size();
        mesh.attributesBegin = &position;
        mesh.attributesEnd = &position + 1;
        mesh.materialIdsBegin = materials.data();
        mesh.materialIdsEnd = materials.data() + materials.size();
    }
};

// Seeds: the pool first, then the shapes whose spans point into it.
struct SeedBuilder {
    InputShape input;

    SpanShape Words(const std::vector<uint32_t>& words) { return AppendPoolWords(input.pool, words); }
    SpanShape Floats(const std::vector<float>& values) { return AppendPoolFloats(input.pool, values); }
    FuzzSeed Seed(std::string name)
    {
        InputWriter writer;
        VisitInput(writer, input);
        return { std::move(name), std::move(writer.bytes) };
    }
};

// An n x n grid of quads with POSITION, NORMAL, TEXCOORD and the int32 custom "id".
void Grid(SeedBuilder& b, uint32_t n)
{
    const uint32_t side = n + 1;
    std::vector<float> positions, normals, texcoords;
    std::vector<uint32_t> ids, indices, materials;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            positions.insert(positions.end(), { float(x), float(y), 0.5f * float((x * 3 + y) % 4) });
            normals.insert(normals.end(), { 0.0f, 0.0f, 1.0f });
            texcoords.insert(texcoords.end(), { float(x) / float(n), float(y) / float(n) });
            ids.push_back(y * side + x);
        }
    }
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t v = y * side + x;
            indices.insert(indices.end(), { v, v + 1, v + side, v + 1, v + side + 1, v + side });
            materials.insert(materials.end(), { y % 2, y % 2 });
        }
    }
    b.input.names = { "id" };
    b.input.indices = b.Words(indices);
    b.input.materialIds = b.Words(materials);
    b.input.attributes = { { ORVALO_QRV_ATTRIBUTE_POSITION, 3, 0, 0, b.Floats(positions), {} },
        { ORVALO_QRV_ATTRIBUTE_NORMAL, 3, 0, 0, b.Floats(normals), {} },
        { ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, 0, 0, b.Floats(texcoords), {} },
        { ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, 1, 1, {}, b.Words(ids) } };
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    std::vector<FuzzSeed> seeds;
    {
        SeedBuilder b;
        Grid(b, 4);
        b.input.settings = 2 | 4;
        b.input.partitionMode = 1;
        b.input.topologyMode = 1;
        seeds.push_back(b.Seed("grid_own_partition_and_topology"));
        b.input.settings = 1 | 2;
        b.input.partitionMode = 0;
        seeds.push_back(b.Seed("grid_welded_own_topology"));
    }
    {
        // Lists of the grid's 18 triangles in four meshlets, one of them left out and one
        // listed twice, against the grid of the harness.
        SeedBuilder b;
        Grid(b, 3);
        b.input.settings = 2 | 4;
        b.input.partitionMode = 2;
        b.input.topologyMode = 2;
        b.input.meshlets = { b.Words({ 0, 1, 2, 3, 4 }), b.Words({ 5, 6, 7, 8 }), b.Words({ 9, 10, 11, 12, 13 }),
            b.Words({ 14, 15, 16, 16 }) };
        seeds.push_back(b.Seed("grid_given_lists"));
        b.input.topologyMode = 3;
        b.input.meshlets[3] = b.Words({ 14, 15, 16, 17 });
        seeds.push_back(b.Seed("grid_given_partition_no_topology"));
    }
    {
        // Triangles that repeat a vertex, unwelded, carried onto themselves.
        SeedBuilder b;
        b.input.settings = 2;
        b.input.partitionMode = 1;
        b.input.topologyMode = 1;
        b.input.indices = b.Words({ 0, 1, 2, 2, 1, 3, 4, 4, 4, 4, 4, 5, 5, 6, 6 });
        b.input.materialIds = b.Words({ 0, 0, 1, 1, 1 });
        b.input.attributes = { { ORVALO_QRV_ATTRIBUTE_POSITION, 3, 0, 0,
            b.Floats({ 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 5, 5, 5, 6, 5, 5, 7, 7, 7 }), {} } };
        seeds.push_back(b.Seed("repeated_corners"));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputShape input;
    InputReader reader(data, size);
    VisitInput(reader, input);
    const CompressionSettings settings = SettingsOf(input.settings);
    const HostMesh host(input);

    const MeshPtr own = Compress(host.mesh, settings, nullptr, nullptr, false);

    // The partition: the library's own handle of the mesh compressed unwelded (the only
    // triangle order a partition can name), or the input's lists behind a handle.
    MeshPtr unwelded;
    MeshletPartition* libraryPartition = nullptr;
    MeshletTriangleLists lists;
    MeshletPartition givenPartition { &lists };
    const MeshletPartition* partition = nullptr;
    if (input.partitionMode % 3 == 1) {
        CompressionSettings plain = settings;
        plain.optimizeMesh = false;
        unwelded = Compress(host.mesh, plain, nullptr, nullptr, false);
        if (unwelded) {
            Error* error = nullptr;
            ORVALO_QRV_FUZZ_CHECK(Orvalo_QRV_Compression_GetMeshletPartition(unwelded.get(), &libraryPartition, &error)
                == ResultCode::Success);
            ORVALO_QRV_FUZZ_CHECK(error == nullptr && libraryPartition != nullptr);
            partition = libraryPartition;
        }
    } else if (input.partitionMode % 3 == 2) {
        lists = host.Lists();
        partition = &givenPartition;
    }

    static const GridRecord grid;
    MeshPtr other;
    const CompressedMesh* topology = nullptr;
    switch (input.topologyMode % 4) {
    case 1:
        topology = unwelded ? unwelded.get() : own.get();
        break;
    case 2:
        other = Compress(grid.mesh, settings, nullptr, nullptr, false);
        topology = other.get();
        break;
    case 3: {
        const MeshletTriangleLists single = { { 0, 1, 2, 3, 4, 5, 6, 7, 8 }, { 9, 10, 11, 12, 13, 14, 15, 16, 17 } };
        const MeshletPartition gridPartition { const_cast<MeshletTriangleLists*>(&single) };
        other = Compress(grid.mesh, settings, &gridPartition, nullptr, true);
        topology = other.get();
        break;
    }
    default:
        break;
    }

    const MeshPtr reused = Compress(host.mesh, settings, partition, topology, true);
    if (reused) {
        // A mesh made with a partition keeps none to hand on.
        MeshletPartition* again = nullptr;
        Error* error = nullptr;
        const ResultCode code = Orvalo_QRV_Compression_GetMeshletPartition(reused.get(), &again, &error);
        ORVALO_QRV_FUZZ_CHECK((code == ResultCode::Success) == (partition == nullptr));
        if (error != nullptr)
            error->Release();
        Orvalo_QRV_Compression_ReleaseMeshletPartition(again);
    }
    Orvalo_QRV_Compression_ReleaseMeshletPartition(libraryPartition);
    return 0;
}
