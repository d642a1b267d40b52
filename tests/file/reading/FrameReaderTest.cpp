// Frame reading: round trips in order and at random, mesh sharing and stream
// copies, the byte caches, dynamic frames and every failure of a frame.
#include "ReaderFixture.h"

#include "codec/entropy/BitPacking.h"
#include "file/io/ResultMessages.h"
#include "file/writing/SequenceFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace ReaderFixture;
using OrvaloQRVTest::TempDirectory;

namespace {

// Frames 0 to 5: A, A, B (two parts), none, B, A again as a new object.
std::vector<EncodedFrame> MixedFrames()
{
    // The two 9 by 7 grids differ in their third argument, so a2 is another mesh of the same size
    // and must not be taken for the first one.
    auto a = EncodeGrid(9, 7, 0.0f);
    auto b = EncodeGrid(12, 10, 1.0f, true);
    auto a2 = EncodeGrid(9, 7, 0.5f);
    std::vector<EncodedFrame> frames;
    // The frame numbers start below zero and have gaps, so an index mistaken for a frame number
    // would show.
    frames.push_back(MakeFrame(-2, a));
    frames.push_back(MakeFrame(0, a));
    frames.push_back(MakeFrame(3, b));
    frames.push_back(MakeFrame(4, nullptr));
    frames.push_back(MakeFrame(9, b));
    frames.push_back(MakeFrame(10, a2));
    return frames;
}

// Members are destroyed in reverse order, so the handle goes before the directory that holds its
// file. Keep dir declared first.
struct OpenedFile {
    TempDirectory dir;
    SequenceFileReaderHandle handle;
};

// ASSERT macros need a function returning void, so the handle comes back through the parameter. A
// failure leaves only this helper; the calling test goes on.
void OpenOrFail(OpenedFile& opened, const std::vector<uint8_t>& bytes)
{
    std::string error;
    ASSERT_EQ(OpenBytes(opened.dir, bytes, opened.handle, error), ResultCode::Success) << error;
}

} // namespace

TEST(FrameReader, RoundTripInOrderAndAtRandom)
{
    const std::vector<EncodedFrame> frames = MixedFrames();
    OpenedFile opened;
    OpenOrFail(opened, WriteGridFile(frames));
    ASSERT_EQ(SequenceFileReader::GetFrameCount(opened.handle), frames.size());

    // Holds every frame until the end of the test, which keeps all meshes alive for the pointer
    // comparison in the random reads.
    std::vector<EncodedFrame> inOrder(frames.size());
    for (uint32_t i = 0; i < frames.size(); ++i) {
        std::string error;
        ASSERT_EQ(SequenceFileReader::ReadFrame(opened.handle, i, inOrder[i], error), ResultCode::Success) << error;
        ExpectSameFrame(inOrder[i], frames[i], "frame " + std::to_string(i));
    }

    // A fixed seed, and a plain remainder instead of a distribution, give the same sequence of
    // indices with every standard library.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const uint32_t i = random() % frames.size();
        EncodedFrame frame;
        std::string error;
        ASSERT_EQ(SequenceFileReader::ReadFrame(opened.handle, i, frame, error), ResultCode::Success) << error;
        ExpectSameFrame(frame, frames[i], "random read of frame " + std::to_string(i));
        // The mesh must be the very object held in inOrder, not just an equal one. A frame without
        // a mesh has no object to compare.
        if (!FrameHasNoMesh(frame)) {
            EXPECT_EQ(frame.mesh, inOrder[i].mesh) << "held meshes are shared, frame " << i;
        }
    }
}

namespace {

// The counters run on from the opening of the file, so tests take a value before a read and
// compare the difference.
uint64_t ReadCount(const SequenceFileReaderHandle& handle)
{
    return SequenceFileReader::GetReadCounters(handle)->GetReadCount();
}

uint64_t ByteCount(const SequenceFileReaderHandle& handle)
{
    return SequenceFileReader::GetReadCounters(handle)->GetByteCount();
}

// ReadFrame takes a non-const handle, hence the cast; the handles passed in are not const objects
// themselves. EXPECT is used because the function returns a value, so after a failure the caller
// receives whatever the frame holds.
EncodedFrame ReadOrFail(const SequenceFileReaderHandle& handle, uint32_t index)
{
    EncodedFrame frame;
    std::string error;
    EXPECT_EQ(SequenceFileReader::ReadFrame(const_cast<SequenceFileReaderHandle&>(handle), index, frame, error),
        ResultCode::Success)
        << error;
    return frame;
}

} // namespace

TEST(FrameReader, SameMeshIsSharedWithoutReadingPayload)
{
    const std::vector<EncodedFrame> frames = MixedFrames();
    OpenedFile opened;
    OpenOrFail(opened, WriteGridFile(frames));

    // The caller keeps nothing: the reference mesh still holds the mesh in between.
    const OrvaloMesh* first = ReadOrFail(opened.handle, 0).mesh.get();
    // Taken after the first read, so the bytes that loaded the mesh are not counted.
    uint64_t before = ByteCount(opened.handle);
    // The frame from the first read is already destroyed, so only the reader can have kept the
    // mesh. An equal address alone could come from reused memory; the unchanged byte count rules
    // that out.
    EXPECT_EQ(ReadOrFail(opened.handle, 0).mesh.get(), first);
    EXPECT_EQ(ByteCount(opened.handle), before) << "a shared mesh reads no bytes";
    // Frame 1 refers to the sections frame 0 stored.
    EXPECT_EQ(ReadOrFail(opened.handle, 1).mesh.get(), first);
    EXPECT_EQ(ByteCount(opened.handle), before);

    // Frame 2 has another mesh: frame 0's is released, so it is decoded again.
    ReadOrFail(opened.handle, 2);
    before = ByteCount(opened.handle);
    // Kept in a variable on purpose: this reference is what the last part of the test relies on.
    const EncodedFrame again = ReadOrFail(opened.handle, 0);
    EXPECT_GT(ByteCount(opened.handle), before);
    ExpectSameFrame(again, frames[0], "decoded again");

    // A mesh held by the caller stays shared across other meshes.
    ReadOrFail(opened.handle, 2);
    // Two reads of other meshes make sure that the reader's own reference has moved on, so the
    // mesh survives only through the variable above.
    ReadOrFail(opened.handle, 5);
    before = ByteCount(opened.handle);
    // Reading frame 1 also shows that a mesh is found by its sections and not by the frame it was
    // first read for.
    EXPECT_EQ(ReadOrFail(opened.handle, 1).mesh, again.mesh);
    EXPECT_EQ(ByteCount(opened.handle), before);
}

TEST(FrameReader, StreamsEqualToTheReferenceMeshAreCopied)
{
    // Two mesh objects of one grid: every stream triple is stored once, the
    // stats and descriptors twice; C is another grid in between.
    auto a = EncodeGrid(10, 8, 0.0f);
    // Equal content in a different object: the reader cannot share the mesh as a whole, yet its
    // streams match.
    auto a2 = EncodeGrid(10, 8, 0.0f);
    auto c = EncodeGrid(6, 5, 2.0f);
    const std::vector<EncodedFrame> frames = { MakeFrame(0, a), MakeFrame(1, c), MakeFrame(2, a2) };
    FixtureWriter writer(GridDescriptor());
    // Makes the writer store equal triples once, so frame 2 refers to bytes written for frame 0.
    writer.shareTriples = true;
    OpenedFile opened;
    OpenOrFail(opened, writer.Write(frames));

    // After C, frame 2's component triples lie outside its frame data: read one by one.
    ReadOrFail(opened.handle, 1);
    // The reference mesh is now C, whose streams do not match those of frame 2, so the copy path
    // cannot be taken.
    uint64_t reads = ReadCount(opened.handle);
    EncodedFrame viaC = ReadOrFail(opened.handle, 2);
    EXPECT_GT(ReadCount(opened.handle), reads + 1);
    // Drops the mesh of frame 2. If it stayed alive, the second read of frame 2 would share it and
    // the copying would go untested.
    viaC = {};

    // After frame 0 they equal the reference mesh's triples and are copied.
    ReadOrFail(opened.handle, 0);
    // Counted after frame 0 has been read, so the one further read belongs to frame 2 alone.
    reads = ReadCount(opened.handle);
    const EncodedFrame viaA = ReadOrFail(opened.handle, 2);
    EXPECT_EQ(ReadCount(opened.handle), reads + 1) << "only the frame's own data is read";
    ExpectSameFrame(viaA, frames[2], "copied streams");
}

TEST(FrameReader, DynamicFramesRoundTrip)
{
    auto base = EncodeKeptGrid(16, 12, 0.0f);
    // The frames below use meshlets 1 and 2, then 0 and the last one. With four or more meshlets
    // these are four different, valid indices; with exactly 4 the last one is 3.
    ASSERT_GE(base->meshletCount, 4u);
    std::vector<EncodedFrame> frames;
    frames.push_back(MakeFrame(0, base));
    frames.push_back(MakeDynamicFrame(1, base, 16, 12, 0.7f, { 1, 2 }));
    frames.push_back(MakeDynamicFrame(2, base, 16, 12, 1.4f, { 0, base->meshletCount - 1 }));
    frames.push_back(MakeFrame(3, base));
    OpenedFile opened;
    OpenOrFail(opened, WriteGridFile(frames));

    // Holds the base mesh through the loop, so each frame, dynamic or not, has to return this same
    // object as its mesh.
    const EncodedFrame baseFrame = ReadOrFail(opened.handle, 0);
    for (uint32_t i = 0; i < frames.size(); ++i) {
        const EncodedFrame frame = ReadOrFail(opened.handle, i);
        ExpectSameFrame(frame, frames[i], "frame " + std::to_string(i));
        EXPECT_EQ(frame.mesh, baseFrame.mesh) << "the base mesh is shared while held";
        // The dynamic part is a second mesh beside the base, with its own meshlet count and
        // component mapping, and is checked apart from it.
        if (frames[i].dynamicMesh) {
            ASSERT_TRUE(frame.dynamicMesh);
            EXPECT_EQ(frame.dynamicMesh->meshletCount, frames[i].dynamicMesh->meshletCount);
            EXPECT_EQ(frame.dynamicComponentMapping, frames[i].dynamicComponentMapping);
        }
    }
    // Read first, a dynamic frame decodes its base mesh from the base frame's data.
    OpenedFile fresh;
    // A new reader on the same content has no base mesh in memory when frame 2 is the first frame
    // it is asked for.
    OpenOrFail(fresh, WriteGridFile(frames));
    ExpectSameFrame(ReadOrFail(fresh.handle, 2), frames[2], "dynamic frame read first");
}

TEST(FrameReader, GeometryAttributesAndVertexMasksRoundTrip)
{
    SequenceEncoderDescriptor descriptor = GridDescriptor();
    // The position in this list is the bit in a geometry's mask: bit 0 is tint with three words,
    // bit 1 is texcoord with two.
    descriptor.geometryAttributes = { { "tint", 3, 0 }, { "texcoord", 2, 0 } };
    auto mesh = EncodeGrid(8, 8, 0.0f, true);
    std::vector<EncodedFrame> frames = { MakeFrame(0, mesh), MakeFrame(1, mesh), MakeFrame(2, nullptr) };
    // One mask per geometry, and values only for the bits set. Frame 0 sets tint for the first
    // geometry, three values; frame 1 for the second, three values; frame 2 for both, 2 x 3 = 6
    // values.
    frames[0].geometryAttributeMasks = { 1, 0 };
    frames[0].geometryAttributeValues = { 0x3F800000u, 0, 0x40000000u };
    frames[1].geometryAttributeMasks = { 0, 1 };
    frames[1].geometryAttributeValues = { 7, 8, 9 };
    frames[2].geometryAttributeMasks = { 1, 1 };
    frames[2].geometryAttributeValues = { 1, 2, 3, 4, 5, 6 };
    FixtureWriter writer(descriptor);
    // Geometry "upper" carries no texcoord per vertex in frame 1, which gives it one per geometry.
    writer.vertexAttributeMasks = { {}, { 0b111, 0b101 } };
    OpenedFile opened;
    OpenOrFail(opened, writer.Write(frames));

    for (uint32_t i = 0; i < frames.size(); ++i)
        ExpectSameFrame(ReadOrFail(opened.handle, i), frames[i], "frame " + std::to_string(i));
    const EncodedFrame masked = ReadOrFail(opened.handle, 1);
    ASSERT_EQ(masked.mesh->meshletComponentMasks.size(), masked.mesh->meshletCount);
    for (uint32_t m = 0; m < masked.mesh->meshletCount; ++m) {
        // The writer's masks count attributes, these count components. The attributes cover 3, 2
        // and 1 components, so clearing attribute bit 1 (0b101) clears component bits 3 and 4,
        // which gives 0b100111.
        const uint64_t expected = masked.mesh->meshletPartIds[m] == 0 ? 0b111111 : 0b100111;
        EXPECT_EQ(masked.mesh->meshletComponentMasks[m], expected) << "meshlet " << m;
    }
    // Frame 0 was made from the same mesh but has no masks. The masked mesh is still held here and
    // must not be handed out for it.
    EXPECT_TRUE(ReadOrFail(opened.handle, 0).mesh->meshletComponentMasks.empty());
}

namespace {

// The grid files' description for the sequence file writer: "vertexId" is
// custom type 10, so the registry names slots 0 and 1.
SequenceDescription GridSequenceDescription()
{
    SequenceDescription description;
    description.playbackInfo = { 24, 1, 1 };
    description.materialNames = { "stone" };
    description.geometryNames = { "lower", "upper" };
    description.parts = { { 0, 0 }, { 1, 0 } };
    description.socketNames = { "hand", "head" };
    // Names the attribute by type 11, which the registrations below must produce for "tint".
    description.geometryAttributes = { { 11, 3, nullptr, 0 } };
    description.metadata = { { "scene", "grid" } };
    // The order of registration decides the type numbers: "vertexId" has to come second to become
    // 10, and "tint" third to become 11. Adding or moving an entry changes them.
    description.attributeRegistry = std::make_shared<AttributeRegistry>();
    uint32_t type = 0;
    std::string message;
    EXPECT_EQ(description.attributeRegistry->RegisterAttribute(7, "spare", 0, type, message), ResultCode::Success);
    EXPECT_EQ(description.attributeRegistry->RegisterAttribute(7, "vertexId", 1, type, message), ResultCode::Success);
    EXPECT_EQ(type, 10u);
    EXPECT_EQ(description.attributeRegistry->RegisterAttribute(7, "tint", 0, type, message), ResultCode::Success);
    EXPECT_EQ(type, 11u);
    return description;
}

} // namespace

TEST(FrameReader, FilesOfTheSequenceFileWriterRoundTrip)
{
    auto base = EncodeKeptGrid(16, 12, 0.0f);
    auto other = EncodeGrid(11, 9, 2.0f, true);
    auto same = EncodeGrid(11, 9, 2.0f, true); // another object, identical sections
    std::vector<EncodedFrame> frames;
    frames.push_back(MakeFrame(1, base));
    frames.push_back(MakeDynamicFrame(2, base, 16, 12, 0.6f, { 0, 3 }));
    frames.push_back(MakeFrame(4, other));
    frames.push_back(MakeFrame(5, nullptr));
    frames.push_back(MakeFrame(6, same));
    frames.push_back(MakeDynamicFrame(7, base, 16, 12, 1.2f, { 2 }));
    frames.push_back(MakeFrame(9, base));
    for (size_t i = 0; i < frames.size(); ++i) {
        // Odd frames set the first attribute for both geometries, even frames for the second one
        // only. Frame 3 thus gets masks 1 and 1 and six values, 30 to 35; frame 4 gets masks 0 and
        // 1 and the three values 40 to 42.
        frames[i].geometryAttributeMasks = { i % 2, 1 };
        for (uint32_t v = 0; v < 3 * (i % 2 + 1); ++v)
            frames[i].geometryAttributeValues.push_back(uint32_t(i * 10 + v));
    }
    TempDirectory dir;
    const std::string path = dir.File("written.qrvm");
    std::string error;
    ASSERT_EQ(OrvaloQRVFile::WriteSequenceFile(path, frames, GridSequenceDescription(), error), ResultCode::Success)
        << error;

    SequenceFileReaderHandle handle;
    ASSERT_EQ(SequenceFileReader::Open(handle, path, error), ResultCode::Success) << error;
    ASSERT_EQ(SequenceFileReader::GetFrameCount(handle), frames.size());
    // Frames stay here during the pass in order, so frames 0, 1 and 6, which all use the base
    // mesh, must return one object even with other meshes in between.
    std::vector<EncodedFrame> read(frames.size());
    for (uint32_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(SequenceFileReader::ReadFrame(handle, i, read[i], error), ResultCode::Success) << error;
        ExpectSameFrame(read[i], frames[i], "in order, frame " + std::to_string(i));
    }
    EXPECT_EQ(read[0].mesh, read[1].mesh);
    EXPECT_EQ(read[0].mesh, read[6].mesh);

    std::mt19937 random(11);
    std::vector<uint32_t> order(frames.size());
    std::iota(order.begin(), order.end(), 0u);
    // Releases the meshes of the first pass. From here on only the reader can keep one, so the
    // random order makes it load meshes again.
    read.clear();
    for (int round = 0; round < 3; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        // A shuffled list reads each frame once per round, unlike random draws, which could miss
        // one.
        for (uint32_t i : order) {
            EncodedFrame frame;
            ASSERT_EQ(SequenceFileReader::ReadFrame(handle, i, frame, error), ResultCode::Success) << error;
            ExpectSameFrame(frame, frames[i], "random order, frame " + std::to_string(i));
        }
    }
}

// Without the frame info segment in memory, a frame's metadata and the channel
// blocks its walk decodes come in one read.
TEST(FrameReader, ChannelPrefetchFollowsTheWalk)
{
    // No frame has a mesh, so the counted bytes come from the frame info alone.
    std::vector<EncodedFrame> frames;
    for (int32_t i = 0; i < 20; ++i) {
        frames.push_back(MakeFrame(i, nullptr));
        // Each frame has its own letter, 'a' to 't', so metadata taken from the wrong frame would
        // show.
        frames.back().metadata.push_back({ "blob", std::string(60000, char('a' + i)) });
    }
    const std::vector<uint8_t> bytes = WriteGridFile(frames);
    // This decoder works on the bytes in memory and supplies the expected ranges without touching
    // the counters of the reader under test.
    SequenceDecoder decoder;
    ASSERT_EQ(ContainerFixture::OpenFile(bytes, decoder), ResultCode::Success);
    ASSERT_GT(decoder.GetHeaderFields().frameInfoSegmentSize, 0x100000u);
    const auto entry = [&](uint32_t i) {
        FrameDirectoryEntry e;
        EXPECT_EQ(decoder.GetFrameDirectoryEntry(i, &e), ResultCode::Success);
        return e;
    };
    // Size of the one range that covers all the given ones, gaps included, since a single read
    // fetches the gaps as well. Ranges 10 to 20 and 30 to 45 give 35. The list must not be empty.
    const auto span = [&](std::vector<ByteRange> ranges) {
        ByteRange covered = ranges[0];
        for (const ByteRange& r : ranges) {
            covered.begin = std::min(covered.begin, r.begin);
            covered.end = std::max(covered.end, r.end);
        }
        return covered.Size();
    };
    const FrameDirectoryEntry e16 = entry(16);
    const FrameDirectoryEntry e17 = entry(17);

    OpenedFile opened;
    OpenOrFail(opened, bytes);
    // Leaves the reader at frame 16, so the step to 17 needs only the transform blocks of frame
    // 17.
    ReadOrFail(opened.handle, 16);
    uint64_t before = ByteCount(opened.handle);
    uint64_t reads = ReadCount(opened.handle);
    ExpectSameFrame(ReadOrFail(opened.handle, 17), frames[17], "after 16");
    // Part counts are read apart from the other blocks, and not again when frame 17 names the same
    // range as frame 16. That makes one read or two.
    const uint64_t partCounts = e17.partCountsRange == e16.partCountsRange ? 0 : e17.partCountsRange.Size();
    EXPECT_EQ(ByteCount(opened.handle) - before,
        partCounts + span({ e17.frameMetadataRange, e17.geometryTransformsRange, e17.socketTransformsRange }));
    EXPECT_EQ(ReadCount(opened.handle) - reads, partCounts == 0 ? 1u : 2u);

    OpenedFile fresh;
    OpenOrFail(fresh, bytes);
    // Taken after the open, so the bytes the open itself reads do not count.
    before = ByteCount(fresh.handle);
    ExpectSameFrame(ReadOrFail(fresh.handle, 17), frames[17], "first");
    // With no earlier frame read, the walk starts at frame 16, not at 0, so the transform blocks
    // of 16 and 17 are both fetched. Only the metadata of frame 17 is needed.
    EXPECT_EQ(ByteCount(fresh.handle) - before,
        e17.partCountsRange.Size()
            + span({ e17.frameMetadataRange, e16.geometryTransformsRange, e16.socketTransformsRange,
                e17.geometryTransformsRange, e17.socketTransformsRange }));
}
