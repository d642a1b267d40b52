// Failures of frame reading: one damaged file per message, each read leaving
// the caller's frame untouched and the reader ready for the next frame.
#include "ReaderFixture.h"

#include "file/io/ResultMessages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace ReaderFixture;
using OrvaloQRVTest::TempDirectory;

namespace {

// A complete file held in memory. Failure cases write it to disk through OpenBytes, and EntryOf
// can open it in place, so byte offsets in the vector are file offsets.
struct BuiltFile {
    std::vector<uint8_t> bytes;
    // Not read in the cases that truncate the file, since nothing behind the header region is left
    // there.
    uint32_t soundFrame = 0; // a frame that still reads after the failure
};

// One row of the table below. The file comes from a function, so it is built only when its row
// runs and no two rows share bytes. Code and message are what ReadFrame must return for
// frameIndex.
struct FailureCase {
    const char* label;
    std::function<BuiltFile()> build;
    uint32_t frameIndex;
    ResultCode code;
    std::string message; // exact, or a prefix when `prefixOnly`
    bool truncateAfterOpen = false;
    bool prefixOnly = false;
};

// Finds where a frame's sections lie by opening the bytes with a separate decoder. Call it before
// damaging the bytes: the ranges it returns are then used as offsets into the same vector. A
// failed expectation marks the test but does not stop it, so the entry is returned either way.
FrameDirectoryEntry EntryOf(const std::vector<uint8_t>& file, uint32_t index)
{
    SequenceDecoder decoder;
    EXPECT_EQ(ContainerFixture::OpenFile(file, decoder), ResultCode::Success);
    FrameDirectoryEntry entry;
    EXPECT_EQ(decoder.GetFrameDirectoryEntry(index, &entry), ResultCode::Success);
    return entry;
}

// Frames 0 and 1 share mesh A, frame 2 has none, frame 3 has mesh B.
std::vector<EncodedFrame> FourFrames()
{
    // Passing the same pointer twice is what makes frames 0 and 1 share their mesh sections.
    auto a = EncodeGrid(8, 6, 0.0f, true);
    auto b = EncodeGrid(5, 5, 1.0f);
    return { MakeFrame(0, a), MakeFrame(1, a), MakeFrame(2, nullptr), MakeFrame(3, b) };
}

// setUp runs before Write, so its overrides are in place when the sections are laid out. The
// default sound frame is 2 because it has no mesh: it still reads when a changed descriptor limit
// makes the mesh frames fail. Callers with fewer frames must pass another one.
BuiltFile Written(std::function<void(FixtureWriter&)> setUp = {}, SequenceEncoderDescriptor d = GridDescriptor(),
    std::vector<EncodedFrame> frames = FourFrames(), uint32_t soundFrame = 2)
{
    FixtureWriter writer(std::move(d));
    if (setUp)
        setUp(writer);
    return { writer.Write(frames), soundFrame };
}

// Changes one frame's summary and the counts that must agree with it.
std::function<void(FixtureWriter&)> EditFrame(size_t frame, std::function<void(ContainerFixture::FrameInput&)> edit)
{
    // Both lambdas capture by value, because the inner one is stored in the writer and runs during
    // Write, after EditFrame has returned.
    return [frame, edit](FixtureWriter& writer) {
        writer.editFrame = [frame, edit](size_t i, ContainerFixture::FrameInput& input) {
            if (i == frame)
                edit(input);
        };
    };
}

// A 20-frame file whose frame info segment is too large to be cached.
BuiltFile LargeFrameInfo()
{
    // Twenty blobs of 60000 characters make 1,200,000 bytes, more than the 0x100000 (1,048,576)
    // that ChannelPrefetchFollowsTheWalk checks its own segment against. Only frame 0 has a mesh,
    // so the frame info outweighs the rest.
    auto mesh = EncodeGrid(4, 3, 0.0f);
    std::vector<EncodedFrame> frames;
    for (int32_t i = 0; i < 20; ++i) {
        frames.push_back(MakeFrame(i, i == 0 ? mesh : nullptr));
        frames.back().metadata.push_back({ "blob", std::string(60000, 'x') });
    }
    return { WriteGridFile(frames), 0 };
}

// Frame 1 has meshlets 0 and 2 of the base as dynamic ones. Frame 0 is the plain base frame, which
// the partition cases use as their sound frame.
std::vector<EncodedFrame> DynamicFrames()
{
    auto base = EncodeKeptGrid(12, 10, 0.0f);
    return { MakeFrame(0, base), MakeDynamicFrame(1, base, 12, 10, 0.5f, { 0, 2 }) };
}

// Replaces the partition section of frame 1, the dynamic frame, with the given words. Frame 0 has
// no partition and so must still read.
BuiltFile WithPartition(std::vector<uint32_t> words)
{
    return Written(
        [words](FixtureWriter& w) { w.partitionOverride[1] = WordBytes(words); }, GridDescriptor(), DynamicFrames(), 0);
}

// The number is the index passed to ReadFrame, not the frame number stored in the frame.
std::string Prefixed(uint32_t frame, const std::string& text) { return "Frame " + std::to_string(frame) + ": " + text; }

} // namespace

TEST(FrameReaderFailure, EveryFailureHasItsMessage)
{
    // Taken from ResultToString, so the table follows the wording of the result codes instead of
    // repeating it.
    const std::string corrupted = ResultToString(ResultCode::FileCorrupted);
    const std::string ioError = ResultToString(ResultCode::IOError);
    const std::vector<FailureCase> cases = {
        { "index past the last frame", [] { return Written(); }, 4, ResultCode::OutOfBounds,
            Prefixed(4, "frame directory: " + ResultToString(ResultCode::OutOfBounds)) },
        { "frame info read", LargeFrameInfo, 3, ResultCode::IOError, Prefixed(3, "frame info: " + ioError), true },
        { "frame data read", [] { return Written(); }, 3, ResultCode::IOError, Prefixed(3, "frame data: " + ioError),
            true },
        { "frame metadata block",
            [] {
                // The damage is done to finished bytes. The loop below still requires the open to
                // succeed, so the failure has to come from ReadFrame.
                BuiltFile f = Written();
                const FrameDirectoryEntry entry = EntryOf(f.bytes, 0);
                StoreU32LE(f.bytes.data() + entry.frameMetadataRange.begin, 0xFFFFFFFFu);
                return f;
            },
            0, ResultCode::FileCorrupted, Prefixed(0, "frame header: " + corrupted) },
        { "geometry transform block",
            [] {
                BuiltFile f = Written();
                // Frame 3 is damaged and frame 2 read afterwards, so reading a frame must not
                // depend on the transforms of a later one. Only the start of the message is
                // compared, as the rest is left open here.
                const FrameDirectoryEntry entry = EntryOf(f.bytes, 3);
                for (uint64_t at = entry.geometryTransformsRange.begin; at < entry.geometryTransformsRange.end; ++at)
                    f.bytes[at] = 0xFF;
                return f;
            },
            3, ResultCode::FileCorrupted, Prefixed(3, "The geometry transforms section "), false, true },
        { "per vertex and per geometry",
            [] {
                // Bit 1 of the mask selects the second attribute, texcoord, which takes two words,
                // hence two values. The mesh already carries texcoord per vertex, and a geometry
                // may have an attribute in one of the two ways only.
                SequenceEncoderDescriptor d = GridDescriptor();
                d.geometryAttributes = { { "tint", 3, 0 }, { "texcoord", 2, 0 } };
                std::vector<EncodedFrame> frames = FourFrames();
                frames[1].geometryAttributeMasks = { 0b10 };
                frames[1].geometryAttributeValues = { 1, 2 };
                return Written({}, d, frames);
            },
            1, ResultCode::FileCorrupted, Prefixed(1, "Attribute both per vertex and per geometry") },
        { "meshlet metadata size",
            [] {
                return Written(EditFrame(3, [](ContainerFixture::FrameInput& f) {
                    // Four extra bytes break the rule of 12 bytes per meshlet while the meshlet
                    // count stays as it was. Keep takes over the new vector, so the section bytes
                    // remain valid after this lambda returns.
                    std::vector<uint8_t> longer(
                        f.sections.meshletMetadata.bytes.begin(), f.sections.meshletMetadata.bytes.end());
                    longer.resize(longer.size() + 4);
                    f.sections.meshletMetadata.bytes = f.Keep(std::move(longer));
                }));
            },
            3, ResultCode::FileCorrupted, Prefixed(3, "Frame meshlet metadata size does not match its meshlet count") },
        { "triangle limit",
            [] {
                // With a limit of 1 the bound equals the meshlet count, so a mesh with more
                // triangles than meshlets is refused. Frame 2 has no mesh and passes.
                SequenceEncoderDescriptor d = GridDescriptor();
                d.meshletTriangleLimit = 1;
                return Written({}, d);
            },
            0, ResultCode::FileCorrupted,
            Prefixed(0, "Frame triangle count is above its meshlet count times the meshlet triangle limit") },
        { "vertex limit",
            [] {
                // The triangle limit is raised to 256 so that its check passes and the vertex
                // limit of 2 is the one that trips.
                SequenceEncoderDescriptor d = GridDescriptor();
                d.meshletTriangleLimit = 256;
                d.meshletVertexLimit = 2;
                return Written({}, d);
            },
            0, ResultCode::FileCorrupted,
            Prefixed(0, "Frame vertex count is above its meshlet count times the meshlet vertex limit") },
        { "component stats in the payload",
            [] {
                // Overwrites the float 8 bytes into the stats section, which belongs to the first
                // component, so the message has to name component 0.
                BuiltFile f = Written();
                const FrameDirectoryEntry entry = EntryOf(f.bytes, 3);
                StoreF32LE(f.bytes.data() + entry.componentStatsRange.begin + 8, 25.0f);
                return f;
            },
            3, ResultCode::FileCorrupted,
            Prefixed(3, "Component 0 stats have invalid bits for its float32 data type") },
        { "counts against the decoded mesh",
            [] {
                // The total and the first part's count drop together, so the header still agrees
                // with itself. The difference shows only when the decoded meshlets are counted.
                return Written(EditFrame(3, [](ContainerFixture::FrameInput& f) {
                    f.header.summary.triangleCount -= 1;
                    f.header.partTriangleCounts[0] -= 1;
                }));
            },
            3, ResultCode::FileCorrupted, Prefixed(3, "Meshlet counts do not match the frame header") },
        { "partition not whole words",
            [] {
                return Written(
                    [](FixtureWriter& w) {
                        // These are six bytes, not six words: one whole word and half of another.
                        w.partitionOverride[1] = { 5, 0, 0, 0, 0, 0 };
                    },
                    GridDescriptor(), DynamicFrames(), 0);
            },
            1, ResultCode::FileCorrupted, Prefixed(1, "meshlet partition: section size is not a multiple of 4 bytes") },
        { "partition size",
            [] {
                // Eight words are 32 bytes, a multiple of 4, so the previous check passes and the
                // size is held against the meshlet count.
                return WithPartition({ 5, 0, 0, 0, 0, 0, 0, 0 });
            },
            1, ResultCode::FileCorrupted, Prefixed(1, "Meshlet partition size does not match the meshlet count") },
        { "partition without bits", [] { return WithPartition({ 0 }); }, 1, ResultCode::FileCorrupted,
            Prefixed(1, "Meshlet partition flags no dynamic meshlets or components") },
        { "partition bit count", [] { return WithPartition({ 7 }); }, 1, ResultCode::FileCorrupted,
            Prefixed(1, "Meshlet partition flags no dynamic meshlets or components") },
    };

    // One directory serves all rows. The handle lives inside the loop body, so a row's reader is
    // gone before the next file is written under the same name.
    TempDirectory dir;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        const BuiltFile file = c.build();
        ASSERT_FALSE(file.bytes.empty());
        SequenceFileReaderHandle handle;
        std::string error;
        ASSERT_EQ(OpenBytes(dir, file.bytes, handle, error), ResultCode::Success) << error;
        // Cutting the file only after the open lets the open see the full size; the later read
        // then runs past the end and gives IOError.
        if (c.truncateAfterOpen)
            std::filesystem::resize_file(dir.File("sequence.qrvm"), ContainerFixture::HeaderRegionSizeOf(file.bytes));

        EncodedFrame frame;
        // Marker values: a failed read must leave them as they are, which the checks after
        // ReadFrame confirm.
        frame.frameNumber = 4242;
        frame.metadata = { { "kept", "yes" } };
        EXPECT_EQ(SequenceFileReader::ReadFrame(handle, c.frameIndex, frame, error), c.code);
        if (c.prefixOnly)
            EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
        else
            EXPECT_EQ(error, c.message);
        EXPECT_EQ(frame.frameNumber, 4242);
        EXPECT_EQ(frame.metadata.size(), 1u);
        EXPECT_FALSE(frame.mesh);

        // Same handle, same frame object: the failure must not have left the reader in a state
        // that spoils the next read.
        if (!c.truncateAfterOpen) {
            EXPECT_EQ(SequenceFileReader::ReadFrame(handle, file.soundFrame, frame, error), ResultCode::Success)
                << error;
        }
    }
}

// Frames 0 and 1 name the same mesh sections, but frame 1's counts differ:
// while frame 0's mesh is held, frame 1 must not be handed it.
TEST(FrameReaderFailure, SharedSectionsWithOtherCountsAreNotShared)
{
    // Again both counts change together, so that frame 1 fails on its meshlets and not on a header
    // that contradicts itself.
    const BuiltFile file = Written(EditFrame(1, [](ContainerFixture::FrameInput& f) {
        f.header.summary.triangleCount -= 1;
        f.header.partTriangleCounts[0] -= 1;
    }));
    TempDirectory dir;
    SequenceFileReaderHandle handle;
    std::string error;
    ASSERT_EQ(OpenBytes(dir, file.bytes, handle, error), ResultCode::Success) << error;
    // Keeps frame 0's mesh alive, so the reader has a mesh with the same sections at hand when
    // frame 1 is asked for.
    EncodedFrame held;
    ASSERT_EQ(SequenceFileReader::ReadFrame(handle, 0, held, error), ResultCode::Success) << error;
    EncodedFrame frame;
    EXPECT_EQ(SequenceFileReader::ReadFrame(handle, 1, frame, error), ResultCode::FileCorrupted);
    EXPECT_EQ(error, "Frame 1: Meshlet counts do not match the frame header");
    EXPECT_FALSE(frame.mesh);
    // The failed read must not have displaced the held mesh either: frame 0 returns the very same
    // object.
    EncodedFrame again;
    ASSERT_EQ(SequenceFileReader::ReadFrame(handle, 0, again, error), ResultCode::Success) << error;
    EXPECT_EQ(again.mesh, held.mesh);
}

// 0x55555555 triangles pass the triangle limit and 0x55555556 do not; the
// meshlet count is large enough for both (0x555556 x 256 triangles), so its
// descriptor section really holds 12 bytes per meshlet.
TEST(FrameReaderFailure, TriangleLimitEdge)
{
    constexpr uint32_t kMeshlets = 0x555556;
    TempDirectory dir;
    // At three indices per triangle, 0x55555555 triangles give 0xFFFFFFFF, the largest uint32_t,
    // and 0x55555556 give 0x100000002, which no longer fits.
    for (const uint32_t triangles : { 0x55555555u, 0x55555556u }) {
        SCOPED_TRACE(triangles);
        SequenceEncoderDescriptor d = ContainerFixture::HandDescriptor();
        // Both limits are set to 256 so that the bound per meshlet, 0x55555600 triangles, lies
        // above both counts and cannot fail first.
        d.meshletTriangleLimit = 256;
        d.meshletVertexLimit = 256;
        SequenceEncoder encoder;
        ASSERT_EQ(encoder.Initialize(d), ResultCode::Success);
        ContainerFixture::FrameInput frame = ContainerFixture::HandMeshFrame(0);
        frame.header.summary.meshletCount = kMeshlets;
        frame.header.summary.triangleCount = triangles;
        frame.header.partMeshletCounts = { kMeshlets };
        frame.header.partTriangleCounts = { triangles };
        frame.sections.meshletMetadata.bytes = frame.Keep(std::vector<uint8_t>(12ull * kMeshlets, 0));
        // A frame without a mesh, used only to encode a valid geometry transforms section. The
        // first block of the result is moved into the hand-made frame.
        EncodedFrame transforms = MakeFrame(0, nullptr, 1, 0);
        const EncodedFrame* pointer = &transforms;
        frame.sections.geometryTransforms.bytes
            = frame.Keep(EncodeChannels(std::span(&pointer, 1), &EncodedFrame::geometryTransforms, 1, {})[0]);
        ASSERT_EQ(ContainerFixture::Add(encoder, frame), ResultCode::Success);
        const std::vector<uint8_t> bytes = ContainerFixture::FinishToBytes(encoder);
        SequenceFileReaderHandle handle;
        std::string error;
        ASSERT_EQ(OpenBytes(dir, bytes, handle, error), ResultCode::Success) << error;
        EncodedFrame read;
        // Both counts end in FileCorrupted, as no real mesh stands behind them, so only the
        // message shows whether the limit check was passed.
        EXPECT_EQ(SequenceFileReader::ReadFrame(handle, 0, read, error), ResultCode::FileCorrupted);
        if (triangles == 0x55555556u)
            EXPECT_EQ(error, "Frame 0: Frame triangle count is above the triangle limit");
        else
            EXPECT_NE(error, "Frame 0: Frame triangle count is above the triangle limit") << "passes the check";
    }
}
