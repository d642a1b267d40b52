// Single-mesh compression through its exports: every refusal with its code and text,
// partitions and topologies that do not fit the mesh, the compressed mesh record, reuse of
// meshlets on meshes of one topology, and round trips of real meshes through the record.
#include "ExactRoundTrip.h"
#include "SingleMeshTestSupport.h"

#include "compression/single/CompressedMeshImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

namespace {

using namespace OrvaloQRVTest;
using Orvalo::QRV::ComponentStats;
using Orvalo::QRV::MeshletRecord;
using Orvalo::QRV::Triangle;
using Orvalo::QRV::Compression::MeshletTriangleLists;

// A partition handle over the test's own lists, standing in for one the library handed
// out, so that a test can give lists no mesh would have.
struct GivenPartition {
    // Declared before handle because handle stores the address of this member, which must hold the
    // finished lists by the time the handle is passed to the library.
    MeshletTriangleLists lists;
    MeshletPartition handle { &lists };

    explicit GivenPartition(MeshletTriangleLists given)
        : lists(std::move(given))
    {
    }
    // A copied handle would still point at the lists of the original and dangle once that is gone.
    // Declaring this also leaves the struct without a move, so an optional one has to live on the
    // heap, as in CompressChanged.
    GivenPartition(const GivenPartition&) = delete;
};

// Returns a copy, so a test can add, drop or reorder triangles without touching the lists inside
// the shared compressed mesh. The copy is empty for a mesh that was itself compressed with a given
// partition.
MeshletTriangleLists KeptPartition(const CompressedMesh& mesh) { return Impl(mesh).partition; }

// The grid every refusal starts from, and a mesh compressed from it without welding, so
// that its partition and topology fit the grid as the caller gives it.
struct Reference {
    // The order of these three members matters: compressed is built from grid and settings, and
    // members are initialised in the order they are declared.
    HostMesh grid = GridMesh();
    CompressionSettings settings = SmallMeshlets(false);
    Compressed compressed = Compress(grid, settings);
};

const Reference& SharedReference()
{
    // Built on the first call and kept until the process ends, so the grid is compressed once for
    // all the tests that use it. Callers get it const and copy what they want to change.
    static const Reference* reference = new Reference();
    return *reference;
}

Outcome CallCompress(const MeshData* mesh, const CompressionSettings* settings, CompressedMesh** out)
{
    // The error variable starts out with a leftover value instead of null, so that a call which
    // forgets to write it on success or failure shows up in the outcome.
    Error* error = StaleError();
    const ResultCode code = Orvalo_QRV_Compression_CompressMesh(mesh, settings, out, &error);
    return TakeOutcome(code, error);
}

// Asks for the partition and frees it again at once, so that a caller looks only at the outcome.
// After a success the pointer in *out is no longer valid and must not be used.
Outcome CallGetPartition(const CompressedMesh* mesh, MeshletPartition** out)
{
    Error* error = StaleError();
    const ResultCode code = Orvalo_QRV_Compression_GetMeshletPartition(mesh, out, &error);
    const Outcome outcome = TakeOutcome(code, error);
    // One of the refusals passes a null out, so the pointer is tested before it is read. The
    // release happens only on success, when the library has handed over a partition to own.
    if (out != nullptr && *out != nullptr && code == ResultCode::Success)
        Orvalo_QRV_Compression_ReleaseMeshletPartition(*out);
    return outcome;
}

// The grid with one change, compressed by CompressMesh (or with the partition lists).
Outcome CompressChanged(const std::function<void(HostMesh&, CompressionSettings&)>& change,
    const MeshletTriangleLists* lists = nullptr, const CompressedMesh* topology = nullptr)
{
    // Working on copies keeps each change local to one call; the shared grid and settings stay as
    // the next case expects them.
    HostMesh mesh = SharedReference().grid;
    CompressionSettings settings = SharedReference().settings;
    change(mesh, settings);
    // Held outside the if, since Compress reads the lists through the handle and they must live
    // until it returns. With no lists given it stays null and the encoder cuts the meshlets
    // itself.
    std::unique_ptr<GivenPartition> partition;
    if (lists != nullptr)
        partition = std::make_unique<GivenPartition>(*lists);
    const Compressed result = Compress(mesh, settings, partition ? &partition->handle : nullptr, topology);
    // Checked for every change: a refused call leaves the caller's output pointer as it was, and a
    // successful one writes it. Cases that go through here rely on this check, as they never pass
    // the output variable of the test.
    EXPECT_EQ(result.outputUntouched, result.outcome.code != ResultCode::Success);
    return result.outcome;
}

// For cases where the mesh and settings stay valid and the fault lies in the partition or the
// topology.
void NoChange(HostMesh&, CompressionSettings&) { }

// Distinct vertices of the listed triangles of the grid.
uint32_t DistinctVertices(const HostMesh& mesh, const std::vector<uint32_t>& triangles)
{
    // Triangle t owns the indices from t * 3 up to t * 3 + 2, so triangle 2 reads indices 6, 7 and
    // 8. The set drops shared corners: two triangles with a common edge count 4 vertices, not 6.
    std::set<uint32_t> vertices;
    for (const uint32_t t : triangles)
        vertices.insert(mesh.indices.begin() + t * 3, mesh.indices.begin() + t * 3 + 3);
    return uint32_t(vertices.size());
}

TEST(SingleMeshCompression, EveryRefusalWithItsCodeAndText)
{
    const Reference& reference = SharedReference();
    // An empty message stands for success here. Were the reference refused, its mesh could not be
    // dereferenced on the next line.
    ASSERT_EQ(reference.compressed.outcome.message, "");
    const CompressedMesh& compressed = *reference.compressed.mesh;
    // Named as a local because view refers into it; the view must stay alive for as long as the
    // cases below can be called.
    const HostMesh::View hostView = reference.grid.MakeView();
    const MeshData& view = hostView.mesh;
    const MeshletTriangleLists kept = KeptPartition(compressed);
    // The lists made below change meshlets 0, 1 and 2, so those must exist before they are
    // indexed.
    ASSERT_GE(kept.size(), 4u);
    // A mesh made with a partition keeps none, and no topology.
    GivenPartition keptHandle(kept);
    const Compressed withPartition = Compress(reference.grid, reference.settings, &keptHandle.handle);
    ASSERT_EQ(withPartition.outcome.message, "");
    // The lambdas in the table capture these two variables by reference, which lets the loop reset
    // them before each call and inspect them after it.
    CompressedMesh* out = nullptr;
    MeshletPartition* partitionOut = nullptr;

    // The triangles of meshlet 1 go to meshlet 0 instead of vanishing, so each triangle is still
    // listed once and the empty meshlet is the only thing to refuse.
    MeshletTriangleLists emptyMeshlet = kept;
    emptyMeshlet[1].clear();
    emptyMeshlet[0].insert(emptyMeshlet[0].end(), kept[1].begin(), kept[1].end());
    // The grid has 128 triangles, numbered 0 to 127, so 128 is the first number past the end.
    MeshletTriangleLists pastEnd = kept;
    pastEnd[0].push_back(128);
    // The first triangle of meshlet 0 is listed again in meshlet 1, and the expected text names
    // both meshlets.
    MeshletTriangleLists twice = kept;
    twice[1].push_back(kept[0][0]);
    MeshletTriangleLists missing = kept;
    // Remembered before it is removed, because the expected text names the triangle that is in no
    // meshlet. The other 127 stay listed once each.
    const uint32_t dropped = kept[2].back();
    missing[2].pop_back();

    // Each row holds a call to make later, not its result, so the loop can clear the outputs
    // first. The texts are compared whole, which pins the numbers in them as well as the wording.
    // Rows with several faults, such as all arguments null, also fix which check comes first.
    const struct {
        const char* name;
        std::function<Outcome()> call;
        ResultCode code;
        std::string message;
    } cases[] = {
        { "null mesh", [&] { return CallCompress(nullptr, &reference.settings, &out); }, ResultCode::InvalidArguments,
            "Invalid arguments: meshData is null." },
        { "null mesh before null settings", [&] { return CallCompress(nullptr, nullptr, nullptr); },
            ResultCode::InvalidArguments, "Invalid arguments: meshData is null." },
        { "null settings", [&] { return CallCompress(&view, nullptr, &out); }, ResultCode::InvalidArguments,
            "Invalid arguments: compressionParams is null." },
        { "null output", [&] { return CallCompress(&view, &reference.settings, nullptr); },
            ResultCode::InvalidArguments, "Invalid arguments: outCompressedMesh is null." },
        { "quality",
            [&] { return CompressChanged([](HostMesh&, CompressionSettings& s) { s.positionQuality = -1.0f; }); },
            ResultCode::InvalidArguments,
            "The quality setting positionQuality is -1.000000, it must be a finite value of at least 0." },
        { "meshlet sizes",
            [&] { return CompressChanged([](HostMesh&, CompressionSettings& s) { s.minMeshletSize = 0; }); },
            ResultCode::InvalidArguments, "minMeshletSize is 0, it must be at least 1" },
        { "no position",
            [&] {
                return CompressChanged(
                    [](HostMesh& m, CompressionSettings&) { m.attributes.erase(m.attributes.begin()); });
            },
            ResultCode::InvalidArguments, "Input geometry lacks position attribute." },
        { "position without components",
            [&] { return CompressChanged([](HostMesh& m, CompressionSettings&) { m.attributes[0].components = 0; }); },
            ResultCode::InvalidArguments, "Position attribute must have at least one component." },
        { "position not first",
            [&] {
                // Position is still present but now sits at index 1, the number given in the text,
                // so this is told apart from a mesh with no position at all.
                return CompressChanged(
                    [](HostMesh& m, CompressionSettings&) { std::swap(m.attributes[0], m.attributes[1]); });
            },
            ResultCode::InvalidArguments, "Input geometry: the first attribute must be POSITION, it is attribute 1." },
        { "indices", [&] { return CompressChanged([](HostMesh& m, CompressionSettings&) { m.indices.resize(7); }); },
            ResultCode::InvalidArguments, "Input geometry: 7 indices, not a multiple of 3." },
        { "material ids",
            [&] { return CompressChanged([](HostMesh& m, CompressionSettings&) { m.materialIds.pop_back(); }); },
            ResultCode::InvalidArguments, "Input geometry: 127 material ids for 128 triangles." },
        { "index", [&] { return CompressChanged([](HostMesh& m, CompressionSettings&) { m.indices[5] = 81; }); },
            ResultCode::InvalidArguments, "Input geometry: index 81 at position 5 is out of range for 81 vertices." },
        { "data type",
            [&] { return CompressChanged([](HostMesh& m, CompressionSettings&) { m.attributes[2].dataType = 5; }); },
            ResultCode::InvalidArguments, "unknown attribute data type 5" },
        { "value count",
            [&] {
                // 240 values are enough for 80 vertices of 3 components; the grid has 81 vertices
                // and needs 81 * 3 = 243.
                return CompressChanged([](HostMesh& m, CompressionSettings&) { m.attributes[1].floats.resize(240); });
            },
            ResultCode::InvalidArguments, "Attribute normal holds 240 values, but 81 vertices need 243." },
        { "repeated built-in",
            [&] {
                // The copy has the right number of values, so nothing but the repetition can be
                // the reason for the refusal.
                return CompressChanged(
                    [](HostMesh& m, CompressionSettings&) { m.attributes.push_back(m.attributes[1]); });
            },
            ResultCode::InvalidArguments, "Repeated attribute normal." },
        { "repeated custom",
            [&] {
                // Custom attributes are told apart by name: these two differ in component count
                // and size, 81 * 1 and 81 * 2 values, and still count as repeated.
                return CompressChanged([](HostMesh& m, CompressionSettings&) {
                    m.Add(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, std::vector<float>(81, 1.0f), "weight");
                    m.Add(ORVALO_QRV_ATTRIBUTE_CUSTOM, 2, std::vector<float>(162, 1.0f), "weight");
                });
            },
            ResultCode::InvalidArguments, "Repeated attribute weight." },
        { "65 components",
            [&] {
                // Position, normal and texcoord take 3 + 3 + 2 = 8 components, and 57 more make
                // 65, one above the limit. SixtyFourComponentsPass covers the other side of the
                // boundary.
                return CompressChanged([](HostMesh& m, CompressionSettings&) {
                    m.Add(ORVALO_QRV_ATTRIBUTE_CUSTOM, 57, std::vector<float>(81 * 57, 0.5f), "wide");
                });
            },
            ResultCode::InvalidArguments, "65 attribute components, the limit is 64." },
        { "no triangles",
            [&] {
                // The material ids go along with the indices, since their number must match the
                // number of triangles and a leftover list would be refused for that instead. This
                // is the one row that expects GeneralFailure.
                return CompressChanged([](HostMesh& m, CompressionSettings&) {
                    m.indices.clear();
                    m.materialIds.clear();
                });
            },
            ResultCode::GeneralFailure, "Mesh must have at least one face and one position component." },
        { "topology without one", [&] { return CompressChanged(NoChange, nullptr, withPartition.mesh.get()); },
            ResultCode::InvalidArguments, "reuseMeshletTopology has no meshlet topology to reuse." },
        { "partition of a null mesh", [&] { return CallGetPartition(nullptr, &partitionOut); },
            ResultCode::InvalidArguments, "Invalid arguments: compressedMesh is null." },
        { "partition into null", [&] { return CallGetPartition(&compressed, nullptr); }, ResultCode::InvalidArguments,
            "Invalid arguments: outPartition is null." },
        { "partition of a mesh that keeps none",
            [&] { return CallGetPartition(withPartition.mesh.get(), &partitionOut); }, ResultCode::InvalidArguments,
            "compressedMesh has no meshlet partition to reuse." },
        { "empty meshlet", [&] { return CompressChanged(NoChange, &emptyMeshlet); }, ResultCode::InvalidArguments,
            "partition meshlet 1 has no triangles." },
        { "triangle past the mesh", [&] { return CompressChanged(NoChange, &pastEnd); }, ResultCode::InvalidArguments,
            "partition meshlet 0 lists triangle 128, but the mesh has 128 triangles." },
        { "triangle twice", [&] { return CompressChanged(NoChange, &twice); }, ResultCode::InvalidArguments,
            "partition lists triangle " + std::to_string(kept[0][0]) + " in meshlet 0 and again in meshlet 1." },
        { "triangle left out", [&] { return CompressChanged(NoChange, &missing); }, ResultCode::InvalidArguments,
            "partition lists 127 triangles, but the mesh has 128; triangle " + std::to_string(dropped)
                + " is in no meshlet." },
        { "other prediction mode",
            [&] {
                // The partition and topology both belong to this very grid and fit it, which
                // leaves the prediction mode as the only difference.
                return CompressChanged(
                    [](HostMesh&, CompressionSettings& s) { s.predictFromPreviousVertex = false; }, &kept, &compressed);
            },
            ResultCode::InvalidArguments,
            "reuseMeshletTopology was compressed with predictFromPreviousVertex true, but compressionParams has it "
            "false." },
    };
    // The expected text of the last row says the topology was made with the mode true, so the row
    // makes sense only if the shared settings have it on.
    ASSERT_TRUE(reference.settings.predictFromPreviousVertex);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a pointer left by an earlier call cannot hide or fake a
        // write by this one.
        out = nullptr;
        partitionOut = nullptr;
        const Outcome outcome = c.call();
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_TRUE(outcome.hasError);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(partitionOut, nullptr);
    }
}

TEST(SingleMeshCompression, SuccessAndNullErrorReporting)
{
    const HostMesh grid = GridMesh();
    const CompressionSettings settings;
    const HostMesh::View hostView = grid.MakeView();
    const MeshData& view = hostView.mesh;
    CompressedMesh* out = nullptr;
    // A successful call has to replace this leftover value with null, which the check after it
    // looks for.
    Error* error = StaleError();
    ASSERT_EQ(Orvalo_QRV_Compression_CompressMesh(&view, &settings, &out, &error), ResultCode::Success);
    EXPECT_EQ(error, nullptr);
    // Takes ownership, so the mesh is released when the test ends. The raw pointer in out keeps
    // its value and serves below to show that a refused call does not overwrite it.
    CompressedMeshPtr owned(out);
    // Without outError only the code comes back.
    EXPECT_EQ(Orvalo_QRV_Compression_CompressMesh(&view, nullptr, &out, nullptr), ResultCode::InvalidArguments);
    EXPECT_EQ(out, owned.get());
    // Releasing null must be accepted and do nothing; a crash here would fail the test.
    Orvalo_QRV_Compression_ReleaseCompressedMesh(nullptr);
    Orvalo_QRV_Compression_ReleaseMeshletPartition(nullptr);
}

// A single mesh is encoded as given: the sequence transform and its baking take no part, so
// no product of them can overflow it.
TEST(SingleMeshCompression, SequenceTransformTakesNoPart)
{
    const HostMesh grid = GridMesh();
    CompressionSettings huge;
    // Baking is switched on so that the transform would be used if this path looked at it. The
    // grid reaches 8 in x, and 8 * 1e38 is already past the largest float of about 3.4e38, so
    // applying these factors would leave infinities in the bounds.
    huge.bakeGeometryTransforms = true;
    for (const int i : { 0, 5, 10 })
        huge.sequenceTransform[i] = 1e38f;
    huge.sequenceTransform[12] = 3e38f;
    const Compressed plain = Compress(grid, CompressionSettings());
    const Compressed transformed = Compress(grid, huge);
    ASSERT_EQ(transformed.outcome.code, ResultCode::Success) << transformed.outcome.message;
    ASSERT_TRUE(plain.mesh && transformed.mesh);
    EXPECT_TRUE(std::equal(std::begin(transformed.mesh->boundsMax), std::end(transformed.mesh->boundsMax),
        std::begin(plain.mesh->boundsMax)));
    // The equality above would also hold if both meshes were wrong in the same way, so the bound
    // is compared with the grid's own extent too.
    EXPECT_EQ(transformed.mesh->boundsMax[0], 8.0f);
    EXPECT_TRUE(std::equal(transformed.mesh->topologyStreamBegin, transformed.mesh->topologyStreamEnd,
        plain.mesh->topologyStreamBegin, plain.mesh->topologyStreamEnd));
}

TEST(SingleMeshCompression, SixtyFourComponentsPass)
{
    // A grid of size 3 has 4 * 4 = 16 vertices and here only a position, so 3 + 61 components
    // reach the limit of 64 exactly.
    HostMesh mesh = GridMesh({ .size = 3, .normal = false, .texcoord = false });
    mesh.Add(ORVALO_QRV_ATTRIBUTE_CUSTOM, 61, std::vector<float>(16 * 61, 0.25f), "wide");
    const Compressed result = Compress(mesh, CompressionSettings());
    EXPECT_EQ(result.outcome.code, ResultCode::Success) << result.outcome.message;
    ASSERT_TRUE(result.mesh);
    EXPECT_EQ(result.mesh->componentCount, 64u);
}

// A meshlet taken over from the topology must have that record's triangle and vertex
// counts, and there must be a record for every meshlet: the partition's meshlets, or, when
// only the topology is given, the meshlets the encoder cuts for this mesh.
TEST(SingleMeshCompression, PartitionAndTopologyThatDoNotFitAreRefused)
{
    const Reference& reference = SharedReference();
    const CompressedMesh& compressed = *reference.compressed.mesh;
    const MeshletTriangleLists kept = KeptPartition(compressed);
    const std::vector<MeshletRecord>& records = Impl(compressed).meshletRecords;

    // More meshlets than the topology has records: one triangle per meshlet.
    MeshletTriangleLists single;
    // Every triangle is listed once, so the partition is valid by itself. Its 128 meshlets
    // outnumber the records of the topology, and that is what gets refused.
    for (uint32_t t = 0; t < reference.grid.TriangleCount(); ++t)
        single.push_back({ t });
    Outcome outcome = CompressChanged(NoChange, &single, &compressed);
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message,
        "partition has 128 meshlets, but reuseMeshletTopology has only " + std::to_string(records.size()) + ".");

    // A triangle moved from meshlet 0 to meshlet 1: both still list every triangle once.
    MeshletTriangleLists moved = kept;
    // The triangle is copied to meshlet 1 before it is removed from meshlet 0. Both meshlets now
    // differ from their records, and the text is expected to name the first of them.
    moved[1].push_back(moved[0].back());
    moved[0].pop_back();
    outcome = CompressChanged(NoChange, &moved, &compressed);
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message,
        "partition meshlet 0 has " + std::to_string(moved[0].size()) + " triangles and "
            + std::to_string(DistinctVertices(reference.grid, moved[0])) + " vertices, but meshlet 0 of "
            + "reuseMeshletTopology has " + std::to_string(records[0].triangleCount) + " and "
            + std::to_string(records[0].vertexCount) + ".");

    // Counts that fit but triangles that do not: meshlet 0 listed backwards numbers its
    // vertices otherwise, so the record's strips would join other vertices.
    MeshletTriangleLists reversed = kept;
    // Reversal keeps the triangle and vertex counts of meshlet 0, so the comparison of counts lets
    // it through and the comparison of the triangles themselves has to catch it.
    std::reverse(reversed[0].begin(), reversed[0].end());
    outcome = CompressChanged(NoChange, &reversed, &compressed);
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message, "partition meshlet 0 does not hold the triangles of meshlet 0 of reuseMeshletTopology.");

    // The topology alone on a mesh the encoder cuts otherwise: a larger grid.
    HostMesh larger = GridMesh({ .size = 12 });
    // Compressed once without a topology to learn how the encoder cuts this mesh under the same
    // settings. The expected text below is derived from these meshlets.
    const Compressed own = Compress(larger, reference.settings);
    ASSERT_EQ(own.outcome.message, "");
    const MeshletTriangleLists cut = KeptPartition(*own.mesh);
    const Compressed misfit = Compress(larger, reference.settings, nullptr, &compressed);
    EXPECT_EQ(misfit.outcome.code, ResultCode::InvalidArguments);
    EXPECT_TRUE(misfit.outputUntouched);
    std::string expected;
    // Which refusal applies depends on how many meshlets the encoder made, so the test works it
    // out instead of fixing a number. Too few records is reported ahead of any mismatch in a
    // single meshlet.
    if (cut.size() > records.size()) {
        expected = "this mesh is cut into " + std::to_string(cut.size())
            + " meshlets, but reuseMeshletTopology has only " + std::to_string(records.size()) + ".";
    } else {
        // Walks to the first meshlet whose triangle or vertex count differs from its record, the
        // one the text must name. There are at least as many records as meshlets in this branch,
        // so records[m] stays in range.
        size_t m = 0;
        while (m < cut.size() && cut[m].size() == records[m].triangleCount
            && DistinctVertices(larger, cut[m]) == records[m].vertexCount)
            ++m;
        // If every meshlet matched, there would be no misfit to describe and cut[m] below would
        // read past the end.
        ASSERT_LT(m, cut.size());
        expected = "meshlet " + std::to_string(m) + " as cut for this mesh has " + std::to_string(cut[m].size())
            + " triangles and " + std::to_string(DistinctVertices(larger, cut[m])) + " vertices, but meshlet "
            + std::to_string(m) + " of reuseMeshletTopology has " + std::to_string(records[m].triangleCount) + " and "
            + std::to_string(records[m].vertexCount) + "; pass the partition of reuseMeshletTopology as well.";
    }
    EXPECT_EQ(misfit.outcome.message, expected);

    // The same topology on the mesh it was made from fits.
    const Compressed same = Compress(reference.grid, reference.settings, nullptr, &compressed);
    EXPECT_EQ(same.outcome.code, ResultCode::Success) << same.outcome.message;
}

// Counts, offsets, types (custom ones as CUSTOM), names (custom ones by their registered
// names), data types, statistics, part ids and bounds as the record shows them.
TEST(SingleMeshCompression, RecordReportsCountsTypesAndNames)
{
    // A grid of size 6 has 7 * 7 = 49 vertices and 6 * 6 * 2 = 72 triangles; the second material
    // gives the part ids two values to sort.
    HostMesh mesh = GridMesh({ .size = 6, .secondMaterialRow = 3 });
    std::vector<float> weights(49);
    std::vector<int32_t> ids(49 * 2);
    for (uint32_t v = 0; v < 49; ++v) {
        // The two int32 components are interleaved per vertex: vertex 3 has -17 at ids[6] and 3000
        // at ids[7]. The first component runs from -20 to 28, so negative values are covered.
        weights[v] = 0.02f * float(v);
        ids[2 * v] = int32_t(v) - 20;
        ids[2 * v + 1] = int32_t(v * 1000);
    }
    mesh.Add(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, weights, "weight");
    mesh.AddInt("ids", 2, ids);
    const CompressionSettings settings = SmallMeshlets();
    const Compressed result = Compress(mesh, settings);
    ASSERT_EQ(result.outcome.code, ResultCode::Success) << result.outcome.message;
    const CompressedMesh& record = *result.mesh;

    EXPECT_GT(record.meshletCount, 2u);
    EXPECT_EQ(record.triangleCount, 72u);
    EXPECT_EQ(record.componentCount, 3u + 3 + 2 + 1 + 2);
    // Values are counted per stored vertex, 11 for each. The vertex count is not compared with 49,
    // because a vertex used by several meshlets is stored in each of them.
    EXPECT_EQ(record.valueCount, record.vertexCount * record.componentCount);
    const std::vector<uint32_t> firstValue = ToVector(record.meshletFirstValueBegin, record.meshletFirstValueEnd);
    const std::vector<uint32_t> firstTriangle
        = ToVector(record.meshletFirstTriangleBegin, record.meshletFirstTriangleEnd);
    ASSERT_EQ(firstValue.size(), record.meshletCount);
    ASSERT_EQ(firstTriangle.size(), record.meshletCount);
    EXPECT_EQ(firstValue[0], 0u);
    EXPECT_EQ(firstTriangle[0], 0u);
    const CompressedMeshImpl& impl = Impl(record);
    ASSERT_EQ(impl.meshletRecords.size(), record.meshletCount);
    const MeshletRecord& last = impl.meshletRecords.back();
    // Checks that the offsets cover the whole record: the start of the last meshlet plus its own
    // size must land on the total, for values here and for triangles below.
    EXPECT_EQ(firstValue.back() + last.vertexCount * record.componentCount, record.valueCount);
    EXPECT_EQ(firstTriangle.back() + last.triangleCount, record.triangleCount);
    EXPECT_EQ(record.meshletDescriptorsEnd - record.meshletDescriptorsBegin, 3 * ptrdiff_t(record.meshletCount));
    EXPECT_EQ(record.topologyMeshletBitsEnd - record.topologyMeshletBitsBegin, ptrdiff_t(record.meshletCount));
    uint32_t groups = 0;
    // Strip references are packed in groups of 4, and each meshlet rounds up on its own. Two
    // meshlets with 5 references each take 2 + 2 = 4 groups, while rounding their sum of 10 would
    // give 3.
    for (const MeshletRecord& meshlet : impl.meshletRecords)
        groups += uint32_t((meshlet.stripRefs.size() + 3) / 4);
    EXPECT_EQ(record.stripReferenceGroups, groups);

    const std::vector<uint32_t> types = ToVector(record.componentTypesBegin, record.componentTypesEnd);
    // One entry per component, not per attribute, so position fills three places. Both custom
    // attributes show the same type 7 and can be told apart only by name.
    EXPECT_EQ(types, (std::vector<uint32_t> { 0, 0, 0, 1, 1, 1, 3, 3, 7, 7, 7 }));
    const std::vector<uint32_t> dataTypes = ToVector(record.componentDataTypesBegin, record.componentDataTypesEnd);
    EXPECT_EQ(dataTypes, (std::vector<uint32_t> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1 }));
    std::vector<std::string> names;
    // The record holds pointers to C strings; copying them into std::string makes the comparison
    // below one of text and not of addresses.
    for (const char* const* name = record.componentNamesBegin; name != record.componentNamesEnd; ++name)
        names.emplace_back(*name);
    EXPECT_EQ(names,
        (std::vector<std::string> { "position", "position", "position", "normal", "normal", "normal", "texcoord",
            "texcoord", "weight", "ids", "ids" }));
    ASSERT_EQ(record.componentStatsEnd - record.componentStatsBegin, 11);
    // int32 statistics hold the bits of the minimum and maximum.
    int32_t low = 0;
    // Component 9 is the first one of ids. Its min field is declared for another type, so the bits
    // are copied over as they are; a conversion would change the value. The smallest id is that of
    // vertex 0, 0 - 20 = -20.
    std::memcpy(&low, &record.componentStatsBegin[9].min, sizeof(low));
    EXPECT_EQ(low, -20);

    // Part ids ascend: the material of the second half comes last.
    const std::vector<uint32_t> parts = ToVector(record.meshletPartIdsBegin, record.meshletPartIdsEnd);
    // There is one part id per meshlet, and with none at all front and back below would be
    // undefined.
    ASSERT_EQ(parts.size(), record.meshletCount);
    EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end()));
    EXPECT_EQ(parts.front(), 0u);
    EXPECT_EQ(parts.back(), 1u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(record.boundsMin[k], 0.0f, 0.01f);
        EXPECT_NEAR(record.boundsMax[k], 6.0f, 0.01f);
    }

    // Decoded through the record alone: int32 values exact.
    const DecodedRecord decoded = DecodeRecord(record, settings.predictFromPreviousVertex);
    // The values of both ids components are pooled in one set, decoded and given alike.
    std::multiset<int32_t> decodedIds, givenIds(ids.begin(), ids.end());
    for (uint32_t v = 0; v < record.vertexCount; ++v)
        decodedIds.insert({ int32_t(decoded.components[9][v]), int32_t(decoded.components[10][v]) });
    // Looks only for presence, not for equal counts: a vertex shared between meshlets is decoded
    // once in each, so an id can come up more often than it was given.
    for (const int32_t id : givenIds)
        EXPECT_GT(decodedIds.count(id), 0u) << id;
}

TEST(SingleMeshCompression, RealMeshesRoundTripWithinTheQuantisationStep)
{
    // The grids of the other tests are regular; these files bring irregular connectivity to the
    // same path. SCOPED_TRACE names the file in a failure message.
    for (const char* file : { "spider.obj", "WusonOBJ.obj", "cgal-ChineseDragon-10kv.off" }) {
        SCOPED_TRACE(file);
        const HostMesh mesh = FileMesh(file);
        // A file that did not load would leave an empty mesh, and the checks below would say
        // nothing about it.
        ASSERT_FALSE(mesh.indices.empty());

        // Unwelded: the caller's triangles and vertices, exactly.
        CompressionSettings settings;
        settings.optimizeMesh = false;
        const Compressed plain = Compress(mesh, settings);
        ASSERT_EQ(plain.outcome.code, ResultCode::Success) << plain.outcome.message;
        EXPECT_EQ(plain.mesh->triangleCount, mesh.TriangleCount());
        ExpectExactRoundTrip(mesh, *plain.mesh, settings.predictFromPreviousVertex);

        // Its meshlets carried to the mesh moved and scaled, and its topology alone back
        // to the mesh itself: both fit.
        HostMesh moved = mesh;
        // Only the positions change, by value * 1.25 + 3, so 4 becomes 8. The indices stay, which
        // is why the partition and topology of the unmoved mesh still fit.
        for (float& value : moved.attributes[0].floats)
            value = value * 1.25f + 3.0f;
        const PartitionPtr partition = PartitionOf(*plain.mesh);
        const Compressed reused = Compress(moved, settings, partition.get(), plain.mesh.get());
        ASSERT_EQ(reused.outcome.code, ResultCode::Success) << reused.outcome.message;
        // A mesh made with a given partition keeps none of its own, so the mesh that supplied it
        // is passed along to tell which triangle is which.
        ExpectExactRoundTrip(moved, *reused.mesh, settings.predictFromPreviousVertex, plain.mesh.get());
        const Compressed cut = Compress(mesh, settings, nullptr, plain.mesh.get());
        EXPECT_EQ(cut.outcome.code, ResultCode::Success) << cut.outcome.message;

        // Welded: vertices equal in every attribute merge, triangles that then repeat a
        // vertex go; every decoded position lies within the step of a given one.
        settings.optimizeMesh = true;
        const Compressed welded = Compress(mesh, settings);
        ASSERT_EQ(welded.outcome.code, ResultCode::Success) << welded.outcome.message;
        // Rebuilds the expected welding independently of the library. The key joins the values of
        // all attributes of a vertex, so two vertices at one position with different normals stay
        // separate.
        std::map<std::vector<float>, uint32_t> vertexIds;
        std::vector<uint32_t> idOf(mesh.attributes[0].floats.size() / 3);
        for (uint32_t v = 0; v < idOf.size(); ++v) {
            std::vector<float> key;
            for (const HostMesh::Attribute& attribute : mesh.attributes)
                key.insert(key.end(), attribute.floats.begin() + v * attribute.components,
                    attribute.floats.begin() + (v + 1) * attribute.components);
            // emplace leaves an existing entry alone and returns it, so equal vertices share the
            // id of the first. Vertices A, B, A get the ids 0, 1, 0.
            idOf[v] = vertexIds.emplace(key, uint32_t(vertexIds.size())).first->second;
        }
        uint32_t kept = 0;
        for (size_t t = 0; t < mesh.TriangleCount(); ++t) {
            const uint32_t a = idOf[mesh.indices[t * 3]], b = idOf[mesh.indices[t * 3 + 1]],
                           c = idOf[mesh.indices[t * 3 + 2]];
            // A triangle whose corners got the ids 0, 1, 0 has collapsed and is not counted; the
            // library must have dropped the same ones for the totals to agree.
            kept += (a != b && b != c && a != c) ? 1 : 0;
        }
        EXPECT_EQ(welded.mesh->triangleCount, kept);
        const DecodedRecord decoded = DecodeRecord(*welded.mesh, settings.predictFromPreviousVertex);
        // The three position components can have different tolerances. The largest one sizes the
        // lookup cells, so that a cell is wide enough along every axis.
        float tolerance = 0.0f;
        for (int k = 0; k < 3; ++k)
            tolerance = std::max(tolerance, Tolerance(welded.mesh->componentStatsBegin[k]));
        // A cell is wider than the largest tolerance, so a given position that is close enough
        // lies in the same cell or a direct neighbour. That is why 27 cells suffice, instead of
        // comparing every decoded vertex with every given one.
        const float cell = 2.0f * tolerance;
        std::unordered_map<uint64_t, std::vector<uint32_t>> grid;
        // floor and not a plain cast, which rounds towards zero: -0.5 and 0.5 would then share
        // cell 0, and that cell would be twice as wide as the others.
        const auto cellOf = [&](float x) { return int64_t(std::floor(x / cell)); };
        // Packs three cell numbers of 21 bits each into one 64-bit key; the masks turn -1 into
        // 0x1FFFFF. Cells 2^21 apart share a key, which costs only extra candidates, as the
        // distance test below uses the real positions.
        const auto key = [](int64_t x, int64_t y, int64_t z) {
            return uint64_t(x & 0x1FFFFF) | (uint64_t(y & 0x1FFFFF) << 21) | (uint64_t(z & 0x1FFFFF) << 42);
        };
        const std::vector<float>& positions = mesh.attributes[0].floats;
        for (uint32_t v = 0; v < idOf.size(); ++v)
            grid[key(cellOf(positions[v * 3]), cellOf(positions[v * 3 + 1]), cellOf(positions[v * 3 + 2]))].push_back(
                v);
        // Counts the vertices without a match and checks the count once at the end, so a failure
        // gives one number instead of a message per vertex.
        uint32_t far = 0;
        for (uint32_t v = 0; v < welded.mesh->vertexCount; ++v) {
            const float p[3] = { AsFloat(decoded.components[0][v]), AsFloat(decoded.components[1][v]),
                AsFloat(decoded.components[2][v]) };
            bool found = false;
            // Each loop also stops on found, so the first cell with a match ends the search in all
            // three directions.
            for (int dx = -1; dx <= 1 && !found; ++dx)
                for (int dy = -1; dy <= 1 && !found; ++dy)
                    for (int dz = -1; dz <= 1 && !found; ++dz) {
                        const auto it = grid.find(key(cellOf(p[0]) + dx, cellOf(p[1]) + dy, cellOf(p[2]) + dz));
                        if (it == grid.end())
                            continue;
                        for (const uint32_t candidate : it->second) {
                            // Each axis is held to its own tolerance, which can be tighter than
                            // the one the cells were sized by, so sharing a cell is not enough to
                            // match.
                            bool near = true;
                            for (int k = 0; k < 3; ++k)
                                near = near
                                    && std::fabs(p[k] - positions[candidate * 3 + k])
                                        <= Tolerance(welded.mesh->componentStatsBegin[k]);
                            found = found || near;
                        }
                    }
            far += found ? 0 : 1;
        }
        EXPECT_EQ(far, 0u);
    }
}

// The partition of a mesh carried to a mesh of the same topology with other values: the
// meshlets keep their triangles, part ids and counts; with the topology as well the
// strips are the same too, and the mesh still decodes to its own values.
TEST(SingleMeshCompression, ReusedPartitionGivesTheSameMeshlets)
{
    const CompressionSettings settings = SmallMeshlets(false);
    const HostMesh first = GridMesh({ .size = 10, .secondMaterialRow = 6 });
    // The same size and material rows give the same triangles and parts; lift is the only option
    // that differs.
    const HostMesh second = GridMesh({ .size = 10, .secondMaterialRow = 6, .lift = 0.3f });
    const Compressed anchor = Compress(first, settings);
    ASSERT_EQ(anchor.outcome.code, ResultCode::Success) << anchor.outcome.message;
    const PartitionPtr partition = PartitionOf(*anchor.mesh);
    ASSERT_TRUE(partition);

    // Sums up a mesh as its part ids followed by a triangle count and a vertex count per meshlet,
    // so that two meshes can be compared in one step without looking at their values.
    const auto meshletShape = [](const CompressedMesh& mesh) {
        std::vector<uint32_t> shape = ToVector(mesh.meshletPartIdsBegin, mesh.meshletPartIdsEnd);
        // Sizes come from the distance to the start of the next meshlet, and the last meshlet is
        // closed by the total of the mesh.
        for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
            const uint32_t nextTriangle
                = m + 1 < mesh.meshletCount ? mesh.meshletFirstTriangleBegin[m + 1] : mesh.triangleCount;
            const uint32_t nextValue = m + 1 < mesh.meshletCount ? mesh.meshletFirstValueBegin[m + 1] : mesh.valueCount;
            shape.push_back(nextTriangle - mesh.meshletFirstTriangleBegin[m]);
            // Offsets count values, so the difference is divided by the components per vertex:
            // with 8 components, starts at 0 and 176 mean 22 vertices.
            shape.push_back((nextValue - mesh.meshletFirstValueBegin[m]) / mesh.componentCount);
        }
        return shape;
    };

    const Compressed partitioned = Compress(second, settings, partition.get());
    ASSERT_EQ(partitioned.outcome.code, ResultCode::Success) << partitioned.outcome.message;
    EXPECT_EQ(meshletShape(*partitioned.mesh), meshletShape(*anchor.mesh));
    // A mesh made with a given partition keeps none to pass on.
    EXPECT_TRUE(Impl(*partitioned.mesh).partition.empty());

    const Compressed reused = Compress(second, settings, partition.get(), anchor.mesh.get());
    ASSERT_EQ(reused.outcome.code, ResultCode::Success) << reused.outcome.message;
    EXPECT_EQ(meshletShape(*reused.mesh), meshletShape(*anchor.mesh));
    // With the topology given, the strips are taken over and not built anew, so the whole stream
    // must match word for word. The call with only the partition is not held to this.
    EXPECT_EQ(ToVector(reused.mesh->topologyStreamBegin, reused.mesh->topologyStreamEnd),
        ToVector(anchor.mesh->topologyStreamBegin, anchor.mesh->topologyStreamEnd));
    // Its meshlets are the anchor's: the anchor's partition and records number them.
    ExpectExactRoundTrip(second, *reused.mesh, settings.predictFromPreviousVertex, anchor.mesh.get());

    // The partition handle is the library's own copy: it outlives the mesh it came from.
    PartitionPtr copy;
    {
        // Lives only inside this block. The partition is used after the mesh is released, so a
        // handle that merely pointed into the mesh would be left dangling.
        const Compressed again = Compress(first, settings);
        copy = PartitionOf(*again.mesh);
    }
    const Compressed afterRelease = Compress(second, settings, copy.get());
    EXPECT_EQ(afterRelease.outcome.code, ResultCode::Success) << afterRelease.outcome.message;
}

// Meshlets whose triangles repeat a vertex get a vertex of their own per repeated corner
// when their strips cannot start otherwise; their partition and topology still fit the mesh
// they came from.
TEST(SingleMeshCompression, ReuseFitsMeshletsWithRepeatedCorners)
{
    // Without normals and texture coordinates only positions have to be extended for the extra
    // vertices; any other attribute would end up short of values.
    HostMesh mesh = GridMesh({ .size = 4, .normal = false, .texcoord = false });
    // The number of vertices in the grid, 5 * 5 = 25, and so the index of the first one added
    // below.
    const uint32_t base = uint32_t(mesh.attributes[0].floats.size() / 3);
    for (uint32_t i = 0; i < 12; ++i) {
        mesh.attributes[0].floats.insert(mesh.attributes[0].floats.end(), { 10.0f + float(i), 0.0f, 1.0f });
        const uint32_t v = base + i;
        // (v, v, v), (v, v, w) and (v, w, w): corners that repeat in every position.
        const uint32_t w = base + (i + 1) % 12;
        // The third kind joins each vertex to the next, and the remainder above wraps the last one
        // round: for i = 11, w is base again and stays within the 12 added vertices.
        const Triangle triangle = i % 3 == 0 ? Triangle { v, v, v }
            : i % 3 == 1                     ? Triangle { v, v, w }
                                             : Triangle { v, w, w };
        mesh.indices.insert(mesh.indices.end(), triangle.begin(), triangle.end());
        // Each added triangle needs a material id, as the two counts must agree.
        mesh.materialIds.push_back(1);
    }
    // Welding has to be off, since it removes triangles that repeat a vertex and would take out
    // the very ones this test is about.
    CompressionSettings settings = SmallMeshlets(false);
    const Compressed anchor = Compress(mesh, settings);
    ASSERT_EQ(anchor.outcome.code, ResultCode::Success) << anchor.outcome.message;
    bool split = false;
    const CompressedMeshImpl& impl = Impl(*anchor.mesh);
    // A record that counts another number of vertices than its triangles have distinct ones shows
    // that corners were split.
    for (size_t m = 0; m < impl.partition.size(); ++m)
        split = split || DistinctVertices(mesh, impl.partition[m]) != impl.meshletRecords[m].vertexCount;
    // Makes sure the mesh really brings about the split; without it the reuse below would pass
    // while testing nothing new.
    EXPECT_TRUE(split);
    ExpectExactRoundTrip(mesh, *anchor.mesh, settings.predictFromPreviousVertex);

    const PartitionPtr partition = PartitionOf(*anchor.mesh);
    // The fit check has to allow for the split corners: comparing the records with distinct
    // vertices alone would refuse the mesh they were made from.
    const Compressed reused = Compress(mesh, settings, partition.get(), anchor.mesh.get());
    EXPECT_EQ(reused.outcome.code, ResultCode::Success) << reused.outcome.message;
    const Compressed cut = Compress(mesh, settings, nullptr, anchor.mesh.get());
    EXPECT_EQ(cut.outcome.code, ResultCode::Success) << cut.outcome.message;
}

TEST(SingleMeshCompression, ParallelCallsShareOnePartitionAndTopology)
{
    const CompressionSettings settings = SmallMeshlets(false);
    const HostMesh first = GridMesh({ .size = 12 });
    const HostMesh second = GridMesh({ .size = 12, .lift = 0.5f });
    const Compressed anchor = Compress(first, settings);
    ASSERT_EQ(anchor.outcome.code, ResultCode::Success) << anchor.outcome.message;
    const PartitionPtr partition = PartitionOf(*anchor.mesh);
    // Compressed on this thread alone before the others start, as the result each of them must
    // reproduce.
    const Compressed expected = Compress(second, settings, partition.get(), anchor.mesh.get());
    ASSERT_EQ(expected.outcome.code, ResultCode::Success) << expected.outcome.message;
    const std::vector<uint32_t> expectedDescriptors
        = ToVector(expected.mesh->meshletDescriptorsBegin, expected.mesh->meshletDescriptorsEnd);

    // Sized before the threads start and never resized after. Each thread writes its own element,
    // so no lock is needed.
    std::vector<std::vector<uint32_t>> descriptors(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < descriptors.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. The rest is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                const Compressed result = Compress(second, settings, partition.get(), anchor.mesh.get());
                // Later rounds overwrite earlier ones. A thread whose calls all fail leaves its
                // list empty, which the comparison at the end reports.
                if (result.mesh)
                    descriptors[i] = ToVector(result.mesh->meshletDescriptorsBegin, result.mesh->meshletDescriptorsEnd);
            }
        });
    }
    // All threads must have finished before their results are read and before the partition and
    // the anchor mesh go out of scope.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::vector<uint32_t>& words : descriptors)
        EXPECT_EQ(words, expectedDescriptors);
}

} // namespace
