// Byte streams: memory chunks, the payload temp file, standard-stream wrappers, counting.
#include "../TempDirectory.h"
#include "file/io/CountingStream.h"
#include "file/io/MemoryCacheStream.h"
#include "file/io/PayloadFile.h"
#include "file/io/StdStreamWrapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using Orvalo::MemoryCacheStream;
using OrvaloQRVFile::CountingStream;
using OrvaloQRVFile::PayloadFile;
using OrvaloQRVTest::TempDirectory;

namespace {

// Repeatable test bytes: the same count and seed give the same data, so a test can compare without
// storing a copy.
std::vector<uint8_t> Pattern(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of this kind of generator repeat after very
        // short periods.
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Leaves the stream's flags, gcount and read position as the read set them, so callers can check
// them afterwards. Bytes a short read does not deliver stay zero.
std::vector<uint8_t> ReadBack(Orvalo::IStream& stream, uint64_t position, size_t count)
{
    std::vector<uint8_t> bytes(count);
    stream.seekg(position);
    stream.read(bytes);
    return bytes;
}

// One more than this no longer fits a signed 64-bit offset and would turn negative if converted.
constexpr uint64_t kLargestSignedOffset = 0x7FFFFFFFFFFFFFFFull;

} // namespace

// With size 0 and read position 0 the stream is already at its end, so good() is false although
// neither error flag is set.
TEST(MemoryCacheStream, NewStreamIsAtEndAndNotGood)
{
    MemoryCacheStream stream;
    EXPECT_TRUE(stream.eof());
    EXPECT_FALSE(stream.good());
    EXPECT_FALSE(stream.fail());
    EXPECT_FALSE(stream.bad());
    EXPECT_EQ(stream.GetChunkCount(), 0u);
    EXPECT_EQ(stream.tellp(), 0u);
    EXPECT_EQ(stream.tellg(), 0u);
    EXPECT_EQ(stream.gcount(), 0u);
}

TEST(MemoryCacheStream, WritesAcrossChunkBoundaryAndReadsBack)
{
    MemoryCacheStream stream;
    // One byte short of a 0x400000-byte chunk. The second write puts its first byte into that gap
    // and its other 0x400000 bytes fill chunk two exactly, so no third chunk appears.
    const auto first = Pattern(0x3FFFFF, 1);
    const auto second = Pattern(0x400001, 2);
    stream.write(first);
    EXPECT_EQ(stream.GetChunkCount(), 1u);
    stream.write(second);
    EXPECT_EQ(stream.GetSize(), 0x800000u);
    EXPECT_EQ(stream.GetChunkCount(), 2u);
    EXPECT_EQ(stream.tellp(), 0x800000u);

    // One read spanning the boundary, then the whole stream in one read.
    EXPECT_EQ(ReadBack(stream, 0x3FFFFE, 3), (std::vector<uint8_t> { first.back(), second[0], second[1] }));
    std::vector<uint8_t> all = ReadBack(stream, 0, 0x800000);
    // A read that ends exactly at the size reports eof without fail; only a short read fails.
    EXPECT_FALSE(stream.fail());
    EXPECT_TRUE(stream.eof());
    EXPECT_EQ(stream.gcount(), 0x800000u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), all.begin() + 0x3FFFFF));

    // Three whole chunks plus a tail written from an unaligned position.
    MemoryCacheStream large;
    // After the 5 bytes below, this write puts 0x3FFFFB bytes in the first chunk, fills two more
    // and leaves 22 in the fourth.
    const auto big = Pattern(3 * 0x400000 + 17, 3);
    large.write(Pattern(5, 4));
    large.write(big);
    EXPECT_EQ(large.GetChunkCount(), 4u);
    EXPECT_EQ(ReadBack(large, 5, big.size()), big);
}

TEST(MemoryCacheStream, ShortReadsAndSeeksReportThroughFailFlag)
{
    MemoryCacheStream stream;
    const auto data = Pattern(10, 5);
    stream.write(data);

    std::vector<uint8_t> buffer(10, 0xEE);
    // Six bytes remain from offset 4, so the ten-byte read is short: gcount is 6, the position
    // stops at 10 and the rest of the buffer keeps its 0xEE filler.
    stream.seekg(4);
    stream.read(buffer);
    EXPECT_EQ(stream.gcount(), 6u);
    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(std::equal(data.begin() + 4, data.end(), buffer.begin()));
    EXPECT_EQ(buffer[6], 0xEE);
    EXPECT_EQ(stream.tellg(), 10u);

    // A length-0 read changes nothing, not even gcount or the flag.
    stream.read(std::span<uint8_t>());
    EXPECT_EQ(stream.gcount(), 6u);
    EXPECT_TRUE(stream.fail());

    // The size itself is a valid seek target, and a successful seek clears the fail flag left by
    // the short read.
    stream.seekg(10);
    EXPECT_FALSE(stream.fail());
    EXPECT_TRUE(stream.eof());
    EXPECT_FALSE(stream.good());

    // One past the size is refused. The read position then stands at the end of the data.
    stream.seekg(11);
    EXPECT_TRUE(stream.fail());
    EXPECT_EQ(stream.tellg(), 10u);
    stream.seekg(kLargestSignedOffset + 1);
    EXPECT_TRUE(stream.fail());
    EXPECT_EQ(stream.tellg(), 10u);

    // A valid seek is enough to recover; no separate clear call is needed.
    stream.seekg(2);
    EXPECT_TRUE(stream.good());
    std::vector<uint8_t> two(2);
    stream.read(two);
    EXPECT_FALSE(stream.fail());
    EXPECT_EQ(two[0], data[2]);

    // The fail flag is shared by the output side, and writes leave it alone.
    stream.seekg(100);
    // Appends after the 10 existing bytes, giving 13. The refused seek had moved the read position
    // from 4 to 10, and the write does not touch it.
    stream.write(Pattern(3, 6));
    EXPECT_TRUE(stream.fail());
    EXPECT_EQ(stream.tellp(), 13u);
    EXPECT_EQ(stream.tellg(), 10u);
}

TEST(MemoryCacheStream, SeekpBeyondSizeGrowsWithoutWriting)
{
    MemoryCacheStream stream;
    stream.write(Pattern(4, 7));
    // Lands 8 bytes into the second chunk. The size grows at the seek itself, before anything is
    // written there.
    stream.seekp(0x400000 + 8);
    EXPECT_EQ(stream.GetSize(), 0x400008u);
    EXPECT_EQ(stream.GetChunkCount(), 2u);
    EXPECT_EQ(stream.tellp(), 0x400008u);
    stream.write(std::vector<uint8_t> { 1, 2 });
    EXPECT_EQ(stream.GetSize(), 0x40000Au);
    EXPECT_EQ(ReadBack(stream, 0x400008, 2), (std::vector<uint8_t> { 1, 2 }));

    // Seeking back overwrites in place and never shrinks the stream.
    stream.seekp(1);
    stream.write(std::vector<uint8_t> { 9 });
    EXPECT_EQ(stream.GetSize(), 0x40000Au);
    EXPECT_EQ(ReadBack(stream, 1, 1), (std::vector<uint8_t> { 9 }));
}

// Ten rounds of writing 100 bytes and reading them straight back. Each read ends exactly at the
// current size, and the following write must still extend the stream.
TEST(MemoryCacheStream, InterleavedAppendAndReadBack)
{
    MemoryCacheStream stream;
    const auto data = Pattern(1000, 8);
    std::vector<uint8_t> collected;
    for (size_t offset = 0; offset < data.size(); offset += 100) {
        stream.write(std::span<const uint8_t>(data.data() + offset, 100));
        std::vector<uint8_t> piece(100);
        stream.seekg(offset);
        stream.read(piece);
        ASSERT_FALSE(stream.fail());
        collected.insert(collected.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(collected, data);
}

TEST(PayloadFile, WritesAppendAfterReadsAndSeekp)
{
    TempDirectory directory;
    const std::string path = directory.File("payload.tmp");
    {
        // The inner scope ends the object's life before the directory is checked, because the file
        // is removed on destruction.
        PayloadFile payload(path);
        ASSERT_TRUE(payload.IsOpen());
        const auto first = Pattern(64, 9);
        const auto second = Pattern(32, 10);
        payload.write(first);
        // Moves the file's read position into the middle, so the next write shows that appending
        // does not depend on it.
        EXPECT_EQ(ReadBack(payload, 8, 4), std::vector<uint8_t>(first.begin() + 8, first.begin() + 12));
        EXPECT_EQ(payload.gcount(), 4u);
        EXPECT_EQ(payload.tellg(), 12u);

        payload.seekp(3); // no effect: writes always append
        payload.write(second);
        EXPECT_FALSE(payload.fail());
        // 64 + 32 bytes; had the seek to 3 counted, the total would be smaller.
        EXPECT_EQ(payload.tellp(), 96u);

        std::vector<uint8_t> expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(ReadBack(payload, 0, 96), expected);
        payload.write(std::vector<uint8_t> { 1, 2, 3 });
        EXPECT_EQ(payload.tellp(), 99u);
        EXPECT_EQ(ReadBack(payload, 96, 3), (std::vector<uint8_t> { 1, 2, 3 }));

        // A read past the end fails through the file stream's state.
        std::vector<uint8_t> tooMany(4);
        // Only one byte is left at offset 98 of 99, so one of the four requested is delivered.
        payload.seekg(98);
        payload.read(tooMany);
        EXPECT_TRUE(payload.fail());
        EXPECT_EQ(payload.gcount(), 1u);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(directory.IsEmpty());
}

TEST(PayloadFile, RemovesItselfWhenNothingWasWrittenAndTruncatesOldFile)
{
    TempDirectory directory;
    const std::string path = directory.File("payload.tmp");
    {
        // Its own scope closes the old file before PayloadFile opens the same path.
        std::ofstream old(path, std::ios::binary);
        old << "stale bytes";
    }
    {
        PayloadFile payload(path);
        ASSERT_TRUE(payload.IsOpen());
        // Checked while the object is alive: opening alone drops the 11 old bytes, with no write
        // needed.
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        EXPECT_EQ(payload.tellp(), 0u);
    }
    EXPECT_TRUE(directory.IsEmpty());
}

TEST(PayloadFile, UnopenableFileIsFailedAndLeavesNothing)
{
    TempDirectory directory;
    // The parent folder does not exist, so the file cannot be created. The final check also shows
    // that no folder was made on the way.
    const std::string path = directory.File("missing-folder/payload.tmp");
    {
        PayloadFile payload(path);
        EXPECT_FALSE(payload.IsOpen());
        EXPECT_TRUE(payload.fail());
        payload.write(std::vector<uint8_t> { 1 });
        EXPECT_TRUE(payload.fail());
        EXPECT_EQ(payload.tellp(), 1u); // counted even though the write failed
    }
    EXPECT_TRUE(directory.IsEmpty());
}

TEST(PayloadFile, SeekAboveLargestSignedOffsetFails)
{
    // Declared before the payload so that it is destroyed after it, once the payload has removed
    // its file.
    TempDirectory directory;
    PayloadFile payload(directory.File("payload.tmp"));
    payload.write(Pattern(8, 11));
    payload.seekg(kLargestSignedOffset + 1);
    EXPECT_TRUE(payload.fail());
    // As a signed offset this value would be -1.
    payload.seekg(~uint64_t(0));
    EXPECT_TRUE(payload.fail());
}

TEST(StdStreamWrapper, ForwardsAndRefusesUnsignedSeekPositions)
{
    // Both wrappers share this one stream, including its state flags, while its read and write
    // positions stay separate.
    std::stringstream text(std::ios::in | std::ios::out | std::ios::binary);
    Orvalo::STDOStreamWrapper out(&text);
    Orvalo::STDIStreamWrapper in(&text);
    out.write(std::vector<uint8_t> { 10, 20, 30, 40 });
    EXPECT_EQ(out.tellp(), 4u);
    // Overwrites the second byte, 20, in place; seekp returns the stream so the write can be
    // chained.
    out.seekp(1).write(std::vector<uint8_t> { 21 });
    EXPECT_FALSE(out.fail());
    EXPECT_EQ(ReadBack(in, 0, 4), (std::vector<uint8_t> { 10, 21, 30, 40 }));
    EXPECT_EQ(in.gcount(), 4u);
    EXPECT_TRUE(in.good());

    std::vector<uint8_t> one(1);
    in.seekg(kLargestSignedOffset + 1);
    EXPECT_TRUE(in.fail());
    // Without this the output wrapper would already report failure from the input side's refused
    // seek, and the next check would prove nothing.
    text.clear();
    out.seekp(~uint64_t(0));
    EXPECT_TRUE(out.fail());
    text.clear();

    // A read past the end reports eof and the count delivered.
    std::vector<uint8_t> five(5);
    // Two of the four bytes remain from here, so the five-byte read delivers 2.
    in.seekg(2);
    in.read(five);
    EXPECT_TRUE(in.fail());
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.gcount(), 2u);
}

// Reads through the counter and checks its totals against a hand-worked path; flags, gcount and
// position come from the wrapped stream.
TEST(CountingStream, CountsReadsBytesAndSeekDistance)
{
    MemoryCacheStream source;
    source.write(Pattern(32, 12));
    CountingStream counting(&source);

    std::vector<uint8_t> four(4), two(2);
    // Covers 0 to 4. The next read starts at 10, a jump of 6, and ends at 12; the last goes back
    // to 0, a jump of 12. Bytes are 4 + 2 + 4.
    counting.read(four);
    counting.seekg(10).read(two);
    counting.seekg(0).read(four);
    EXPECT_EQ(counting.GetReadCount(), 3u);
    EXPECT_EQ(counting.GetByteCount(), 10u);
    EXPECT_EQ(counting.GetSeekDistance(), 0u + 6u + 12u);
    EXPECT_EQ(counting.tellg(), 4u);
    EXPECT_EQ(counting.gcount(), 4u);
    EXPECT_FALSE(counting.fail());

    // The source holds 32 bytes. Its refused seek moves the position from 4 to the end instead of
    // leaving it.
    counting.seekg(40);
    EXPECT_TRUE(counting.fail());
    EXPECT_EQ(counting.tellg(), 32u); // the source's own position
}
