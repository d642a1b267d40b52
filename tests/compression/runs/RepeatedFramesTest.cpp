// Frames that repeat an earlier frame's mesh: the refusals in their order with their texts,
// the geometry sets that match, a repeat of a frame without geometry, a repeat of the
// current run's anchor, and the repeated frame's own transforms and bounds in memory and in
// the file.
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "compression/engine/FrameJob.h"
#include "compression/engine/Run.h"
#include "file/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace OrvaloQRVTest;
using Orvalo::QRV::Decompression::DecodedFrame;
using Orvalo::QRV::Decompression::SequenceReader;

class RepeatedFrameThreads : public WatchedTest { };

// The setting a repeat needs. The refusal table uses default settings where this very requirement
// is tested.
CompressionSettings Dedup()
{
    CompressionSettings settings;
    settings.partialMeshletDedup = true;
    return settings;
}

// The offset sits in element 12, the element the decoded transforms are checked at below.
TransformMatrix Translation(float x) { return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1 }; }

// Two grids side by side, the geometries "a" and "b"; the sockets of GridFrame.
TestFrame TwoGeometryFrame(int32_t frameNumber, const char* first = "a", const char* second = "b")
{
    // The untouched grid stays beside the growing frame, so sizes and values are read from arrays
    // that the appending does not change. Attribute 0 holds positions of three floats, hence the
    // division by 3 for the vertex count; the second grid's indices are shifted by that count.
    const TestFrame grid = GridFrame(frameNumber, 3);
    TestFrame frame = grid;
    const uint32_t vertices = uint32_t(grid.attributes[0].values.size() / 3);
    for (const uint32_t index : grid.indices)
        frame.indices.push_back(index + vertices);
    // Each attribute is doubled, so the second grid starts with the same values as the first and
    // differs from it only by the x offset added afterwards.
    for (size_t a = 0; a < frame.attributes.size(); ++a) {
        std::vector<float>& values = frame.attributes[a].values;
        values.insert(values.end(), grid.attributes[a].values.begin(), grid.attributes[a].values.end());
    }
    // The second grid lies apart, so the weld merges no vertex of one with one of the other.
    for (size_t v = vertices; v < 2 * vertices; ++v)
        frame.attributes[0].values[3 * v] += 5.0f;
    frame.materialIds.insert(frame.materialIds.end(), grid.materialIds.begin(), grid.materialIds.end());
    const size_t triangles = grid.indices.size() / 3;
    // assign fills the first grid's triangles with 0, and resize gives 1 only to the entries it
    // adds: two triangles per grid would give 0, 0, 1, 1.
    frame.geometryIds.assign(triangles, 0);
    frame.geometryIds.resize(2 * triangles, 1);
    frame.geometries = { Geometry(first), Geometry(second) };
    return frame;
}

// A frame that repeats the mesh of the frame at sequence index r: sockets and geometries only.
TestFrame RepeatFrame(int32_t frameNumber, int32_t r, std::vector<TestGeometry> geometries = {})
{
    // r counts the frames added so far and is not a frame number: 0 means the first frame added,
    // which the refusal texts below call frame 10.
    TestFrame frame = EmptyFrame(frameNumber);
    frame.repeatsMeshOfFrame = r;
    frame.geometries = std::move(geometries);
    return frame;
}

std::vector<TestGeometry> Geometries(std::initializer_list<const char*> names)
{
    std::vector<TestGeometry> geometries;
    for (const char* name : names)
        geometries.push_back(Geometry(name));
    return geometries;
}

// Each row expects one exact text. Where a frame breaks several rules at once, the text also tells
// which check comes first, so reordering the checks in the compressor changes the results here.
TEST_F(RepeatedFrameThreads, RefusalsInTheirOrder)
{
    // Starts from a repeat that would be accepted, with the geometry names of the first frame, so
    // that what add puts in is the reason for the refusal.
    const auto withSpan = [](std::function<void(TestFrame&)> add) {
        TestFrame frame = RepeatFrame(50, 0, Geometries({ "a", "b" }));
        add(frame);
        return frame;
    };
    const std::string reference = "a frame repeating the mesh of frame 10 must not carry them.";
    // Two frames are added before the tested one, so indices 0 and 1 are earlier frames and 2 is
    // the frame itself. The index is printed as an unsigned 32-bit number, which turns -2 into
    // 4294967296 - 2 = 4294967294.
    const struct {
        const char* name;
        CompressionSettings settings;
        TestFrame frame;
        std::string message;
    } cases[] = {
        { "the frame itself", Dedup(), RepeatFrame(50, 2, Geometries({ "a", "b" })),
            "Frame 50: repeatsMeshOfFrame 2 is not the index of an earlier frame." },
        { "minus two", Dedup(), RepeatFrame(50, -2, Geometries({ "a", "b" })),
            "Frame 50: repeatsMeshOfFrame 4294967294 is not the index of an earlier frame." },
        { "baked transforms",
            [] {
                // Dedup is on here, so baking alone is the unsuitable setting. The frame also has
                // indices, which must not be reported: settings are checked before the spans.
                CompressionSettings settings = Dedup();
                settings.bakeGeometryTransforms = true;
                return settings;
            }(),
            withSpan([](TestFrame& f) {
                f.indices = { 0, 1, 2 };
            }),
            "Frame 50: repeating the mesh of frame 10 needs unbaked geometry transforms." },
        { "no partialMeshletDedup", CompressionSettings(), withSpan([](TestFrame& f) {
             // The indices are again a second reason for refusal, and the missing setting has to
             // win over them.
             f.indices = { 0, 1, 2 };
         }),
            "Frame 50: repeating the mesh of frame 10 needs partialMeshletDedup." },
        { "indices", Dedup(), withSpan([](TestFrame& f) {
             // In this and several of the following rows a second span is filled besides the named
             // one, to pin the order: indices and vertex values are reported before material ids,
             // material ids before piece ids, and source vertex ids and piece changes before
             // geometry ids.
             f.indices = { 0, 1, 2 };
             f.materialIds = { 0 };
         }),
            "Frame 50: has indices; " + reference },
        { "vertex values", Dedup(), withSpan([](TestFrame& f) {
             f.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 0, 0, 0 }));
             f.materialIds = { 0 };
         }),
            "Frame 50: has vertex attribute values; " + reference },
        { "int32 vertex values", Dedup(), withSpan([](TestFrame& f) {
             TestAttribute custom(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, {}, "id");
             custom.dataType = ORVALO_QRV_DATA_INT32;
             // The float values stay empty, so a check that looked only at float data would let
             // this frame through.
             custom.intValues = { 4 };
             f.attributes.push_back(custom);
         }),
            "Frame 50: has vertex attribute values; " + reference },
        { "material ids", Dedup(), withSpan([](TestFrame& f) {
             f.materialIds = { 0 };
             f.pieceIds = { 1 };
         }),
            "Frame 50: has material ids; " + reference },
        { "source vertex ids", Dedup(), withSpan([](TestFrame& f) {
             f.sourceVertexIds = { 0 };
             f.geometryIds = { 0 };
         }),
            "Frame 50: has source vertex ids; " + reference },
        { "piece ids", Dedup(), withSpan([](TestFrame& f) { f.pieceIds = { 1 }; }),
            "Frame 50: has piece ids; " + reference },
        { "piece changes", Dedup(), withSpan([](TestFrame& f) {
             f.pieceChanges = { { 1, 1 } };
             f.geometryIds = { 0 };
         }),
            "Frame 50: has piece changes; " + reference },
        { "geometry ids", Dedup(), withSpan([](TestFrame& f) { f.geometryIds = { 0 }; }),
            "Frame 50: has geometry ids; " + reference },
        // A span counts by its pointers, whatever they hold.
        { "a reversed index span", Dedup(), withSpan([](TestFrame& f) {
             f.indices = { 0, 1, 2 };
             // After the swap the begin pointer lies three indices past the end, so a check for
             // begin < end would take the span for empty.
             f.patch = [](FrameData& d) { std::swap(d.indicesBegin, d.indicesEnd); };
         }),
            "Frame 50: has indices; " + reference },
        { "the geometry checks", Dedup(), RepeatFrame(50, 0, Geometries({ "a", "a" })),
            "Frame 50: geometry 1 repeats the name \"a\"." },
        { "no geometries where the sequence has them", Dedup(), RepeatFrame(50, 0),
            "Frame 50: geometries must be given for every frame or for none." },
        { "geometry attributes", Dedup(),
            [] {
                std::vector<TestGeometry> geometries = Geometries({ "a", "b" });
                // The names match those of the first frame, so the values given with the second
                // geometry are what is refused, and the text names that geometry, "b".
                geometries[1].Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 } }, { 1, 1, 1, 1 });
                return RepeatFrame(50, 0, geometries);
            }(),
            "Frame 50: geometry \"b\" has geometry attributes; a frame repeating the mesh of frame 10 takes them "
            "from that frame." },
        { "a geometry fewer", Dedup(), RepeatFrame(50, 0, Geometries({ "a" })),
            "Frame 50: its geometries differ from those of frame 10, whose mesh it repeats." },
        { "a geometry more", Dedup(), RepeatFrame(50, 1, Geometries({ "a", "b", "c" })),
            "Frame 50: its geometries differ from those of frame 20, whose mesh it repeats." },
        { "a name never seen", Dedup(), RepeatFrame(50, 0, Geometries({ "a", "c" })),
            "Frame 50: its geometries differ from those of frame 10, whose mesh it repeats." },
    };
    // A new compressor for each row keeps the sequence indices fixed: the frame numbered 10 is
    // index 0, the one numbered 20 is index 1, and the tested frame is third.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCompressor compressor(2, c.settings);
        TestFrame first = TwoGeometryFrame(10);
        TestFrame second = TwoGeometryFrame(20);
        ASSERT_EQ(compressor.Add(first).code, ResultCode::Success);
        ASSERT_EQ(compressor.Add(second).code, ResultCode::Success);
        TestFrame repeat = c.frame;
        const Outcome refused = compressor.Add(repeat);
        EXPECT_EQ(refused.code, ResultCode::InvalidArguments);
        EXPECT_EQ(refused.message, c.message);
        // Nothing was added; the sequence goes on.
        EXPECT_EQ(compressor.Engine().addedFrameCount, 2u);
        // The repeat brings sockets of its own. Had they been stored before the refusal, this list
        // would hold three entries for two frames and later frames would get the wrong ones.
        EXPECT_EQ(compressor.Engine().frameSocketTransforms.size(), 2u);
        // A valid frame and a successful Finish show that the refusal left the compressor usable
        // and not in a failed state.
        TestFrame next = TwoGeometryFrame(60);
        EXPECT_EQ(compressor.Add(next).code, ResultCode::Success);
        EXPECT_EQ(compressor.Finish().code, ResultCode::Success);
    }
}

TEST_F(RepeatedFrameThreads, AcceptedRepeatsShareTheMeshWithTheirOwnTransforms)
{
    TempDirectory directory;
    // Sends the same five frames down both ways. The streamed way names its file before the first
    // Add; the other keeps the sequence in memory, where it can be inspected, and writes it after
    // Finish.
    const auto compress = [&](bool streamed, const std::string& path) {
        TestCompressor compressor(3, Dedup());
        if (streamed) {
            EXPECT_EQ(compressor.SetOutputFile(path).code, ResultCode::Success);
        }
        TestFrame anchor = TwoGeometryFrame(10);
        // One vertex of geometry "b" moved: the follower is stored as changed meshlets.
        TestFrame follower = TwoGeometryFrame(10);
        // Built as frame 10 and then renumbered, so it starts with the anchor's values and the
        // change below is the only difference in its geometry.
        follower.frameNumber = 11;
        // Three floats per position, so 3 * 20 + 2 is the z of vertex 20.
        follower.attributes[0].values[3 * 20 + 2] += 0.25f;
        // The same names in another order, both moved; descriptors without values.
        TestFrame repeat = RepeatFrame(12, 0, Geometries({ "b", "a" }));
        // Both geometries get the same offset, so the transforms expected below hold whichever of
        // the two orders they are stored in.
        repeat.geometries[0].Transform(Translation(10));
        repeat.geometries[1].Transform(Translation(10));
        // A descriptor with an empty value list is allowed on a repeat; only values would be
        // refused.
        repeat.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_POSITION, 3, {}));
        // A repeat of a repeat shares what that frame shares; of a follower, the follower's.
        TestFrame again = RepeatFrame(13, 2, Geometries({ "a", "b" }));
        TestFrame ofFollower = RepeatFrame(14, 1, Geometries({ "a", "b" }));
        // The position in this list is the sequence index the repeats refer to: 2 is the frame
        // numbered 12, 1 is the follower numbered 11. Reordering the list would change what they
        // repeat.
        for (TestFrame* frame : { &anchor, &follower, &repeat, &again, &ofFollower }) {
            const Outcome added = compressor.Add(*frame);
            EXPECT_EQ(added.code, ResultCode::Success) << added.message;
        }
        EXPECT_EQ(compressor.Finish().code, ResultCode::Success);
        if (!streamed) {
            const InMemorySequence& sequence = compressor.Engine().inMemorySequence;
            // Even the follower and its repeat name position 0, because their base mesh is the
            // anchor's. What sets them apart is the dynamic mesh and its mask, checked below.
            EXPECT_EQ(sequence.meshSourceIndices, std::vector<int32_t>({ 0, 0, 0, 0, 0 }));
            EXPECT_EQ(sequence.frames[2].mesh, sequence.frames[0].mesh);
            EXPECT_EQ(sequence.frames[3].mesh, sequence.frames[0].mesh);
            EXPECT_EQ(sequence.frames[4].mesh, sequence.frames[1].mesh);
            // Makes sure there is a dynamic mesh to share; otherwise the comparison on the next
            // line could pass with two null pointers.
            EXPECT_NE(sequence.frames[1].dynamicMesh, nullptr);
            EXPECT_EQ(sequence.frames[4].dynamicMesh, sequence.frames[1].dynamicMesh);
            EXPECT_EQ(sequence.frames[4].dynamicMeshletMask, sequence.frames[1].dynamicMeshletMask);
            const EncodedFrame& moved = sequence.frames[2];
            EXPECT_EQ(moved.geometryTransforms, std::vector<TransformMatrix>(2, Translation(10)));
            // The bounds follow the repeat's own transforms: an offset of 10 in x moves both x
            // bounds by 10 and leaves y as it was.
            EXPECT_EQ(moved.boundsMin[0], sequence.frames[0].boundsMin[0] + 10.0f);
            EXPECT_EQ(moved.boundsMax[0], sequence.frames[0].boundsMax[0] + 10.0f);
            EXPECT_EQ(moved.boundsMin[1], sequence.frames[0].boundsMin[1]);
            // This frame names the moved repeat, yet its transforms are the identity it was given
            // itself: a repeat takes over the mesh, not the transforms of the frame it names.
            EXPECT_EQ(sequence.frames[3].geometryTransforms, std::vector<TransformMatrix>(2, Translation(0)));
            EXPECT_EQ(compressor.WriteFile(path).code, ResultCode::Success);
        }
    };
    // Streamed, a repeat takes the repeated frame's sections; kept in memory, it is written
    // resolved. The files differ, the frames they give do not.
    const std::string streamedPath = directory.File("streamed.qrvm");
    const std::string memoryPath = directory.File("memory.qrvm");
    compress(true, streamedPath);
    compress(false, memoryPath);
    SequenceReader* reader = nullptr;
    SequenceReader* kept = nullptr;
    ASSERT_EQ(
        Orvalo_QRV_Decompression_CreateSequenceReader(streamedPath.c_str(), &reader, nullptr), ResultCode::Success);
    ASSERT_EQ(Orvalo_QRV_Decompression_CreateSequenceReader(memoryPath.c_str(), &kept, nullptr), ResultCode::Success);
    for (int32_t number = 10; number <= 14; ++number) {
        SCOPED_TRACE(number);
        DecodedFrame* fromStream = nullptr;
        DecodedFrame* fromMemory = nullptr;
        ASSERT_EQ(reader->DecodeFrame(number, nullptr, &fromStream, nullptr), ResultCode::Success);
        ASSERT_EQ(kept->DecodeFrame(number, nullptr, &fromMemory, nullptr), ResultCode::Success);
        // The counts must agree first, since the comparison of positions below takes its length
        // from one frame and reads both.
        ASSERT_EQ(fromStream->vertexCount, fromMemory->vertexCount);
        const AttributeDesc& a = fromStream->attributesBegin[0];
        const AttributeDesc& b = fromMemory->attributesBegin[0];
        EXPECT_EQ(std::memcmp(a.dataBegin, b.dataBegin, sizeof(float) * 3 * fromStream->vertexCount), 0);
        EXPECT_EQ(std::memcmp(fromStream->geometriesBegin, fromMemory->geometriesBegin, 2 * sizeof(float) * 16), 0);
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(fromStream);
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(fromMemory);
    }
    // The loop has shown that both files decode alike, so the streamed one is enough for the rest.
    kept->Release();

    // The repeat gives the repeated frame's vertices with its own transforms; the repeat of
    // the follower gives the follower's moved vertex.
    DecodedFrame* anchor = nullptr;
    DecodedFrame* repeat = nullptr;
    DecodedFrame* follower = nullptr;
    DecodedFrame* ofFollower = nullptr;
    ASSERT_EQ(reader->DecodeFrame(10, nullptr, &anchor, nullptr), ResultCode::Success);
    // Frame 12 is decoded ahead of 11, and all four results are held together, so a later decode
    // must not disturb the values of an earlier one.
    ASSERT_EQ(reader->DecodeFrame(12, nullptr, &repeat, nullptr), ResultCode::Success);
    ASSERT_EQ(reader->DecodeFrame(11, nullptr, &follower, nullptr), ResultCode::Success);
    ASSERT_EQ(reader->DecodeFrame(14, nullptr, &ofFollower, nullptr), ResultCode::Success);
    ASSERT_EQ(repeat->vertexCount, anchor->vertexCount);
    const AttributeDesc& anchorPositions = anchor->attributesBegin[0];
    const AttributeDesc& repeatPositions = repeat->attributesBegin[0];
    EXPECT_TRUE(std::equal(anchorPositions.dataBegin, anchorPositions.dataEnd, repeatPositions.dataBegin));
    // The follower has to differ from the anchor, or the equality that comes next could not tell
    // which of the two frame 14 repeats.
    EXPECT_FALSE(
        std::equal(anchorPositions.dataBegin, anchorPositions.dataEnd, follower->attributesBegin[0].dataBegin));
    EXPECT_TRUE(std::equal(follower->attributesBegin[0].dataBegin, follower->attributesBegin[0].dataEnd,
        ofFollower->attributesBegin[0].dataBegin));
    ASSERT_EQ(repeat->geometriesEnd - repeat->geometriesBegin, 2);
    // Element 12 is the x offset: 10 from the repeat's own transform, 0 in the anchor, although
    // both decode to the same vertices.
    EXPECT_EQ(repeat->geometriesBegin[0].transform[12], 10.0f);
    EXPECT_EQ(anchor->geometriesBegin[0].transform[12], 0.0f);
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(follower);
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(ofFollower);
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(anchor);
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(repeat);
    reader->Release();
}

// Follows a repeat whose source has nothing to share. It is accepted, but treated like a frame
// without geometry: it gets the same warning, and the run before it is over.
TEST_F(RepeatedFrameThreads, RepeatOfAFrameWithoutGeometryEndsTheRun)
{
    TestCompressor compressor(2, Dedup());
    std::vector<TestFrame> frames = { TwoGeometryFrame(0), EmptyFrame(1), TwoGeometryFrame(2),
        RepeatFrame(3, 1, Geometries({ "a", "b" })), TwoGeometryFrame(4) };
    // With the positions of frame 2 as well as its topology, frame 4 has no difference in shape
    // that would keep it out of that run, which leaves the repeat between them as the reason.
    frames[4].attributes[0].values = frames[2].attributes[0].values;
    for (TestFrame& frame : frames)
        ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    const InMemorySequence& sequence = compressor.Engine().inMemorySequence;
    // Frame 4 would have followed frame 2; the repeat without geometry closed that run.
    EXPECT_EQ(sequence.meshSourceIndices, std::vector<int32_t>({ 0, 1, 2, 3, 4 }));
    EXPECT_TRUE(FrameHasNoMesh(sequence.frames[3]));
    // Frame 3 is not recorded as a repeat, since frame 1 was added without geometry. That differs
    // from a source that had triangles when added and lost them in preparation: the trimming test
    // expects its repeat to keep the index.
    EXPECT_EQ(compressor.Engine().repeatIndices, std::vector<int32_t>({ -1, -1, -1, -1, -1 }));
    std::vector<std::string> warnings;
    // The log can hold lines of other severities; only warnings are compared, and each of the two
    // frames may give exactly one.
    for (const LogLine& line : compressor.log.lines) {
        if (line.severity == LogSeverity::Warning)
            warnings.push_back(line.text);
    }
    EXPECT_EQ(warnings, std::vector<std::string>({ "Frame 1: no geometry.", "Frame 3: no geometry." }));
}

// Checks the moment between adding an anchor and finding its first follower. The anchor's job is
// held back then, and a repeat must release it in the form that still lets later frames follow.
TEST_F(RepeatedFrameThreads, RepeatOfTheHeldAnchorQueuesItForARun)
{
    TestCompressor compressor(2, Dedup());
    GeometrySequenceCompressor& engine = compressor.Engine();
    Gate gate;
    // Set before the first Add, so that the anchor's preparation cannot run past the gate before
    // the state in between has been checked.
    HoldPreparationAt(engine, gate);
    TestFrame anchor = TwoGeometryFrame(0);
    ASSERT_EQ(compressor.Add(anchor).code, ResultCode::Success);
    ASSERT_NE(engine.heldAnchorJob, nullptr);
    // An own reference to the run: it allows the later comparisons with currentRun and keeps the
    // run's data readable after the job has ended.
    const std::shared_ptr<GeometrySequenceCompressor::Run> run = engine.currentRun;

    TestFrame repeat = RepeatFrame(1, 0, Geometries({ "a", "b" }));
    ASSERT_EQ(compressor.Add(repeat).code, ResultCode::Success);
    // The anchor's job left at once, as part of a run with followers, its weld made.
    EXPECT_EQ(engine.heldAnchorJob, nullptr);
    EXPECT_EQ(engine.currentRun, run);
    EXPECT_TRUE(run->vertexRemap.valid);
    // Waits until a worker stands at the gate, so the count on the next line is taken at a known
    // point. The anchor's job is the only one counted; the repeat brings no second one.
    gate.AwaitWaiting(1);
    EXPECT_EQ(compressor.QueuedJobs(), 1u);
    gate.Open();
    // The checks after this read what the job leaves behind, so they have to wait until it is
    // done.
    ASSERT_TRUE(WaitUntil([&] { return compressor.QueuedJobs() == 0; }));
    {
        // It keeps what followers need although none has come yet.
        std::lock_guard lock(engine.stateMutex);
        // The source triangles and the kept triangle lists are what a later frame is matched and
        // encoded against. Dropping them because the run has no follower yet would leave the frame
        // added below without an anchor.
        EXPECT_FALSE(run->anchorFrame.triangles.empty());
        EXPECT_FALSE(run->anchorMesh->keptTriangleLists.empty());
    }
    // A later frame with the anchor's topology still follows it.
    TestFrame follower = TwoGeometryFrame(2);
    ASSERT_EQ(compressor.Add(follower).code, ResultCode::Success);
    // The same run is still current, so the repeat in between has neither closed it nor started
    // another.
    EXPECT_EQ(engine.currentRun, run);
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    EXPECT_EQ(engine.inMemorySequence.meshSourceIndices, std::vector<int32_t>({ 0, 0, 0 }));
    // All three frames share mesh 0, but only frame 1 is recorded as a repeat. Frame 2 came with
    // its own geometry and joined the run through its topology, so its entry stays -1.
    EXPECT_EQ(engine.repeatIndices, std::vector<int32_t>({ -1, 0, -1 }));
}

} // namespace
