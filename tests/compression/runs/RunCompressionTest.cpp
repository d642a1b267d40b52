// Runs through the whole compressor: a follower equal to its anchor shares the anchor's
// mesh, one moved vertex costs only the meshlets that use it and the sequence reader gives
// the follower back, and long sequences of runs, repeats and frames without geometry come
// out byte for byte the same on one worker and on eight.
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletDescriptor.h"
#include "file/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace OrvaloQRVTest;
using Orvalo::QRV::Decompression::DecodedFrame;
using Orvalo::QRV::Decompression::SequenceReader;

constexpr uint32_t kNotStored = 0xFFFFFFFFu;
constexpr uint32_t kCells = 16;
constexpr uint32_t kSide = kCells + 1;
// An interior vertex of the grid, x = 5, y = 9.
constexpr uint32_t kMovedVertex = 9 * kSide + 5;

class RunCompressionThreads : public WatchedTest { };

CompressionSettings Dedup(bool partialMeshletDedup)
{
    CompressionSettings settings;
    settings.partialMeshletDedup = partialMeshletDedup;
    return settings;
}

TestFrame Renumbered(TestFrame frame, int32_t frameNumber)
{
    frame.frameNumber = frameNumber;
    return frame;
}

float Bits(uint32_t value)
{
    float result;
    std::memcpy(&result, &value, sizeof(result));
    return result;
}

// Per meshlet of the mesh, the positions of its vertices as decoded.
std::vector<std::vector<std::array<float, 3>>> MeshletPositions(const OrvaloMesh& mesh)
{
    std::vector<std::vector<uint32_t>> components(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount));
    std::vector<ComponentOutput> outputs;
    for (std::vector<uint32_t>& values : components)
        outputs.push_back({ values.data(), 1 });
    std::string message;
    EXPECT_EQ(DecodeMesh(mesh, nullptr, {}, {}, nullptr, outputs, -1, message), ResultCode::Success) << message;
    std::vector<std::vector<std::array<float, 3>>> meshlets(mesh.meshletCount);
    uint32_t vertex = 0;
    for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
        const uint32_t count = MeshletDescriptorVertexCount(&mesh.meshletDescriptors[size_t(m) * 3]);
        for (uint32_t k = 0; k < count; ++k, ++vertex)
            meshlets[m].push_back(
                { Bits(components[0][vertex]), Bits(components[1][vertex]), Bits(components[2][vertex]) });
    }
    return meshlets;
}

std::array<float, 3> Position(const TestFrame& frame, uint32_t vertex)
{
    const std::vector<float>& values = frame.attributes[0].values;
    return { values[vertex * 3], values[vertex * 3 + 1], values[vertex * 3 + 2] };
}

// Half a step of the position grids of the mesh, per axis, with room for rounding.
std::array<float, 3> HalfSteps(const OrvaloMesh& mesh)
{
    std::array<float, 3> half {};
    for (size_t c = 0; c < 3; ++c) {
        const ComponentStats& stats = mesh.componentStats[c];
        half[c] = 0.5f * 1.001f * (stats.max - stats.min) / float((uint64_t(1) << uint32_t(stats.bits)) - 1) + 1e-6f;
    }
    return half;
}

bool Near(const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& tolerance)
{
    for (size_t c = 0; c < 3; ++c) {
        if (!(std::fabs(a[c] - b[c]) <= tolerance[c]))
            return false;
    }
    return true;
}

TEST_F(RunCompressionThreads, UnchangedFollowerSharesTheAnchorMesh)
{
    for (const bool dedup : { true, false }) {
        SCOPED_TRACE(dedup);
        TestCompressor compressor(4, Dedup(dedup));
        const TestFrame anchor = GridFrame(0, 6);
        for (int32_t n = 0; n < 3; ++n) {
            TestFrame frame = Renumbered(anchor, n);
            ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
        }
        ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
        const InMemorySequence& sequence = compressor.Engine().inMemorySequence;
        ASSERT_EQ(sequence.frames.size(), 3u);
        EXPECT_EQ(sequence.meshSourceIndices, std::vector<int32_t>({ 0, 0, 0 }));
        EXPECT_TRUE(sequence.sharedTopology);
        for (size_t i = 1; i < 3; ++i) {
            const EncodedFrame& frame = sequence.frames[i];
            // With partialMeshletDedup the very object; without it a mesh of its own on the
            // anchor's topology.
            EXPECT_EQ(frame.mesh == sequence.frames[0].mesh, dedup);
            EXPECT_EQ(frame.mesh->meshletCount, sequence.frames[0].mesh->meshletCount);
            EXPECT_EQ(frame.dynamicMesh, nullptr);
            EXPECT_TRUE(frame.dynamicMeshletMask.empty());
            EXPECT_TRUE(frame.dynamicComponentMapping.empty());
        }
    }
}

TEST_F(RunCompressionThreads, OneMovedVertexCostsTheMeshletsThatUseIt)
{
    TempDirectory directory;
    const std::string path = directory.File("moved.qrvm");
    const TestFrame anchor = GridFrame(0, kCells);
    TestFrame follower = Renumbered(anchor, 1);
    follower.attributes[0].values[kMovedVertex * 3 + 2] += 0.05f;
    TestCompressor compressor(4, Dedup(true));
    TestFrame first = anchor;
    ASSERT_EQ(compressor.Add(first).code, ResultCode::Success);
    ASSERT_EQ(compressor.Add(follower).code, ResultCode::Success);
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    ASSERT_EQ(compressor.WriteFile(path).code, ResultCode::Success);

    const InMemorySequence& sequence = compressor.Engine().inMemorySequence;
    const OrvaloMesh& mesh = *sequence.frames[0].mesh;
    const EncodedFrame& frame = sequence.frames[1];
    EXPECT_EQ(sequence.meshSourceIndices, std::vector<int32_t>({ 0, 0 }));
    ASSERT_EQ(frame.mesh, sequence.frames[0].mesh);
    ASSERT_NE(frame.dynamicMesh, nullptr);
    // POSITION only: the normal's octahedral pair and the texture coordinate stay.
    EXPECT_EQ(frame.dynamicComponentMapping,
        std::vector<uint32_t>({ 0, 1, 2, kNotStored, kNotStored, kNotStored, kNotStored }));

    // The meshlets whose decoded vertices hold the moved vertex's old position.
    const std::array<float, 3> tolerance = HalfSteps(mesh);
    const std::array<float, 3> old = Position(anchor, kMovedVertex);
    std::vector<uint32_t> expected;
    const auto meshlets = MeshletPositions(mesh);
    for (uint32_t m = 0; m < meshlets.size(); ++m) {
        for (const auto& position : meshlets[m]) {
            if (Near(position, old, tolerance)) {
                expected.push_back(m);
                break;
            }
        }
    }
    ASSERT_FALSE(expected.empty());
    ASSERT_LT(expected.size(), mesh.meshletCount);
    std::vector<uint32_t> stored;
    ASSERT_EQ(frame.dynamicMeshletMask.size(), (mesh.meshletCount + 31) / 32);
    for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
        if ((frame.dynamicMeshletMask[m / 32] >> (m % 32)) & 1u)
            stored.push_back(m);
    }
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(frame.dynamicMesh->meshletCount, expected.size());

    // The sequence reader gives both frames back: every decoded vertex within half a grid
    // step of the frame's vertex at its grid place.
    SequenceReader* reader = nullptr;
    Error* error = nullptr;
    ASSERT_EQ(Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, &error), ResultCode::Success)
        << (error != nullptr ? error->GetMessage() : "");
    for (const TestFrame* input : { &anchor, static_cast<const TestFrame*>(&follower) }) {
        SCOPED_TRACE(input->frameNumber);
        DecodedFrame* decoded = nullptr;
        ASSERT_EQ(reader->DecodeFrame(input->frameNumber, nullptr, &decoded, &error), ResultCode::Success)
            << (error != nullptr ? error->GetMessage() : "");
        ASSERT_EQ(decoded->vertexCount, mesh.vertexCount);
        ASSERT_EQ(decoded->attributesBegin[0].type, uint32_t(ORVALO_QRV_ATTRIBUTE_POSITION));
        const float* positions = decoded->attributesBegin[0].dataBegin;
        bool movedSeen = false;
        for (uint32_t v = 0; v < decoded->vertexCount; ++v) {
            const std::array<float, 3> position = { positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2] };
            const uint32_t x = uint32_t(std::lround(position[0] * float(kCells)));
            const uint32_t y = uint32_t(std::lround(position[1] * float(kCells)));
            ASSERT_LT(x, kSide);
            ASSERT_LT(y, kSide);
            const uint32_t source = y * kSide + x;
            ASSERT_TRUE(Near(position, Position(*input, source), tolerance))
                << "vertex " << v << " at grid place " << source;
            movedSeen |= source == kMovedVertex;
        }
        EXPECT_TRUE(movedSeen);
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(decoded);
    }
    reader->Release();
}

// Frame i of a long sequence: runs of waving grids of two sizes, followers equal to their
// anchor or with a few vertices moved, frames without geometry, and frames that repeat an
// earlier frame's mesh.
TestFrame LongSequenceFrame(int32_t i)
{
    if (i % 23 == 11)
        return EmptyFrame(i);
    if (i % 13 == 7) {
        TestFrame repeat = EmptyFrame(i);
        repeat.repeatsMeshOfFrame = i - 3;
        return repeat;
    }
    const int32_t runStart = i - i % 17;
    const uint32_t cells = (i / 17) % 2 == 0 ? 8 : 7;
    TestFrame frame = Renumbered(GridFrame(runStart, cells), i);
    if (i % 4 != 1) {
        std::vector<float>& positions = frame.attributes[0].values;
        for (size_t v = size_t(i) % 29; v < positions.size() / 3; v += 29)
            positions[v * 3 + 2] += 0.01f * float(i % 5 + 1);
    }
    return frame;
}

std::vector<uint8_t> CompressLongSequence(uint32_t threads, bool streamed, const std::string& path)
{
    TestCompressor compressor(threads, Dedup(true));
    if (compressor.impl == nullptr || (streamed && compressor.SetOutputFile(path).code != ResultCode::Success))
        return {};
    for (int32_t i = 0; i < 200; ++i) {
        TestFrame frame = LongSequenceFrame(i);
        const Outcome added = compressor.Add(frame);
        EXPECT_EQ(added.code, ResultCode::Success) << i << ": " << added.message;
    }
    const Outcome finished = compressor.Finish();
    EXPECT_EQ(finished.code, ResultCode::Success) << finished.message;
    if (!streamed) {
        const InMemorySequence& sequence = compressor.Engine().inMemorySequence;
        // Some followers are stored as changed meshlets over their anchor's mesh.
        EXPECT_TRUE(std::any_of(sequence.frames.begin(), sequence.frames.end(), FrameHasMeshData));
        EXPECT_EQ(compressor.WriteFile(path).code, ResultCode::Success);
    }
    return WithoutFileIdentity(ReadFileBytes(path));
}

// Streamed and in-memory files differ where a repeat names a dynamic frame (the writer gives
// a streamed repeat the repeated frame's sections; a kept sequence writes its repeats
// resolved), so each is compared with one worker's output of its own kind.
TEST_F(RunCompressionThreads, ParallelOutputEqualsOneWorkersByteForByte)
{
    TempDirectory directory;
    for (const bool streamed : { true, false }) {
        SCOPED_TRACE(streamed ? "streamed" : "in memory");
        const std::vector<uint8_t> reference = CompressLongSequence(1, streamed, directory.File("one.qrvm"));
        ASSERT_GT(reference.size(), 1000u);
        for (int round = 0; round < (streamed ? 2 : 1); ++round) {
            const std::string path = directory.File(("eight-" + std::to_string(round) + ".qrvm").c_str());
            EXPECT_TRUE(CompressLongSequence(8, streamed, path) == reference) << "round " << round;
        }
    }
}

} // namespace
