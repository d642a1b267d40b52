// File header: byte layout, the probe's checks in order, and the header checksum.
#include "file/format/FileHeader.h"
#include "../TempDirectory.h"
#include "file/format/HeaderChecksum.h"
#include "file/io/LittleEndian.h"
#include "file/io/MemoryCacheStream.h"
#include "file/io/StdStreamWrapper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;
using OrvaloQRVTest::TempDirectory;

namespace {

// The sizes satisfy 388 < 448 < 1024: the region holds the whole header plus 60 bytes, and the
// file goes on past the region.
constexpr uint64_t kRegionSize = 448;
constexpr uint64_t kTotalSize = 1024;

// Neighbouring fields get different values, so that a swapped or shifted field changes the bytes
// that the layout test compares.
FileHeader SampleHeader()
{
    FileHeader header;
    for (size_t i = 0; i < 16; ++i)
        header.fileId[i] = static_cast<uint8_t>(0xA0 + i);
    header.totalSize = kTotalSize;
    header.headerRegionSize = kRegionSize;
    header.writerVersion = { 1, 2, 3, 4 };
    header.writerCodes = { 0, 3 };
    header.frameInfoSegmentSize = 64;
    header.maxima = { 11, 12, 13, 14, 15, 16, 17, 18, 19 };
    return header;
}

// A whole file: header, some non-zero region bytes, checksum, zero-filled rest.
std::vector<uint8_t> SampleFile(const FileHeader& header = SampleHeader())
{
    std::vector<uint8_t> file;
    WriteFileHeader(header, file);
    // The product i * 7 is a multiple of 256 only when i is, and 388 to 447 contains no such i, so
    // none of these bytes is zero for the default header.
    for (uint64_t i = kFileHeaderSize; i < header.headerRegionSize; ++i)
        file.push_back(static_cast<uint8_t>(i * 7));
    // This must come before the resize: at this point the vector ends with the region, and the
    // checksum covers the region alone.
    StoreU64LE(file.data() + kHeaderChecksumOffset, HeaderChecksum(file));
    // The cap of 4096 lets a header declare a total of 2^64 - 1 without an allocation of that
    // size; the file is then shorter than it claims.
    file.resize(header.totalSize > 4096 ? 4096 : header.totalSize, 0x5A);
    return file;
}

// The caller's `out` goes straight to the probe, so a test can set a marker and see whether a
// failure overwrote it.
ResultCode ProbeBytes(const std::vector<uint8_t>& bytes, uint64_t* out)
{
    Orvalo::MemoryCacheStream stream;
    stream.write(bytes);
    return ProbeFileHeader(&stream, out);
}

// Line feeds become carriage return and line feed, as a text-mode copy does.
std::vector<uint8_t> ToCrLf(const std::vector<uint8_t>& bytes)
{
    // A line feed that already follows a carriage return gets another one as well: 0A 0D 0A
    // becomes 0D 0A 0D 0D 0A. Other bytes pass unchanged.
    std::vector<uint8_t> converted;
    for (uint8_t b : bytes) {
        if (b == 0x0A)
            converted.push_back(0x0D);
        converted.push_back(b);
    }
    return converted;
}

} // namespace

TEST(FileHeader, LayoutByHand)
{
    std::vector<uint8_t> bytes;
    WriteFileHeader(SampleHeader(), bytes);
    ASSERT_EQ(bytes.size(), 388u);
    // In order: 8 bytes of magic, the 4-byte text-mode guard 0A 0D 0A 00, four 16-bit version
    // parts 1, 0, 0, 0 and a reserved 32-bit zero.
    const std::vector<uint8_t> identity = { 0xC1, 0xDE, 0xC0, 0xD5, 0x46, 0x12, 0x1B, 0x07, 0x0A, 0x0D, 0x0A, 0x00, 1,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24), identity);
    EXPECT_EQ(bytes[24], 0xA0);
    EXPECT_EQ(bytes[39], 0xAF);
    // Little-endian 64-bit sizes: 1024 is 0x400, stored as 00 04, and 448 is 0x1C0, stored as C0
    // 01.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 56),
        (std::vector<uint8_t> { 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0xC0, 0x01, 0, 0, 0, 0, 0, 0 }));
    // Four 16-bit writer version parts, two single-byte writer codes, then six reserved bytes up
    // to offset 72.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 56, bytes.begin() + 72),
        (std::vector<uint8_t> { 1, 0, 2, 0, 3, 0, 4, 0, 0, 3, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(LoadU64LE(bytes.data() + 72), 64u);
    // The nine 32-bit maxima fill offsets 352 to 387, so the first and last entries fix the
    // position of the whole array.
    EXPECT_EQ(LoadU32LE(bytes.data() + 352), 11u);
    EXPECT_EQ(LoadU32LE(bytes.data() + 384), 19u);

    // Every field reads back, from an unaligned position too.
    FileHeader changed = SampleHeader();
    // The reserved fields and the checksum get distinct non-zero values, so a reader that skips
    // one of them fails the comparison.
    changed.reserved20 = 5;
    changed.reserved66[5] = 6;
    changed.reserved80[255] = 7;
    changed.checksum = 0x0102030405060708ull;
    changed.reserved344 = 8;
    changed.reserved348 = 9;
    // One leading byte puts the header at an odd address and shows that writing appends to the
    // vector instead of replacing its content.
    std::vector<uint8_t> shifted = { 0xFF };
    WriteFileHeader(changed, shifted);
    ByteCursor cursor(shifted);
    ASSERT_TRUE(cursor.Skip(1));
    FileHeader read;
    ASSERT_TRUE(ReadFileHeader(cursor, read));
    EXPECT_EQ(read, changed);
    EXPECT_EQ(cursor.remaining(), 0u);

    // Starting one byte into the header leaves 387 bytes, one too few. The refused read must leave
    // the cursor where it was.
    ByteCursor tooShort(shifted.data() + 2, 387);
    EXPECT_FALSE(ReadFileHeader(tooShort, read));
    EXPECT_EQ(tooShort.Position(), 0u);
}

TEST(FileHeader, ProbeAcceptsSoundFileAndStandsAfterLastByte)
{
    const auto file = SampleFile();
    Orvalo::MemoryCacheStream stream;
    stream.write(file);
    uint64_t regionSize = 0;
    EXPECT_EQ(ProbeFileHeader(&stream, &regionSize), ResultCode::Success);
    EXPECT_EQ(regionSize, kRegionSize);
    // Position 1024 equals the declared total size, so a caller that goes on reading has to seek
    // first.
    EXPECT_EQ(stream.tellg(), kTotalSize);

    EXPECT_EQ(ProbeFileHeader(nullptr, &regionSize), ResultCode::InvalidArguments);
    EXPECT_EQ(ProbeFileHeader(&stream, nullptr), ResultCode::InvalidArguments);
}

TEST(FileHeader, ProbeRefusesEveryTruncation)
{
    const auto file = SampleFile();
    // The marker 77 differs from the region size of 448, so a write by a failing probe would be
    // noticed.
    uint64_t regionSize = 77;
    for (size_t length = 0; length < file.size(); ++length) {
        const std::vector<uint8_t> prefix(file.begin(), file.begin() + length);
        // The first 80 bytes end with the frame info segment size. A shorter prefix does not count
        // as a file of this format, while a longer one is recognised but cut off.
        const ResultCode expected = length < 80 ? ResultCode::InvalidFile : ResultCode::FileCorrupted;
        ASSERT_EQ(ProbeBytes(prefix, &regionSize), expected) << length;
    }
    EXPECT_EQ(regionSize, 77u); // never written on failure
}

TEST(FileHeader, ProbeOnRealFiles)
{
    TempDirectory directory;
    const auto file = SampleFile();
    // The lengths sit on both sides of the two limits: 79 and 80 for recognition, 1023 and 1024
    // for completeness.
    const struct {
        size_t length;
        ResultCode expected;
    } cases[] = { { 0, ResultCode::InvalidFile }, { 47, ResultCode::InvalidFile }, { 79, ResultCode::InvalidFile },
        { 80, ResultCode::FileCorrupted }, { kTotalSize - 1, ResultCode::FileCorrupted },
        { kTotalSize, ResultCode::Success } };
    for (const auto& c : cases) {
        const std::string path = directory.File("probe.qrvm");
        {
            // The inner scope closes and flushes the file before it is opened for reading;
            // truncation clears what the previous case left at the same path.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(c.length));
        }
        std::ifstream in(path, std::ios::binary);
        Orvalo::STDIStreamWrapper stream(&in);
        uint64_t regionSize = 0;
        EXPECT_EQ(ProbeFileHeader(&stream, &regionSize), c.expected) << c.length;
    }
}

TEST(FileHeader, ProbeChecksInOrder)
{
    const FileHeader sound = SampleHeader();
    auto withHeader = [](FileHeader header) { return SampleFile(header); };
    uint64_t regionSize = 0;

    // A text-mode copy keeps the magic and fails on the guard.
    const auto converted = ToCrLf(SampleFile());
    EXPECT_EQ(LoadU64LE(converted.data()), kFileMagic);
    EXPECT_EQ(ProbeBytes(converted, &regionSize), ResultCode::CorruptedByTextMode);

    // The header starts with a wrong magic, guard and version together. Each is repaired in turn,
    // so the reported code proves which check comes first.
    FileHeader h = sound;
    h.magic ^= 1;
    h.textModeGuard = 0;
    h.formatVersion = { 2, 0, 0, 0 };
    EXPECT_EQ(ProbeBytes(withHeader(h), &regionSize), ResultCode::InvalidFile);
    h.magic = kFileMagic;
    EXPECT_EQ(ProbeBytes(withHeader(h), &regionSize), ResultCode::CorruptedByTextMode);
    h.textModeGuard = kTextModeGuard;
    EXPECT_EQ(ProbeBytes(withHeader(h), &regionSize), ResultCode::IncompatibleVersion);
    // A difference in the last version part alone is enough to refuse the file.
    h.formatVersion = { 1, 0, 0, 1 };
    EXPECT_EQ(ProbeBytes(withHeader(h), &regionSize), ResultCode::IncompatibleVersion);

    // Versions are checked before sizes, sizes before the file length.
    h.headerRegionSize = 0;
    // Both sizes are impossible here, yet the version, still wrong, must be what is reported.
    h.totalSize = ~uint64_t(0);
    EXPECT_EQ(ProbeBytes(withHeader(h), &regionSize), ResultCode::IncompatibleVersion);

    // The region must hold the 388 header bytes and end before the total size, and the total must
    // fit the 1024-byte stream. A total of 449 passes although the stream is longer, so bytes past
    // the declared end are accepted. In the last row the region is below the total, which leaves
    // the file length as the reason to refuse.
    const struct {
        uint64_t headerRegionSize;
        uint64_t totalSize;
        ResultCode expected;
    } sizes[] = {
        { 387, kTotalSize, ResultCode::FileCorrupted },
        { 388, kTotalSize, ResultCode::Success }, // alignment is checked when the region is opened
        { kRegionSize, kRegionSize, ResultCode::FileCorrupted },
        { kRegionSize, kRegionSize + 1, ResultCode::Success },
        { kRegionSize, kTotalSize + 1, ResultCode::FileCorrupted },
        { kRegionSize, 0x8000000000000000ull, ResultCode::FileCorrupted },
        { kRegionSize, ~uint64_t(0), ResultCode::FileCorrupted },
        { ~uint64_t(0) - 1, ~uint64_t(0), ResultCode::FileCorrupted },
    };
    for (const auto& s : sizes) {
        FileHeader sized = sound;
        sized.headerRegionSize = s.headerRegionSize;
        sized.totalSize = s.totalSize;
        std::vector<uint8_t> bytes;
        WriteFileHeader(sized, bytes);
        // The stream stays at 1024 bytes in every case, so the declared sizes alone decide. No
        // checksum is computed for these files, and the successes show that the probe does not ask
        // for one.
        bytes.resize(kTotalSize, 0);
        regionSize = 0;
        EXPECT_EQ(ProbeBytes(bytes, &regionSize), s.expected) << s.headerRegionSize << " " << s.totalSize;
        if (s.expected == ResultCode::Success) {
            EXPECT_EQ(regionSize, s.headerRegionSize);
        }

        // The standard-stream wrapper refuses unsigned positions it cannot seek to.
        std::stringstream text(std::string(bytes.begin(), bytes.end()), std::ios::in | std::ios::binary);
        Orvalo::STDIStreamWrapper stream(&text);
        EXPECT_EQ(ProbeFileHeader(&stream, &regionSize), s.expected);
    }
}

TEST(HeaderChecksum, EveryByteCountsExceptTheChecksumField)
{
    std::vector<uint8_t> region = SampleFile();
    // The checksum covers the region, so the fill bytes after it are cut off first.
    region.resize(kRegionSize);
    const std::vector<uint8_t> original = region;
    const uint64_t base = HeaderChecksum(region);
    EXPECT_EQ(region, original); // the caller's bytes stay as they were
    // The stored value equals a fresh checksum although the field was empty when it was computed
    // and is filled now.
    EXPECT_EQ(LoadU64LE(region.data() + kHeaderChecksumOffset), base);

    for (size_t i = 0; i < region.size(); ++i) {
        // The flips change the lowest bit, the highest bit and all bits. The same XOR afterwards
        // restores the byte, so each round differs from the original in one byte.
        for (uint8_t flip : { 0x01, 0x80, 0xFF }) {
            region[i] ^= flip;
            const bool inField = i >= 336 && i < 344;
            ASSERT_EQ(HeaderChecksum(region) == base, inField) << i << " " << int(flip);
            region[i] ^= flip;
        }
    }

    // The checksum field counts as zero; the plain hash does see it.
    std::vector<uint8_t> zeroed = region;
    StoreU64LE(zeroed.data() + kHeaderChecksumOffset, 0);
    EXPECT_EQ(HashBytes64(zeroed.data(), zeroed.size()), base);
    EXPECT_NE(HashBytes64(region.data(), region.size()), base);

    // A region that ends inside the field: only the bytes present are taken as zero.
    const std::vector<uint8_t> shortRegion(region.begin(), region.begin() + 340);
    // With 340 bytes, the field's first four bytes, 336 to 339, are present and must be zeroed
    // without touching 340 to 343.
    std::vector<uint8_t> shortZeroed = shortRegion;
    std::fill(shortZeroed.begin() + 336, shortZeroed.end(), 0);
    EXPECT_EQ(HeaderChecksum(shortRegion), HashBytes64(shortZeroed.data(), shortZeroed.size()));
}

TEST(HeaderChecksum, HashValuesArePinned)
{
    // Files store these values: the hash constants must never change. The values
    // were also computed by an independent model of the algorithm.
    const uint8_t abc[] = { 'a', 'b', 'c' };
    std::vector<uint8_t> zeros(388, 0);
    std::vector<uint8_t> everyByte(256);
    for (size_t i = 0; i < 256; ++i)
        everyByte[i] = static_cast<uint8_t>(i);
    // An empty input has a fixed hash of its own, and a null pointer is accepted with length 0.
    EXPECT_EQ(HashBytes64(nullptr, 0), 0x492B8D6066C09227ull);
    EXPECT_EQ(HashBytes64(abc, 3), 0xE7216FE9354ADEDBull);
    EXPECT_EQ(HashBytes64(zeros.data(), zeros.size()), 0x59728315AE65DC67ull);
    // Every byte value, so every table entry is used, rotations by 0 included.
    EXPECT_EQ(HashBytes64(everyByte.data(), everyByte.size()), 0x6AE04D5BCBFB1B95ull);
    // The checksum field is already zero here, so zeroing it changes nothing and both functions
    // must agree.
    EXPECT_EQ(HeaderChecksum(zeros), HashBytes64(zeros.data(), zeros.size()));

    // Equal bytes at different positions hash differently.
    const uint8_t ab[] = { 'a', 'b' };
    const uint8_t ba[] = { 'b', 'a' };
    EXPECT_NE(HashBytes64(ab, 2), HashBytes64(ba, 2));
}
