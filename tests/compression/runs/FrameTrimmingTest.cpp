// Trimming the empty frames at the ends of an in-memory sequence: which frames go, how the
// mesh source indices follow, a kept frame that named a dropped one, and the whole road
// through Finish; and whether a sequence's meshes are all its first frame's.
#include "compression/runs/FrameTrimming.h"
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "compression/runs/SharesFirstFrameMesh.h"

#include <gtest/gtest.h>

namespace {

using namespace OrvaloQRVTest;

// One character per frame: 'M' a mesh, 'Z' a mesh without meshlets, 'S' socket transforms
// only, 'D' metadata only, '-' nothing. Frame numbers are the positions.
std::vector<EncodedFrame> Frames(const std::string& layout)
{
    auto mesh = std::make_shared<OrvaloMesh>();
    mesh->meshletCount = 1;
    auto empty = std::make_shared<OrvaloMesh>();
    std::vector<EncodedFrame> frames(layout.size());
    for (size_t i = 0; i < layout.size(); ++i) {
        frames[i].frameNumber = int32_t(i);
        if (layout[i] == 'M')
            frames[i].mesh = mesh;
        if (layout[i] == 'Z')
            frames[i].mesh = empty;
        if (layout[i] == 'S')
            frames[i].socketTransforms.resize(1);
        if (layout[i] == 'D')
            frames[i].metadata = { { "key", "value" } };
    }
    return frames;
}

TEST(FrameTrimming, DropsEmptyFramesAtBothEnds)
{
    const struct {
        const char* layout;
        std::vector<int32_t> sources;
        uint32_t dropped;
        std::vector<int32_t> keptNumbers;
        std::vector<int32_t> keptSources;
    } cases[] = {
        // Frames without mesh between frames with meshes stay.
        { "--M-M-", { 0, 1, 2, 3, 4, 5 }, 3, { 2, 3, 4 }, { 0, 1, 2 } },
        { "---", { 0, 1, 2 }, 0, { 0, 1, 2 }, { 0, 1, 2 } },
        { "", {}, 0, {}, {} },
        { "MMM", { 0, 0, 0 }, 0, { 0, 1, 2 }, { 0, 0, 0 } },
        // Socket transforms keep a frame; metadata alone does not.
        { "SSMSS", { 0, 1, 2, 3, 4 }, 0, { 0, 1, 2, 3, 4 }, { 0, 1, 2, 3, 4 } },
        { "DDMD", { 0, 1, 2, 3 }, 3, { 2 }, { 0 } },
        { "S--", { 0, 1, 2 }, 2, { 0 }, { 0 } },
        // A mesh without meshlets counts as no mesh.
        { "ZMZ", { 0, 1, 2 }, 2, { 1 }, { 0 } },
        // The followers of the new first frame name position 0.
        { "--MMM", { 0, 1, 2, 2, 2 }, 2, { 2, 3, 4 }, { 0, 0, 0 } },
        // A kept frame without mesh repeating a dropped frame names itself, never -1.
        { "-M-M-", { 0, 1, 0, 1, 4 }, 2, { 1, 2, 3 }, { 0, 1, 0 } },
        { "Z-M-M", { 0, 1, 2, 0, 2 }, 2, { 2, 3, 4 }, { 0, 1, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        std::vector<EncodedFrame> frames = Frames(c.layout);
        for (size_t i = 0; i < frames.size(); ++i) {
            const char kind = c.layout[i];
            EXPECT_EQ(IsTrimmableFrame(frames, i), kind == '-' || kind == 'Z' || kind == 'D');
        }
        std::vector<int32_t> sources = c.sources;
        EXPECT_EQ(TrimEmptyFrames(frames, sources), c.dropped);
        std::vector<int32_t> numbers;
        for (const EncodedFrame& frame : frames)
            numbers.push_back(frame.frameNumber);
        EXPECT_EQ(numbers, c.keptNumbers);
        EXPECT_EQ(sources, c.keptSources);
    }
}

TEST(FrameTrimming, SharesFirstFrameMeshNeedsSharedTopology)
{
    InMemorySequence sequence;
    sequence.frames = Frames("MMM");
    sequence.meshSourceIndices = { 0, 0, 0 };
    EXPECT_FALSE(SharesFirstFrameMesh(sequence));
    sequence.sharedTopology = true;
    EXPECT_TRUE(SharesFirstFrameMesh(sequence));
    sequence.meshSourceIndices = { 0, 0, 1 };
    EXPECT_FALSE(SharesFirstFrameMesh(sequence));
    // Frames without mesh are not asked.
    sequence.frames = Frames("MM-");
    sequence.meshSourceIndices = { 0, 0, 2 };
    EXPECT_TRUE(SharesFirstFrameMesh(sequence));
}

class TrimmingThreads : public WatchedTest { };

// Through Finish without an output file: a first frame whose triangles preparation removes
// goes, and so does the frame without geometry before it; a repeat of it that stays names
// itself, and the follower of the new first frame names position 0.
TEST_F(TrimmingThreads, FinishTrimsTheSequenceKeptInMemory)
{
    CompressionSettings settings;
    settings.trimEmptyFrames = true;
    settings.partialMeshletDedup = true;
    TestCompressor compressor(2, settings);
    const auto bare = [](TestFrame frame) {
        frame.sockets.clear();
        return frame;
    };
    // Three equal vertices: the weld leaves one, and the triangle goes.
    TestFrame collapsed;
    collapsed.frameNumber = 1;
    collapsed.indices = { 0, 1, 2 };
    collapsed.materialIds = { 0 };
    collapsed.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 1, 2, 3, 1, 2, 3, 1, 2, 3 }));
    std::vector<TestFrame> frames = { bare(EmptyFrame(0)), collapsed, bare(GridFrame(2, 4)), bare(EmptyFrame(3)),
        bare(GridFrame(4, 4)), bare(EmptyFrame(5)) };
    frames[3].repeatsMeshOfFrame = 1;
    for (TestFrame& frame : frames) {
        const Outcome added = compressor.Add(frame);
        ASSERT_EQ(added.code, ResultCode::Success) << added.message;
    }
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    GeometrySequenceCompressor& engine = compressor.Engine();
    EXPECT_EQ(engine.repeatIndices, std::vector<int32_t>({ -1, -1, -1, 1, -1, -1 }));
    const InMemorySequence& sequence = engine.inMemorySequence;
    ASSERT_EQ(sequence.frames.size(), 3u);
    EXPECT_EQ(sequence.frames[0].frameNumber, 2);
    EXPECT_EQ(sequence.frames[2].frameNumber, 4);
    EXPECT_TRUE(FrameHasNoMesh(sequence.frames[1]));
    EXPECT_EQ(sequence.meshSourceIndices, std::vector<int32_t>({ 0, 1, 0 }));
    EXPECT_FALSE(sequence.sharedTopology);
    EXPECT_FALSE(SharesFirstFrameMesh(sequence));
}

} // namespace
