// Runs of shared topology: the topology comparison and the weld check on their own, then
// through the compressor: which frames continue a run, the Info line of a weld that no
// longer holds, what a follower's job carries, and the release of a run's data.
#include "compression/runs/RunContinuation.h"
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "compression/engine/FrameJob.h"
#include "compression/engine/Run.h"
#include "compression/preparation/FrameVertexWeld.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <string>

namespace {

using namespace OrvaloQRVTest;

// Four vertices, two triangles; POSITION and an int32 custom attribute; parts, part masks,
// source vertex ids and piece ids all given.
RawFrame SmallRawFrame()
{
    RawFrame frame;
    frame.triangles = { { 0, 1, 2 }, { 2, 1, 3 } };
    AttributeDesc position {};
    position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
    position.components = 3;
    AttributeDesc custom {};
    custom.type = ORVALO_QRV_ATTRIBUTE_CUSTOM;
    custom.components = 1;
    custom.dataType = ORVALO_QRV_DATA_INT32;
    frame.attributes = { position, custom };
    frame.attributeData = { { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0 }, { 0, 0, 0, 0 } };
    frame.triangleParts = { 0, 1 };
    frame.partAttributeMasks = { ~uint64_t(0), 1 };
    frame.sourceVertexIds = { 10, 11, 12, 13 };
    frame.pieceIds = { 5, 6 };
    RepointAttributeData(frame);
    return frame;
}

TEST(RunContinuation, SameTopologyNeedsEveryListEqual)
{
    const RawFrame anchor = SmallRawFrame();
    const struct {
        const char* name;
        std::function<void(RawFrame&)> change;
        bool same;
    } cases[] = {
        { "positions moved", [](RawFrame& f) { f.attributeData[0][2] = 7.0f; }, true },
        { "custom values changed", [](RawFrame& f) { f.attributeData[1][3] = 1.0f; }, true },
        { "a triangle more",
            [](RawFrame& f) {
                f.triangles.push_back({ 0, 2, 3 });
            },
            false },
        { "a vertex more",
            [](RawFrame& f) {
                f.attributeData[0].insert(f.attributeData[0].end(), { 2, 2, 0 });
                f.attributeData[1].push_back(0.0f);
            },
            false },
        { "an attribute fewer",
            [](RawFrame& f) {
                f.attributes.pop_back();
                f.attributeData.pop_back();
            },
            false },
        { "another attribute type", [](RawFrame& f) { f.attributes[1].type = 10; }, false },
        { "other components",
            [](RawFrame& f) {
                f.attributes[0].components = 2;
                f.attributeData[0].resize(8);
                f.attributeData[1].resize(8);
            },
            false },
        { "one index differs",
            [](RawFrame& f) {
                f.triangles[1] = { 2, 3, 1 };
            },
            false },
        { "a material change", [](RawFrame& f) { f.triangleParts[1] = 0; }, false },
        { "part masks differ", [](RawFrame& f) { f.partAttributeMasks[1] = 3; }, false },
        { "part masks longer", [](RawFrame& f) { f.partAttributeMasks.push_back(1); }, false },
        { "source vertex ids differ", [](RawFrame& f) { f.sourceVertexIds[3] = 99; }, false },
        { "source vertex ids absent", [](RawFrame& f) { f.sourceVertexIds.clear(); }, false },
        { "piece ids differ", [](RawFrame& f) { f.pieceIds[0] = 6; }, false },
        { "piece ids absent", [](RawFrame& f) { f.pieceIds.clear(); }, false },
    };
    EXPECT_TRUE(SameTopology(anchor, anchor));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawFrame frame = anchor;
        c.change(frame);
        RepointAttributeData(frame);
        EXPECT_EQ(SameTopology(anchor, frame), c.same);
        EXPECT_EQ(SameTopology(frame, anchor), c.same);
    }
}

TEST(RunContinuation, WeldMustStillHoldBitwise)
{
    // Vertices 1 and 4 are equal in the anchor and welded; so are 2 and 5.
    RawFrame anchor;
    anchor.triangles = { { 0, 1, 2 }, { 4, 3, 5 } };
    AttributeDesc position {};
    position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
    position.components = 3;
    AttributeDesc normal {};
    normal.type = ORVALO_QRV_ATTRIBUTE_NORMAL;
    normal.components = 3;
    anchor.attributes = { position, normal };
    anchor.attributeData = { { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0 },
        { 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1 } };
    RepointAttributeData(anchor);
    const VertexRemap remap = GenerateVertexRemap(anchor, nullptr);
    ASSERT_TRUE(remap.valid);
    ASSERT_EQ(remap.uniqueCount, 4u);
    EXPECT_TRUE(MatchesAnchorWeld(anchor, remap));

    const auto changed = [&](std::function<void(RawFrame&)> change) {
        RawFrame frame = anchor;
        change(frame);
        RepointAttributeData(frame);
        return MatchesAnchorWeld(frame, remap);
    };
    // Every vertex moves, welded pairs alike: the weld holds.
    EXPECT_TRUE(changed([](RawFrame& f) {
        for (float& value : f.attributeData[0])
            value = value * 2.0f + 0.5f;
    }));
    // Vertices the anchor did not weld may become equal.
    EXPECT_TRUE(changed([](RawFrame& f) { f.attributeData[0][9] = 1.0f; }));
    // A welded pair whose normals part.
    EXPECT_FALSE(changed([](RawFrame& f) { f.attributeData[1][3 * 4 + 0] = 0.5f; }));
    // 0.0 and -0.0 compare equal as floats but not as bits.
    EXPECT_FALSE(changed([](RawFrame& f) { f.attributeData[1][3 * 5 + 0] = -0.0f; }));
    // Another vertex count.
    EXPECT_FALSE(changed([](RawFrame& f) {
        f.attributeData[0].insert(f.attributeData[0].end(), { 3, 3, 3 });
        f.attributeData[1].insert(f.attributeData[1].end(), { 0, 0, 1 });
    }));
}

class RunThreads : public WatchedTest { };

// The sequence index whose mesh each frame of a finished in-memory sequence uses: a
// follower names its anchor.
std::vector<int32_t> MeshSources(std::vector<TestFrame>& frames, const CompressionSettings& settings = {},
    std::vector<std::string>* frameLog = nullptr)
{
    TestCompressor compressor(4, settings);
    for (TestFrame& frame : frames) {
        const Outcome added = compressor.Add(frame);
        EXPECT_EQ(added.code, ResultCode::Success) << added.message;
    }
    const Outcome finished = compressor.Finish();
    EXPECT_EQ(finished.code, ResultCode::Success) << finished.message;
    if (frameLog != nullptr) {
        for (const LogLine& line : compressor.log.lines) {
            if (line.text.rfind("Frame ", 0) == 0)
                frameLog->push_back((line.severity == LogSeverity::Info ? "info: " : "warning: ") + line.text);
        }
    }
    return compressor.Engine().inMemorySequence.meshSourceIndices;
}

TEST_F(RunThreads, WhichFramesContinueTheRun)
{
    const auto withIds = [](TestFrame frame, uint32_t idOffset, uint32_t pieceOffset) {
        for (uint32_t v = 0; v < frame.attributes[0].values.size() / 3; ++v)
            frame.sourceVertexIds.push_back(v + idOffset);
        for (uint32_t t = 0; t < frame.indices.size() / 3; ++t)
            frame.pieceIds.push_back(t / 4 + pieceOffset);
        return frame;
    };
    const struct {
        const char* name;
        std::function<TestFrame(int32_t)> frame; // by position in the sequence
        std::vector<int32_t> sources;
    } cases[] = {
        // The grid waves from frame to frame: positions move, the topology stays.
        { "moving positions", [](int32_t n) { return GridFrame(n, 4); }, { 0, 0, 0, 0 } },
        { "a material change on one triangle",
            [](int32_t n) {
                TestFrame frame = GridFrame(n, 4);
                if (n >= 2)
                    frame.materialIds[5] = 1 - frame.materialIds[5];
                return frame;
            },
            { 0, 0, 2, 2 } },
        { "other source vertex ids", [&](int32_t n) { return withIds(GridFrame(n, 4), n >= 1 ? 0 : 1, 0); },
            { 0, 1, 1, 1 } },
        { "other piece ids",
            [&](int32_t n) {
                TestFrame frame = withIds(GridFrame(n, 4), 0, 0);
                if (n == 3)
                    frame.pieceIds[0] = 77;
                return frame;
            },
            { 0, 0, 0, 3 } },
        { "a frame without geometry between equal frames",
            [](int32_t n) {
                TestFrame frame = n == 1 ? EmptyFrame(n) : GridFrame(0, 4);
                frame.frameNumber = n;
                return frame;
            },
            { 0, 1, 2, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TestFrame> frames;
        for (int32_t n = 0; n < 4; ++n)
            frames.push_back(c.frame(n));
        std::vector<std::string> log;
        EXPECT_EQ(MeshSources(frames, {}, &log), c.sources);
        // None of these differences is announced; the frame without geometry warns.
        const std::vector<std::string> expected = c.sources[1] == 1 && c.sources[2] == 2
            ? std::vector<std::string> { "warning: Frame 1: no geometry." }
            : std::vector<std::string> {};
        EXPECT_EQ(log, expected);
    }
}

// A grid with one vertex per triangle corner: the weld merges the corners again.
TestFrame CornerFrame(int32_t frameNumber)
{
    const TestFrame grid = GridFrame(frameNumber, 3);
    TestFrame frame = grid;
    frame.indices.clear();
    for (size_t a = 0; a < grid.attributes.size(); ++a)
        frame.attributes[a].values.clear();
    for (const uint32_t vertex : grid.indices) {
        frame.indices.push_back(uint32_t(frame.indices.size()));
        for (size_t a = 0; a < grid.attributes.size(); ++a) {
            const uint32_t components = grid.attributes[a].components;
            const auto first = grid.attributes[a].values.begin() + vertex * components;
            frame.attributes[a].values.insert(frame.attributes[a].values.end(), first, first + components);
        }
    }
    return frame;
}

TEST_F(RunThreads, WeldThatNoLongerHoldsStartsARun)
{
    std::vector<TestFrame> frames;
    for (int32_t n = 10; n < 14; ++n)
        frames.push_back(CornerFrame(n));
    // Corner 4 is grid vertex 5, which five more corners share: all six are welded in
    // frame 10. From frame 12 on its normal differs from theirs.
    for (size_t f = 2; f < 4; ++f)
        frames[f].attributes[1].values[3 * 4] = 0.25f;
    std::vector<std::string> log;
    EXPECT_EQ(MeshSources(frames, {}, &log), std::vector<int32_t>({ 0, 0, 2, 2 }));
    EXPECT_EQ(log,
        std::vector<std::string>({ "info: Frame 12: vertices that are welded in frame 10, its run anchor, differ "
                                   "here; the frame starts a new run." }));
}

// A float NaN equals nothing, not even itself: a float attribute holding one in every frame of
// a run is not constant. The same bits in an int32 attribute are compared as bytes, and are.
TEST_F(RunThreads, FloatNaNIsNeverConstantItsBitsAsInt32Are)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto frame = [&](int32_t n) {
        TestFrame f = GridFrame(0, 4); // the same values in every frame
        f.frameNumber = n;
        const size_t vertices = f.attributes[0].values.size() / 3;
        TestAttribute weight(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, std::vector<float>(vertices, 0.5f), "weight");
        weight.values[2] = nan;
        TestAttribute bits(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, {}, "bits");
        bits.dataType = ORVALO_QRV_DATA_INT32;
        bits.intValues.assign(vertices, 7);
        bits.intValues[2] = std::bit_cast<int32_t>(nan);
        f.attributes.push_back(weight);
        f.attributes.push_back(bits);
        return f;
    };
    TestCompressor compressor(2);
    for (int32_t n = 0; n < 3; ++n) {
        TestFrame added = frame(n);
        ASSERT_EQ(compressor.Add(added).code, ResultCode::Success);
    }
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    const GeometrySequenceCompressor& engine = compressor.Engine();
    const auto typeBit = [&](const char* name) {
        for (uint32_t type = 0; type < 64; ++type) {
            const char* registered = engine.attributeRegistry->TypeName(type);
            if (registered != nullptr && std::string(registered) == name)
                return uint64_t(1) << type;
        }
        return uint64_t(0);
    };
    ASSERT_NE(typeBit("weight"), 0u);
    ASSERT_NE(typeBit("bits"), 0u);
    EXPECT_EQ(engine.inMemorySequence.meshSourceIndices, std::vector<int32_t>({ 0, 0, 0 }));
    EXPECT_TRUE(engine.inMemorySequence.sharedTopology);
    EXPECT_EQ(engine.inMemorySequence.constantAttributeMask, uint64_t(0b1011) | typeBit("bits"));
}

// The followers' jobs wait in the queue while their anchor is held at a gate, so what they
// carry can be read there; then the run's data is released by the last job, or by CloseRun,
// whichever finds it due.
TEST_F(RunThreads, FollowerJobsAndTheReleaseOfARun)
{
    CompressionSettings settings;
    settings.partialMeshletDedup = true;
    TestCompressor compressor(8, settings);
    GeometrySequenceCompressor& engine = compressor.Engine();
    Gate gate;
    HoldPreparationAt(engine, gate);
    const auto same = [](int32_t n) {
        TestFrame frame = GridFrame(0, 4);
        frame.frameNumber = n;
        for (uint32_t t = 0; t < frame.indices.size() / 3; ++t)
            frame.pieceIds.push_back(t % 3);
        return frame;
    };
    // Piece change masks are by attribute position: bit 1 is NORMAL, bit 2 TEXCOORD.
    std::vector<TestFrame> frames = { same(0), same(1), same(2), same(3), same(4) };
    frames[1].pieceChanges = { { 0, 0b10 } };
    frames[2].pieceChangesGiven = true; // given, but empty
    frames[3].attributes[0].values[7] += 0.5f; // no piece changes at all
    frames[4].pieceChanges = { { 1, 0b100 } };
    for (TestFrame& frame : frames)
        ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
    gate.AwaitWaiting(1);
    const std::shared_ptr<GeometrySequenceCompressor::Run> run = engine.currentRun;
    ASSERT_NE(run, nullptr);

    constexpr uint64_t kGridTypes = 0b1011; // POSITION, NORMAL, TEXCOORD
    const PieceChangeMap firstChanges = { { 0, 0b10 } };
    {
        std::lock_guard lock(engine.stateMutex);
        EXPECT_EQ(run->pendingFollowers, 4u);
        ASSERT_EQ(engine.jobQueue.size(), 4u);
        for (const std::unique_ptr<FrameJob>& job : engine.jobQueue) {
            SCOPED_TRACE(job->sequenceIndex);
            EXPECT_EQ(job->run, run);
            EXPECT_FALSE(job->isRunAnchor);
            EXPECT_TRUE(job->inMultiFrameRun);
            EXPECT_EQ(job->frameNumber, int32_t(job->sequenceIndex));
            EXPECT_EQ(job->equalAttributeMask, job->sequenceIndex == 3 ? kGridTypes & ~uint64_t(1) : kGridTypes);
            // From the first follower without piece changes on, no follower carries any.
            EXPECT_EQ(job->pieceChanges.has_value(), job->sequenceIndex < 3);
            if (job->pieceChanges) {
                EXPECT_EQ(*job->pieceChanges, firstChanges);
            }
        }
    }
    // Changes are still gathered, by attribute type.
    EXPECT_FALSE(run->usePieceChanges);
    EXPECT_EQ(run->pieceChanges, (PieceChangeMap { { 0, 0b10 }, { 1, 0b1000 } }));
    EXPECT_EQ(engine.constantAttributeMask, kGridTypes & ~uint64_t(1));

    // A new run closes this one before its anchor is encoded: nothing is released yet.
    TestFrame other = GridFrame(5, 3);
    ASSERT_EQ(compressor.Add(other).code, ResultCode::Success);
    {
        std::lock_guard lock(engine.stateMutex);
        EXPECT_TRUE(run->closed);
        EXPECT_FALSE(run->anchorEncoded);
    }
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return compressor.QueuedJobs() == 0; }));
    {
        // The last follower found it due.
        std::lock_guard lock(engine.stateMutex);
        EXPECT_TRUE(run->anchorEncoded);
        EXPECT_EQ(run->pendingFollowers, 0u);
        EXPECT_TRUE(run->anchorFrame.triangles.empty());
        EXPECT_TRUE(run->anchorFrame.attributeData.empty());
        EXPECT_TRUE(run->anchorPieceIds.empty());
        ASSERT_NE(run->anchorMesh, nullptr);
        EXPECT_TRUE(run->anchorMesh->keptTriangleLists.empty());
        EXPECT_TRUE(run->anchorMesh->keptMeshletRecords.empty());
    }

    // The second run's follower is encoded while the run is open: its data stays until the
    // frame without geometry closes it.
    TestFrame follower = GridFrame(6, 3);
    ASSERT_EQ(compressor.Add(follower).code, ResultCode::Success);
    const std::shared_ptr<GeometrySequenceCompressor::Run> second = engine.currentRun;
    ASSERT_NE(second, run);
    ASSERT_TRUE(WaitUntil([&] { return compressor.QueuedJobs() == 0; }));
    {
        std::lock_guard lock(engine.stateMutex);
        EXPECT_FALSE(second->closed);
        EXPECT_EQ(second->pendingFollowers, 0u);
        EXPECT_FALSE(second->anchorFrame.triangles.empty());
        ASSERT_NE(second->anchorMesh, nullptr);
        EXPECT_FALSE(second->anchorMesh->keptTriangleLists.empty());
    }
    TestFrame empty = EmptyFrame(7);
    ASSERT_EQ(compressor.Add(empty).code, ResultCode::Success);
    EXPECT_EQ(engine.currentRun, nullptr);
    {
        std::lock_guard lock(engine.stateMutex);
        EXPECT_TRUE(second->closed);
        EXPECT_TRUE(second->anchorFrame.triangles.empty());
        EXPECT_TRUE(second->anchorMesh->keptTriangleLists.empty());
    }
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    // An unchanged follower still shares its anchor's mesh.
    const InMemorySequence& sequence = engine.inMemorySequence;
    ASSERT_EQ(sequence.frames.size(), 8u);
    EXPECT_EQ(sequence.meshSourceIndices, std::vector<int32_t>({ 0, 0, 0, 0, 0, 5, 5, 7 }));
    EXPECT_EQ(sequence.frames[1].mesh, run->anchorMesh);
}

} // namespace
