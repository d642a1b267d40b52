// Opening sequence files: the accessors of an empty and of an open handle, every
// refusal with its message, the frame info segment cache and part ranges.
#include "ReaderFixture.h"

#include "file/io/ResultMessages.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ReaderFixture;
using OrvaloQRVFile::PartMeshletRanges;
using OrvaloQRVFile::PartTriangleRange;
using OrvaloQRVTest::TempDirectory;

namespace {

// Writes three frames numbered -3, 0 and 7, where the middle one has no mesh and the outer two
// share one mesh object. The gaps in the numbering matter: tests below rely on index 2 holding
// number 7 and on number 3 being absent although it lies inside the range. The result is plain
// bytes, so a caller can damage them before they are opened.
std::vector<uint8_t> SmallFile(SequenceEncoderDescriptor descriptor = GridDescriptor())
{
    auto mesh = EncodeGrid(4, 3, 0.0f);
    return WriteGridFile({ MakeFrame(-3, mesh), MakeFrame(0, nullptr), MakeFrame(7, mesh) }, std::move(descriptor));
}

} // namespace

TEST(SequenceFileReader, EmptyHandleGivesDefaults)
{
    SequenceFileReaderHandle handle;
    EXPECT_EQ(SequenceFileReader::GetFrameCount(handle), 0u);
    EXPECT_EQ(SequenceFileReader::GetFrameRange(handle), std::make_pair(0, 0));
    // Even without an open file the accessors that return a reference must have something to refer
    // to, so an empty handle yields default records. The magic, guard and version are already
    // filled in there, while sizes and ids are zero.
    const FileHeader& header = SequenceFileReader::GetFileHeader(handle);
    EXPECT_EQ(header.magic, 0x071B1246D5C0DEC1ull);
    EXPECT_EQ(header.textModeGuard, 0x000A0D0Au);
    EXPECT_EQ(header.formatVersion, (std::array<uint16_t, 4> { 1, 0, 0, 0 }));
    EXPECT_EQ(header.totalSize, 0u);
    EXPECT_EQ(header.fileId, (std::array<uint8_t, 16> {}));
    EXPECT_EQ(SequenceFileReader::GetHeaderInfo(handle).headerRegionSize, 0u);
    EXPECT_EQ(SequenceFileReader::GetFileMaxima(handle), FileMaxima {});
    const InitSegmentRecord& init = SequenceFileReader::GetInitSegment(handle);
    EXPECT_EQ(init.frameCount, 0u);
    EXPECT_EQ(init.playbackInfo.framerateNumerator, 30u);
    EXPECT_EQ(init.playbackInfo.framerateDenominator, 1u);
    EXPECT_EQ(init.playbackInfo.sequenceIndexIncrement, 1u);
    // The default bounds are an inverted box, with the minimum at the largest float and the
    // maximum at the lowest. Taking the min and max with a first real point then gives exactly
    // that point.
    EXPECT_EQ(init.boundsMin[0], FLT_MAX);
    EXPECT_EQ(init.boundsMax[2], -FLT_MAX);
    EXPECT_TRUE(SequenceFileReader::GetComponentAttributeIds(handle).empty());
    EXPECT_TRUE(SequenceFileReader::GetGeometryAttributes(handle).empty());
    EXPECT_EQ(SequenceFileReader::GetAttributeRegistry(handle), nullptr);

    uint32_t index = 0;
    int32_t number = 0;
    // Unlike the accessors above, calls that look up or read a frame report the missing file
    // through their result code.
    EXPECT_EQ(SequenceFileReader::FindFrame(handle, 0, &index), ResultCode::NotInitialized);
    EXPECT_EQ(SequenceFileReader::GetFrameNumber(handle, 0, &number), ResultCode::NotInitialized);
    EncodedFrame frame;
    // The 12 is a marker: a refused read has to leave the caller's frame as it was, which the last
    // check of this test confirms.
    frame.frameNumber = 12;
    std::string error;
    EXPECT_EQ(SequenceFileReader::ReadFrame(handle, 0, frame, error), ResultCode::NotInitialized);
    EXPECT_EQ(error, "The OrvaloQRV file is not open");
    EXPECT_EQ(frame.frameNumber, 12);
}

TEST(SequenceFileReader, OpenDescribesTheFile)
{
    SequenceEncoderDescriptor descriptor = GridDescriptor();
    // Two custom names surround a built-in one, and "weight" differs from the others in data type.
    // This shows that ids are resolved by name and that count and type are carried through
    // unchanged.
    descriptor.geometryAttributes = { { "tint", 3, 0 }, { "weight", 1, 1 }, { "texcoord", 2, 0 } };
    const std::vector<uint8_t> bytes = SmallFile(descriptor);
    TempDirectory dir;
    SequenceFileReaderHandle handle;
    // The text is set beforehand to show that a successful open clears an old message instead of
    // leaving it in place.
    std::string error = "stale";
    ASSERT_EQ(OpenBytes(dir, bytes, handle, error), ResultCode::Success) << error;
    EXPECT_EQ(error, "");

    EXPECT_EQ(SequenceFileReader::GetFrameCount(handle), 3u);
    EXPECT_EQ(SequenceFileReader::GetFrameRange(handle), std::make_pair(-3, 7));
    EXPECT_EQ(SequenceFileReader::GetFileHeader(handle).fileId, ContainerFixture::SampleRecord().fileId);
    EXPECT_EQ(SequenceFileReader::GetHeaderInfo(handle).writerVersion, (std::array<uint16_t, 4> { 1, 0, 0, 0 }));
    EXPECT_EQ(SequenceFileReader::GetHeaderInfo(handle).headerRegionSize, ContainerFixture::HeaderRegionSizeOf(bytes));
    // The frame without a mesh adds nothing to the maximum and the other two use the same mesh, so
    // the file's maximum equals that one mesh's count.
    EXPECT_EQ(SequenceFileReader::GetFileMaxima(handle).maxMeshletCount, EncodeGrid(4, 3, 0.0f)->meshletCount);
    EXPECT_EQ(SequenceFileReader::GetInitSegment(handle).socketNames, descriptor.socketNames);
    // A rate of 24 differs from the default of 30 seen on an empty handle, so this value can only
    // have come from the file.
    EXPECT_EQ(SequenceFileReader::GetInitSegment(handle).playbackInfo.framerateNumerator, 24u);
    // "vertexId" is the first custom name: slot 0, type 7; "tint" and "weight" follow.
    EXPECT_EQ(SequenceFileReader::GetComponentAttributeIds(handle), (std::vector<uint32_t> { 0, 0, 0, 3, 3, 7 }));
    // Entries keep the order of the descriptor, not the order of their ids. "texcoord" resolves to
    // 3, the same id that its two components have in the list above, while the custom names get
    // ids of their own.
    const std::vector<GeometryAttributeEntry> expected = { { 10, 3, 0 }, { 11, 1, 1 }, { 3, 2, 0 } };
    EXPECT_EQ(SequenceFileReader::GetGeometryAttributes(handle), expected);
    const auto registry = SequenceFileReader::GetAttributeRegistry(handle);
    ASSERT_NE(registry, nullptr);
    EXPECT_STREQ(registry->TypeName(7), "vertexId");
    EXPECT_EQ(registry->CustomDataType(7), 1u);
    // Type 11 is "weight", and its data type 1 is the last number of its descriptor entry.
    EXPECT_EQ(registry->CustomDataType(11), 1u);

    uint32_t index = 99;
    // FindFrame goes from a frame number to an index, and GetFrameNumber below goes the other way:
    // number 7 is at index 2, and index 1 holds number 0.
    EXPECT_EQ(SequenceFileReader::FindFrame(handle, 7, &index), ResultCode::Success);
    EXPECT_EQ(index, 2u);
    // Number 3 lies between -3 and 7, yet no frame has it. Being inside the frame range is
    // therefore not enough for a lookup to succeed.
    EXPECT_EQ(SequenceFileReader::FindFrame(handle, 3, &index), ResultCode::NotFound);
    // The same absent number with a null output gives InvalidArguments and not NotFound, so the
    // pointer check takes precedence over the search.
    EXPECT_EQ(SequenceFileReader::FindFrame(handle, 3, nullptr), ResultCode::InvalidArguments);
    int32_t number = 0;
    EXPECT_EQ(SequenceFileReader::GetFrameNumber(handle, 1, &number), ResultCode::Success);
    EXPECT_EQ(number, 0);
    // With three frames, index 3 is the first one out of bounds.
    EXPECT_EQ(SequenceFileReader::GetFrameNumber(handle, 3, &number), ResultCode::OutOfBounds);
    EXPECT_EQ(SequenceFileReader::GetFrameNumber(handle, 0, nullptr), ResultCode::InvalidArguments);

    ResetReaderHandle(handle);
    EXPECT_EQ(SequenceFileReader::GetFrameCount(handle), 0u);
    DestroySequenceFileReader(handle);
}

TEST(SequenceFileReader, FailedOpenEmptiesTheHandle)
{
    TempDirectory dir;
    SequenceFileReaderHandle handle;
    std::string error;
    // The handle starts out holding a good file, so the checks after the failed open show that the
    // old contents are dropped and not kept as a fallback.
    ASSERT_EQ(OpenBytes(dir, SmallFile(), handle, error), ResultCode::Success) << error;
    const std::string missing = dir.File("missing.qrvm");
    EXPECT_EQ(SequenceFileReader::Open(handle, missing, error), ResultCode::IOError);
    EXPECT_EQ(error, "Failed to open OrvaloQRV file: " + missing);
    EXPECT_FALSE(handle);
    EXPECT_EQ(SequenceFileReader::GetFrameCount(handle), 0u);
    // A directory opens as a stream but is no file either.
    const std::string folder = dir.Path().string();
    EXPECT_EQ(SequenceFileReader::Open(handle, folder, error), ResultCode::IOError);
    EXPECT_EQ(error, "Failed to open OrvaloQRV file: " + folder);
    EXPECT_FALSE(handle);
}

// Every refusal of a file, each made by one change to a sound file.
TEST(SequenceFileReader, OpenRefusalsAndTheirMessages)
{
    const std::string corrupted = ResultToString(ResultCode::FileCorrupted);
    struct Case {
        const char* label;
        SequenceEncoderDescriptor descriptor;
        // Returns whether the change could be made. A text patch that finds nothing to replace
        // then fails the test at once, instead of letting an unchanged file be judged.
        std::function<bool(std::vector<uint8_t>&)> damage;
        ResultCode code;
        std::string message;
    };
    // The placeholder names have the same length as "position", so the patch can swap the text
    // without moving any later byte. The expected messages are about names and not the checksum,
    // so a patched file has to get past the checksum check first.
    SequenceEncoderDescriptor renamed = GridDescriptor();
    renamed.attributes[1].name = "positioX";
    SequenceEncoderDescriptor geometryPosition = GridDescriptor();
    geometryPosition.geometryAttributes = { { "positioY", 3, 0 } };
    // "texcoord" has two components in the sequence and three here. The file is written with this
    // clash already in it, so its damage function changes nothing and returns true.
    SequenceEncoderDescriptor geometryWider = GridDescriptor();
    geometryWider.geometryAttributes = { { "texcoord", 3, 0 } };
    SequenceEncoderDescriptor geometryFloatId = GridDescriptor();
    geometryFloatId.geometryAttributes = { { "vertexId", 1, 0 } };
    // The byte edits hit different stages. Byte 0 is in the magic. Byte 9 is in the guard after
    // it, 0x000A0D0A, stored as 0A 0D 0A 00, so writing 0A there replaces the 0D as a newline
    // conversion might. Byte 400 lies beyond the fixed header, where only the checksum notices a
    // flipped bit.
    const std::vector<Case> cases = {
        { "magic", GridDescriptor(), [](std::vector<uint8_t>& f) { return (f[0] ^= 1, true); }, ResultCode::InvalidFile,
            "file header: " + ResultToString(ResultCode::InvalidFile) },
        { "text mode", GridDescriptor(), [](std::vector<uint8_t>& f) { return (f[9] = 0x0A, true); },
            ResultCode::CorruptedByTextMode, "file header: " + ResultToString(ResultCode::CorruptedByTextMode) },
        { "checksum", GridDescriptor(), [](std::vector<uint8_t>& f) { return (f[400] ^= 0x10, true); },
            ResultCode::FileCorrupted, "init segment: " + corrupted },
        { "repeated position", renamed,
            [](std::vector<uint8_t>& f) { return PatchHeaderText(f, "positioX", "position"); },
            ResultCode::FileCorrupted, "Repeated attribute position" },
        { "first attribute", GridDescriptor(),
            [](std::vector<uint8_t>& f) { return PatchHeaderText(f, "position", "positioZ"); },
            ResultCode::FileCorrupted, "The first attribute is not position" },
        { "geometry position", geometryPosition,
            [](std::vector<uint8_t>& f) { return PatchHeaderText(f, "positioY", "position"); },
            ResultCode::FileCorrupted, "Invalid geometry attribute position" },
        { "geometry count clash", geometryWider, [](std::vector<uint8_t>&) { return true; }, ResultCode::FileCorrupted,
            "Invalid geometry attribute texcoord" },
        { "registry refusal", geometryFloatId, [](std::vector<uint8_t>&) { return true; }, ResultCode::FileCorrupted,
            "Invalid attribute name in file: custom attribute \"vertexId\" is float32, the sequence has it int32" },
    };
    TempDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes = SmallFile(c.descriptor);
        ASSERT_TRUE(c.damage(bytes));
        SequenceFileReaderHandle handle;
        std::string error;
        // A sound file is opened first, so the final check proves that the refusal emptied a
        // handle that was in use.
        ASSERT_EQ(OpenBytes(dir, SmallFile(), handle, error), ResultCode::Success) << error;
        EXPECT_EQ(OpenBytes(dir, bytes, handle, error, "damaged.qrvm"), c.code);
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(handle);
    }
}

// Frame info segments up to 1 MiB are read at open; a frame without a mesh
// then reads nothing. Larger ones are read piece by piece and still read right.
TEST(SequenceFileReader, FrameInfoSegmentCacheLimit)
{
    constexpr uint64_t kLimit = 0x100000;
    auto mesh = EncodeGrid(4, 3, 0.0f);
    // Frames 0, 3, 6 and so on carry the mesh, which leaves frame 1 without one. The fill letter
    // runs from 'a' to 't', so metadata returned for the wrong frame would be noticed.
    const auto build = [&](size_t valueSize) {
        std::vector<EncodedFrame> frames;
        for (int32_t i = 0; i < 20; ++i) {
            frames.push_back(MakeFrame(i, i % 3 == 0 ? mesh : nullptr));
            frames.back().metadata.push_back({ "blob", std::string(valueSize, char('a' + i)) });
        }
        return frames;
    };
    // Reads the frame info segment size from the header, where it is stored as 64 bits at byte 72.
    const auto segmentSize = [](const std::vector<uint8_t>& file) { return LoadU64LE(file.data() + 72); };
    // Grow the metadata until the segment is exactly 1 MiB.
    size_t valueSize = kLimit / 20;
    std::vector<uint8_t> exact;
    for (int step = 0; step < 8; ++step) {
        exact = WriteGridFile(build(valueSize));
        const uint64_t size = segmentSize(exact);
        if (size == kLimit)
            break;
        // Spreads the remaining gap over the 20 frames, signed because the file may be too large:
        // 640 bytes over shortens each value by 32. A gap below 20 divides to zero, so the value
        // then moves by one in the right direction and the search does not stall.
        const int64_t perFrame = (int64_t(kLimit) - int64_t(size)) / 20;
        valueSize = size_t(int64_t(valueSize) + (perFrame == 0 ? (size < kLimit ? 1 : -1) : perFrame));
    }
    ASSERT_EQ(segmentSize(exact), kLimit);
    // Adding 64 bytes to each of 20 values puts 1280 more bytes of metadata in the segment, which
    // takes it past the limit.
    const std::vector<EncodedFrame> larger = build(valueSize + 64);
    const std::vector<uint8_t> over = WriteGridFile(larger);
    ASSERT_GT(segmentSize(over), kLimit);

    TempDirectory dir;
    for (const auto& [file, cached] : { std::make_pair(exact, true), std::make_pair(over, false) }) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        SequenceFileReaderHandle handle;
        std::string error;
        ASSERT_EQ(OpenBytes(dir, file, handle, error), ResultCode::Success) << error;
        // Taken after the open, so bytes read while opening do not count. Frame 1 has no mesh and
        // needs only its frame info: the counter must stand still if that was cached and must move
        // if it was not.
        const uint64_t before = SequenceFileReader::GetReadCounters(handle)->GetByteCount();
        EncodedFrame frame;
        ASSERT_EQ(SequenceFileReader::ReadFrame(handle, 1, frame, error), ResultCode::Success) << error;
        EXPECT_EQ(SequenceFileReader::GetReadCounters(handle)->GetByteCount() == before, cached);
    }

    SequenceFileReaderHandle handle;
    std::string error;
    ASSERT_EQ(OpenBytes(dir, over, handle, error), ResultCode::Success) << error;
    // The order jumps forwards and backwards and ends with three neighbours in a row, mixing
    // frames with and without a mesh. A result that depended on the previously read piece would
    // show up here.
    for (uint32_t i : { 0u, 5u, 4u, 19u, 3u, 16u, 17u, 18u }) {
        EncodedFrame frame;
        ASSERT_EQ(SequenceFileReader::ReadFrame(handle, i, frame, error), ResultCode::Success) << error;
        ExpectSameFrame(frame, larger[i], "frame " + std::to_string(i));
    }
}

namespace {

// A mesh with only what PartMeshletRanges reads: descriptors and part ids.
OrvaloMesh PartMesh(const std::vector<uint32_t>& parts, const std::vector<uint32_t>& triangles)
{
    OrvaloMesh mesh;
    // The count comes from the part list alone, so both lists must have the same length for the
    // mesh to be consistent.
    mesh.meshletCount = uint32_t(parts.size());
    mesh.meshletPartIds = parts;
    for (uint32_t count : triangles) {
        // A descriptor takes three words, and the triangle count sits in the middle one from bit
        // 14 upwards: 5 triangles become 5 << 14 = 81920. The other words stay zero.
        mesh.meshletDescriptors.insert(mesh.meshletDescriptors.end(), { 0, count << 14, 0 });
        mesh.triangleCount += count;
    }
    return mesh;
}

} // namespace

TEST(SequenceFileReader, PartMeshletRanges)
{
    using R = PartTriangleRange;
    // Neighbouring meshlets of one part merge: 5 + 3 gives part 0 eight triangles from 0, and 4 +
    // 2 gives part 2 six triangles from 8. Part 1 has no meshlets and gets no range.
    EXPECT_EQ(
        PartMeshletRanges(PartMesh({ 0, 0, 2, 2 }, { 5, 3, 4, 2 })), (std::vector<R> { { 0, 0, 8 }, { 2, 8, 6 } }));
    // Only adjacent meshlets merge. Part 0 returns after part 1 and therefore gets a second range,
    // starting at 5 + 3 = 8.
    EXPECT_EQ(PartMeshletRanges(PartMesh({ 0, 1, 0 }, { 5, 3, 2 })),
        (std::vector<R> { { 0, 0, 5 }, { 1, 5, 3 }, { 0, 8, 2 } }));
    EXPECT_TRUE(PartMeshletRanges(PartMesh({}, {})).empty());
    // A read mesh: one range per part, in part order, covering every triangle.
    auto mesh = EncodeGrid(12, 10, 0.0f, true);
    const auto ranges = PartMeshletRanges(*mesh);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].part, 0u);
    // The first range starts at triangle 0, so its count is also where the second must begin; a
    // gap or overlap would fail here.
    EXPECT_EQ(ranges[1].firstTriangle, ranges[0].triangleCount);
    EXPECT_EQ(ranges[0].triangleCount + ranges[1].triangleCount, mesh->triangleCount);
}
