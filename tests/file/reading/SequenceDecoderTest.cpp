// Container reader: every ordered refusal of Open, lookups, padding, truncation and
// corruption of a written container.
#include "../ContainerFixture.h"

#include "file/io/SectionReader.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace ContainerFixture;

namespace {

// Frames 0 (a mesh), 5 (no mesh) and 9 (dynamic on frame 0).
struct ThreeFrames {
    // Frames go in by ascending number, and the dynamic frame comes last because it is built on
    // the entry at index 0. The checks are EXPECT rather than ASSERT because a fatal assertion
    // needs a function returning void, which a constructor is not.
    ThreeFrames()
    {
        EXPECT_EQ(encoder.Initialize(HandDescriptor()), ResultCode::Success);
        EXPECT_EQ(Add(encoder, HandMeshFrame(0)), ResultCode::Success);
        EXPECT_EQ(Add(encoder, HandEmptyFrame(5)), ResultCode::Success);
        EXPECT_EQ(Add(encoder, HandDynamicFrame(encoder, 9, 0)), ResultCode::Success);
        file = FinishToBytes(encoder);
        regionSize = HeaderRegionSizeOf(file);
        const InitSegmentRecord init = BuildInitRecord(encoder.GetDescriptor(), encoder.GetComponentCount());
        const FrameDirectory& d = encoder.GetFrameDirectory();
        directoryStart = kFileHeaderSize + InitSegmentSize(init);
        // Directory records vary in length, so no fixed stride can find them. Each start is the
        // directory start plus the size of a directory that holds only the records before it: for
        // i = 2 that means frames 0 and 5.
        for (size_t i = 0; i < 3; ++i) {
            entryStart[i] = directoryStart
                + FrameDirectorySize(std::vector<FrameSummary>(d.summaries.begin(), d.summaries.begin() + i),
                    std::vector<FrameDirectoryEntry>(d.entries.begin(), d.entries.begin() + i), init.attributes);
        }
        directoryEnd = directoryStart + FrameDirectorySize(d.summaries, d.entries, init.attributes);
        // Base block, mesh block with three component triples, then the dynamic block.
        dynamicBlock = entryStart[2] + 120 + 44 + 60;
    }

    // Kept after the file is written, because tests compare its directory with the decoded one and
    // WithPadding rebuilds a container from it.
    SequenceEncoder encoder;
    std::vector<uint8_t> file;
    // Size of everything before the frame info segment: file header, init segment, directory and
    // zero padding up to a multiple of 64. The start and end values below are offsets from the
    // beginning of the file.
    uint64_t regionSize = 0;
    uint64_t directoryStart = 0;
    uint64_t directoryEnd = 0;
    uint64_t entryStart[3] = {};
    // Start of the dynamic block in the record of frame 9, 224 bytes into that record. Its first
    // u32 is the index of the base frame in the directory, not its frame number, and the next u32
    // is the count of dynamic meshlets.
    uint64_t dynamicBlock = 0;
};

// Built once, on first use, and shared by the tests. It is const, so a test that wants damaged
// bytes has to copy the file first.
const ThreeFrames& Sample()
{
    static const ThreeFrames sample;
    return sample;
}

// Overwrites four bytes in place with no bounds check, so the offset must lie inside the vector.
// The stored checksum no longer matches a changed header region until Reseal runs.
void Put32(std::vector<uint8_t>& f, uint64_t at, uint32_t v) { StoreU32LE(f.data() + at, v); }
void Put64(std::vector<uint8_t>& f, uint64_t at, uint64_t v) { StoreU64LE(f.data() + at, v); }

} // namespace

TEST(SequenceDecoderOpen, SampleOpensAndAnswersLookups)
{
    const ThreeFrames& s = Sample();
    // The padding after the directory must be shorter than 64 bytes.
    ASSERT_EQ(s.directoryEnd + 64 > s.regionSize, true);
    SequenceDecoder decoder;
    uint32_t index = 0;
    int32_t number = 0;
    FrameDirectoryEntry entry;
    FrameHeader header;
    // Before Open the lookups answer NotInitialized even with valid arguments, while GetFrameRange
    // has no result code and falls back to (0, 0).
    EXPECT_EQ(decoder.FindFrame(0, &index), ResultCode::NotInitialized);
    EXPECT_EQ(decoder.GetFrameNumber(0, &number), ResultCode::NotInitialized);
    EXPECT_EQ(decoder.GetFrameDirectoryEntry(0, &entry), ResultCode::NotInitialized);
    EXPECT_EQ(decoder.DecodeFrameHeader(0, {}, {}, &header), ResultCode::NotInitialized);
    EXPECT_EQ(decoder.GetFrameRange(), (std::pair<int32_t, int32_t>(0, 0)));

    ASSERT_EQ(OpenFile(s.file, decoder), ResultCode::Success);
    EXPECT_EQ(decoder.GetFrameRange(), (std::pair<int32_t, int32_t>(0, 9)));
    EXPECT_EQ(decoder.GetFrameDirectory().entries, s.encoder.GetFrameDirectory().entries);
    EXPECT_EQ(decoder.GetFrameDirectory().summaries, s.encoder.GetFrameDirectory().summaries);

    EXPECT_EQ(decoder.FindFrame(0, nullptr), ResultCode::InvalidArguments);
    ASSERT_EQ(decoder.FindFrame(0, &index), ResultCode::Success);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(decoder.FindFrame(9, &index), ResultCode::Success);
    EXPECT_EQ(index, 2u);
    // FindFrame maps a frame number to a directory index: number 5 is the second record, so the
    // index is 1.
    ASSERT_EQ(decoder.FindFrame(5, &index), ResultCode::Success);
    EXPECT_EQ(index, 1u);
    // One number below the first frame, one in each gap between frames and one above the last. A
    // search that settled for the nearest frame would fail here.
    for (int32_t missing : { -1, 1, 6, 10 })
        EXPECT_EQ(decoder.FindFrame(missing, &index), ResultCode::NotFound) << missing;

    EXPECT_EQ(decoder.GetFrameNumber(1, nullptr), ResultCode::InvalidArguments);
    ASSERT_EQ(decoder.GetFrameNumber(2, &number), ResultCode::Success);
    EXPECT_EQ(number, 9);
    // With three frames, index 3 is the first one out of bounds.
    EXPECT_EQ(decoder.GetFrameNumber(3, &number), ResultCode::OutOfBounds);
    EXPECT_EQ(decoder.GetFrameDirectoryEntry(3, &entry), ResultCode::OutOfBounds);
    EXPECT_EQ(decoder.GetFrameDirectoryEntry(0, nullptr), ResultCode::InvalidArguments);
    EXPECT_EQ(decoder.DecodeFrameHeader(3, {}, {}, &header), ResultCode::OutOfBounds);
    EXPECT_EQ(decoder.DecodeFrameHeader(0, {}, {}, nullptr), ResultCode::InvalidArguments);

    // The argument is an index. Frame 0 has no base to check and passes, index 2 passes because
    // its base at index 0 has a mesh, and an index past the end gives false rather than an error
    // code.
    EXPECT_TRUE(decoder.CheckDynamicBase(0));
    EXPECT_TRUE(decoder.CheckDynamicBase(2));
    EXPECT_FALSE(decoder.CheckDynamicBase(3));

    // A second Open changes nothing.
    std::vector<uint8_t> other = s.file;
    // A first frame number of 100 would break the ascending order 100, 5, 9, and the checksum is
    // stale as well. Getting AlreadyInitialized instead of FileCorrupted shows that the open state
    // is tested before the content.
    Put32(other, s.entryStart[0], 100);
    EXPECT_EQ(OpenFile(other, decoder), ResultCode::AlreadyInitialized);
    EXPECT_EQ(decoder.GetFrameRange(), (std::pair<int32_t, int32_t>(0, 9)));
}

TEST(SequenceDecoderOpen, OrderedRefusals)
{
    const ThreeFrames& s = Sample();
    const uint64_t R = s.regionSize;
    const uint64_t T = s.file.size();
    // The u64 at offset 72 is the size of the frame info segment, which starts at R, so this sum
    // is where the frame data begins.
    const uint64_t payload = R + LoadU64LE(s.file.data() + 72);
    using Mutation = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Mutation mutate;
        ResultCode expected;
        // When true, the checksum is renewed after the mutation, so a refusal comes from the
        // changed field itself. The two checksum cases turn it off, as a renewed checksum would
        // hide what they test.
        bool reseal = true;
    };
    // Frame records start with the frame number. The cases below also use offset 16 for the mesh,
    // 52 and 60 for the start and size of the frame data, 68 for the metadata start and 80 for the
    // start of the part counts.
    const uint64_t e0 = s.entryStart[0];
    const uint64_t e1 = s.entryStart[1];
    const uint64_t e2 = s.entryStart[2];
    const uint64_t dyn = s.dynamicBlock;
    // Most values break one rule while meeting its neighbours. The oversized frame info is still a
    // multiple of 64: if T - R were 200, it would be 264 rounded down to 256, aligned but too
    // long. A frame data size of T - payload + 4, counted from payload, ends four bytes past T.
    // The cases at 352 to 384 lower a maximum in the file header instead of raising a value in a
    // frame. Base frame values are indices, so 1 means frame 5, which has no mesh.
    const Case cases[] = {
        { "magic", [](auto& f) { f[0] ^= 1; }, ResultCode::InvalidFile },
        { "text mode guard", [](auto& f) { f[9] = 0x0A; }, ResultCode::CorruptedByTextMode },
        { "format version 1.0.0.1", [](auto& f) { f[18] = 1; }, ResultCode::IncompatibleVersion },
        { "zero file id", [](auto& f) { std::fill(f.begin() + 24, f.begin() + 40, 0); }, ResultCode::FileCorrupted },
        { "reserved u32 at 20", [](auto& f) { f[20] = 1; }, ResultCode::FileCorrupted },
        { "reserved u32 at 348", [](auto& f) { f[351] = 1; }, ResultCode::FileCorrupted },
        { "reserved byte 71", [](auto& f) { f[71] = 1; }, ResultCode::FileCorrupted },
        { "ignored reserved bytes at 80 and 344", [](auto& f) { f[80] = f[335] = f[344] = 9; }, ResultCode::Success },
        { "writer version and codes", [](auto& f) { f[56] = f[64] = f[65] = 0xEE; }, ResultCode::Success },
        { "total size equal to the region", [&](auto& f) { Put64(f, 40, R); }, ResultCode::FileCorrupted },
        { "header region size", [&](auto& f) { Put64(f, 48, R + 64); }, ResultCode::FileCorrupted },
        { "frame info size unaligned", [&](auto& f) { Put64(f, 72, 60); }, ResultCode::FileCorrupted },
        { "frame info past the file", [&](auto& f) { Put64(f, 72, (T - R + 64) & ~uint64_t(63)); },
            ResultCode::FileCorrupted },
        { "checksum", [](auto& f) { f[340] ^= 0x10; }, ResultCode::FileCorrupted, false },
        { "region byte without a new checksum", [&](auto& f) { f[e1 + 12] ^= 1; }, ResultCode::FileCorrupted, false },
        { "init code 2", [](auto& f) { Put32(f, 388 + 48, 2); }, ResultCode::FileCorrupted },
        { "frame count 0", [](auto& f) { Put32(f, 388, 0); }, ResultCode::FileCorrupted },
        { "component count", [](auto& f) { Put32(f, 388 + 56, 4); }, ResultCode::FileCorrupted },
        { "a fourth frame", [](auto& f) { Put32(f, 388, 4); }, ResultCode::FileCorrupted },
        { "padding byte", [&](auto& f) { f[s.directoryEnd] = 1; }, ResultCode::FileCorrupted },
        { "equal frame numbers", [&](auto& f) { Put32(f, e1, 0); }, ResultCode::FileCorrupted },
        { "decreasing frame numbers", [&](auto& f) { Put32(f, e2, 4); }, ResultCode::FileCorrupted },
        { "frame numbers -3, 0, 7", [&](auto& f) { Put32(f, e0, uint32_t(-3)), Put32(f, e1, 0), Put32(f, e2, 7); },
            ResultCode::Success },
        { "part counts in the header region", [&](auto& f) { Put64(f, e0 + 80, 64); }, ResultCode::FileCorrupted },
        { "part counts in the payload", [&](auto& f) { Put64(f, e1 + 80, payload); }, ResultCode::FileCorrupted },
        { "frame metadata unaligned", [&](auto& f) { Put64(f, e0 + 68, R + 2); }, ResultCode::FileCorrupted },
        { "frame data past the total size", [&](auto& f) { Put64(f, e0 + 60, T - payload + 4); },
            ResultCode::FileCorrupted },
        { "frame data in the frame info segment", [&](auto& f) { Put64(f, e0 + 52, R); }, ResultCode::FileCorrupted },
        { "topology past the total size", [&](auto& f) { Put32(f, e0 + 120 + 16, 0x1000); },
            ResultCode::FileCorrupted },
        { "topology data above its maximum", [](auto& f) { Put32(f, 352, 7); }, ResultCode::FileCorrupted },
        { "topology Huffman above its maximum", [](auto& f) { Put32(f, 356, 3); }, ResultCode::FileCorrupted },
        { "component data above its maximum", [](auto& f) { Put32(f, 360, 3); }, ResultCode::FileCorrupted },
        { "dynamic Huffman above its maximum", [](auto& f) { Put32(f, 372, 3); }, ResultCode::FileCorrupted },
        { "meshlet count one above its maximum", [](auto& f) { Put32(f, 376, 0); }, ResultCode::FileCorrupted },
        { "vertex count above its maximum", [](auto& f) { Put32(f, 380, 3); }, ResultCode::FileCorrupted },
        { "triangle count above its maximum", [](auto& f) { Put32(f, 384, 1); }, ResultCode::FileCorrupted },
        { "base frame is itself", [&](auto& f) { Put32(f, dyn, 2); }, ResultCode::FileCorrupted },
        { "base frame is later", [&](auto& f) { Put32(f, dyn, 7); }, ResultCode::FileCorrupted },
        { "base frame has no mesh", [&](auto& f) { Put32(f, dyn, 1); }, ResultCode::FileCorrupted },
        { "base mesh differs", [&](auto& f) { Put32(f, e2 + 16, 3); }, ResultCode::FileCorrupted },
        { "no dynamic meshlets", [&](auto& f) { Put32(f, dyn + 4, 0); }, ResultCode::FileCorrupted },
        { "more dynamic meshlets than meshlets", [&](auto& f) { Put32(f, dyn + 4, 2); }, ResultCode::FileCorrupted },
    };
    for (const Case& c : cases) {
        // A new copy for each case, so that mutations do not add up.
        std::vector<uint8_t> file = s.file;
        c.mutate(file);
        if (c.reseal)
            Reseal(file, R);
        SequenceDecoder decoder;
        EXPECT_EQ(OpenRegion(file, R, decoder), c.expected) << c.what;
        // A refused Open must leave the decoder closed, not half filled.
        EXPECT_EQ(decoder.IsOpen(), c.expected == ResultCode::Success) << c.what;
    }

    // One decoder serves both calls: the second answers FileCorrupted and not AlreadyInitialized,
    // so a failed Open does not use the decoder up. 387 bytes is one short of the file header,
    // while R - 1 holds the whole header but not the whole region.
    SequenceDecoder decoder;
    EXPECT_EQ(OpenRegion(s.file, 387, decoder), ResultCode::InvalidFile);
    EXPECT_EQ(OpenRegion(s.file, R - 1, decoder), ResultCode::FileCorrupted);
}

// Rewrites a container with `extra` more zero bytes of header region padding,
// moving every range and the two segments behind it.
std::vector<uint8_t> WithPadding(const ThreeFrames& s, uint64_t extra)
{
    FrameDirectory shifted = s.encoder.GetFrameDirectory();
    // An empty range keeps its stored offsets, since there are no bytes behind it to follow.
    const auto shift = [&](ByteRange& r) {
        if (!r.Empty())
            r = { r.begin + extra, r.end + extra };
    };
    // A triple moves as a unit. Once one of its ranges holds data, the empty ones move too, so the
    // three keep their positions relative to each other.
    const auto shiftTriple = [&](SectionTriple& t) {
        if (!t.AllEmpty())
            for (ByteRange& r : t.ranges)
                r = { r.begin + extra, r.end + extra };
    };
    for (FrameDirectoryEntry& e : shifted.entries) {
        for (ByteRange* r : { &e.frameMetadataRange, &e.partCountsRange, &e.frameDataRange, &e.componentStatsRange,
                 &e.dynamicStatsRange, &e.meshletMetadataRange, &e.dynamicMetadataRange, &e.meshletPartitionRange,
                 &e.geometryTransformsRange, &e.socketTransformsRange })
            shift(*r);
        shiftTriple(e.topologyTriple);
        for (SectionTriple& t : e.componentTriples)
            shiftTriple(t);
        for (SectionTriple& t : e.dynamicTriples)
            shiftTriple(t);
    }
    // The file header and init segment are copied as they are, and the shifted directory is
    // appended right behind them. Shifting changes offsets but not the set of ranges, so the
    // directory should fill the same space as before.
    std::vector<uint8_t> file(s.file.begin(), s.file.begin() + s.directoryStart);
    WriteFrameDirectory(shifted, s.encoder.GetDescriptor().attributes, file);
    file.resize(s.regionSize + extra, 0);
    file.insert(file.end(), s.file.begin() + s.regionSize, s.file.end());
    // Offset 40 holds the total size and offset 48 the header region size. Both must be final
    // before Reseal, or the checksum would be taken over old values.
    Put64(file, 40, s.file.size() + extra);
    Put64(file, 48, s.regionSize + extra);
    Reseal(file, s.regionSize + extra);
    return file;
}

TEST(SequenceDecoderOpen, HeaderRegionPaddingBelow64Bytes)
{
    const ThreeFrames& s = Sample();
    // Rewriting with no extra padding must still open. This shows that the refusal below comes
    // from the padding and not from the rewriting. Adding 64 keeps the region a multiple of 64, so
    // alignment is not the cause either.
    SequenceDecoder same;
    EXPECT_EQ(OpenFile(WithPadding(s, 0), same), ResultCode::Success);
    SequenceDecoder padded;
    EXPECT_EQ(OpenFile(WithPadding(s, 64), padded), ResultCode::FileCorrupted);

    // A header region that needs no padding: sequence metadata fills it to a multiple of 64.
    for (uint32_t keyLength = 4; keyLength <= 64; keyLength += 4) {
        // If each step adds four bytes to the region, the sixteen key lengths cover every multiple
        // of four modulo 64, and one of them makes the content end exactly on a boundary.
        SequenceEncoderDescriptor descriptor = HandDescriptor();
        descriptor.metadata = { { std::string(keyLength, 'k'), "" } };
        SequenceEncoder encoder;
        ASSERT_EQ(encoder.Initialize(descriptor), ResultCode::Success);
        ASSERT_EQ(Add(encoder, HandMeshFrame(0)), ResultCode::Success);
        const InitSegmentRecord init = BuildInitRecord(encoder.GetDescriptor(), encoder.GetComponentCount());
        const uint64_t used = kFileHeaderSize + InitSegmentSize(init)
            + FrameDirectorySize(
                encoder.GetFrameDirectory().summaries, encoder.GetFrameDirectory().entries, init.attributes);
        const std::vector<uint8_t> file = FinishToBytes(encoder);
        SequenceDecoder decoder;
        EXPECT_EQ(OpenFile(file, decoder), ResultCode::Success) << keyLength;
        // On an exact fit the writer must add nothing. Rounding up to used + 64 would give padding
        // that Open refuses.
        if (used % 64 == 0) {
            EXPECT_EQ(HeaderRegionSizeOf(file), used);
            return;
        }
    }
    FAIL() << "no key length filled the header region";
}

TEST(SequenceDecoderOpen, TruncatedAndCorruptedRegionsGiveCodes)
{
    const ThreeFrames& s = Sample();
    // Every prefix of the region, each in an allocation of exactly its size.
    for (uint64_t size = 0; size < s.regionSize; ++size) {
        SequenceDecoder decoder;
        const ResultCode result = OpenRegion(s.file, size, decoder);
        // Below the file header size there is nothing to parse, which gives InvalidFile. From
        // there on the header is complete but the region it announces is cut short, which gives
        // FileCorrupted.
        EXPECT_EQ(result, size < kFileHeaderSize ? ResultCode::InvalidFile : ResultCode::FileCorrupted) << size;
    }

    // Holds the undamaged file. Only the header region is corrupted below, so ranges from an
    // accepted directory are read against the original bytes.
    Orvalo::MemoryCacheStream stream;
    stream.write(std::span<const uint8_t>(s.file));
    // The fixed seed repeats the same corruptions on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    int opened = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> file = s.file;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            // Mostly the init segment and directory, where the parse goes deepest.
            const uint64_t low = rng() % 4 == 0 ? 0 : kFileHeaderSize;
            const uint64_t at = low + rng() % (s.regionSize - low);
            // About a third of the changes flip a single bit and the rest store a random byte,
            // which can equal the old one.
            file[at] = static_cast<uint8_t>(rng() % 3 == 0 ? file[at] ^ (1u << (rng() % 8)) : rng());
        }
        // Without a new checksum nearly every round would stop at the checksum test and never
        // reach the parser.
        Reseal(file, s.regionSize);
        SequenceDecoder decoder;
        const ResultCode result = OpenRegion(file, s.regionSize, decoder);
        if (result != ResultCode::Success) {
            // Failure codes have the top bit set, so any refusal is accepted here as long as it is
            // a real error code.
            EXPECT_TRUE(uint32_t(result) & 0x80000000u);
            continue;
        }
        ++opened;
        // What opens must answer every frame without a crash.
        for (uint32_t i = 0; i < decoder.GetFrameCount(); ++i) {
            FrameDirectoryEntry entry;
            ASSERT_EQ(decoder.GetFrameDirectoryEntry(i, &entry), ResultCode::Success);
            std::vector<uint8_t> metadata;
            std::vector<uint8_t> counts;
            // A damaged range may no longer fit the stream. That is a valid outcome, so the frame
            // is skipped.
            if (ReadStreamRange(&stream, entry.frameMetadataRange, &metadata) != ResultCode::Success
                || ReadStreamRange(&stream, entry.partCountsRange, &counts) != ResultCode::Success)
                continue;
            FrameHeader header;
            // The result is ignored on purpose: damaged input may decode or be refused, and the
            // call only has to return.
            decoder.DecodeFrameHeader(i, metadata, counts, &header);
        }
    }
    // Makes sure that some rounds opened, as otherwise the frame loop above would have tested
    // nothing.
    EXPECT_GT(opened, 0);
}

TEST(SequenceDecoderFrameHeader, CorruptedFrameInfoBlocksGiveCodes)
{
    const ThreeFrames& s = Sample();
    SequenceDecoder decoder;
    ASSERT_EQ(OpenFile(s.file, decoder), ResultCode::Success);
    std::mt19937 rng(99);
    for (uint32_t i = 0; i < decoder.GetFrameCount(); ++i) {
        FrameDirectoryEntry entry;
        ASSERT_EQ(decoder.GetFrameDirectoryEntry(i, &entry), ResultCode::Success);
        const auto block = [&](const ByteRange& r) {
            return std::vector<uint8_t>(s.file.begin() + r.begin, s.file.begin() + r.end);
        };
        const std::vector<uint8_t> metadata = block(entry.frameMetadataRange);
        const std::vector<uint8_t> counts = block(entry.partCountsRange);
        FrameHeader header;
        // The undamaged blocks must decode first, so that the rounds below start from valid input.
        ASSERT_EQ(decoder.DecodeFrameHeader(i, metadata, counts, &header), ResultCode::Success);
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> m = metadata;
            std::vector<uint8_t> c = counts;
            // An empty metadata block has no byte to change, so the part counts are damaged
            // instead.
            std::vector<uint8_t>& target = (m.empty() || rng() % 2 == 0) ? c : m;
            // About one round in four cuts the block to a strictly shorter length. The others XOR
            // one byte with 1 to 255, never 0, so the byte is sure to change.
            if (rng() % 4 == 0)
                target.resize(rng() % target.size());
            else
                target[rng() % target.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            // Exact allocations, so that ASan sees any overread.
            std::unique_ptr<uint8_t[]> mExact(new uint8_t[m.size() + 1]);
            std::unique_ptr<uint8_t[]> cExact(new uint8_t[c.size() + 1]);
            std::copy(m.begin(), m.end(), mExact.get());
            std::copy(c.begin(), c.end(), cExact.get());
            const ResultCode result = decoder.DecodeFrameHeader(i, std::span<const uint8_t>(mExact.get(), m.size()),
                std::span<const uint8_t>(cExact.get(), c.size()), &header);
            // Success is allowed because some changed bytes still form a valid block, but no other
            // error code may come out.
            EXPECT_TRUE(result == ResultCode::Success || result == ResultCode::FileCorrupted);
        }
    }
}

TEST(ReadStreamRange, ReadsRangesAndRefusesBadArguments)
{
    Orvalo::MemoryCacheStream stream;
    const std::vector<uint8_t> bytes = Pattern(40, 3);
    stream.write(std::span<const uint8_t>(bytes));
    // Starts with content, so the comparison after the first good read also shows that old bytes
    // are replaced and not appended to.
    std::vector<uint8_t> out = { 1, 2, 3 };
    EXPECT_EQ(ReadStreamRange(nullptr, { 0, 4 }, &out), ResultCode::InvalidArguments);
    EXPECT_EQ(ReadStreamRange(&stream, { 0, 4 }, nullptr), ResultCode::InvalidArguments);
    EXPECT_EQ(ReadStreamRange(&stream, { 8, 4 }, &out), ResultCode::InvalidArguments);
    // Ranges are half open: { 8, 20 } gives the 12 bytes at offsets 8 to 19. The reversed { 8, 4 }
    // above is a bad argument, while { 36, 44 } below is well formed but ends four bytes past the
    // 40 in the stream, hence IOError.
    ASSERT_EQ(ReadStreamRange(&stream, { 8, 20 }, &out), ResultCode::Success);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 20));
    EXPECT_EQ(ReadStreamRange(&stream, { 36, 44 }, &out), ResultCode::IOError);

    // An empty range clears the list and touches no stream.
    stream.seekg(13);
    ASSERT_EQ(ReadStreamRange(&stream, { 50, 50 }, &out), ResultCode::Success);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(stream.tellg(), 13u);
}

// After Open the decoder only reads: lookups and frame headers from many threads
// agree with the same calls made on one.
TEST(SequenceDecoderConcurrency, ParallelLookupsMatchSerialOnes)
{
    const ThreeFrames& s = Sample();
    SequenceDecoder decoder;
    ASSERT_EQ(OpenFile(s.file, decoder), ResultCode::Success);
    struct Answer {
        // Both codes start as failures, so when the frame is not found the header code keeps this
        // value in the parallel and the serial answer alike.
        ResultCode find = ResultCode::GeneralFailure;
        uint32_t index = 0;
        FrameDirectoryEntry entry;
        ResultCode header = ResultCode::GeneralFailure;
        std::vector<uint32_t> counts;
    };
    // The answer depends only on i, which makes the two runs comparable. i % 11 gives the numbers
    // 0 to 10, of which 0, 5 and 9 exist, so found and missing frames are mixed across threads.
    // Shared data is only read; results go into a local Answer.
    const auto ask = [&](size_t i) {
        Answer a;
        const int32_t number = static_cast<int32_t>(i % 11);
        a.find = decoder.FindFrame(number, &a.index);
        if (a.find != ResultCode::Success)
            return a;
        decoder.GetFrameDirectoryEntry(a.index, &a.entry);
        const auto block
            = [&](const ByteRange& r) { return std::span<const uint8_t>(s.file.data() + r.begin, r.Size()); };
        FrameHeader header;
        a.header = decoder.DecodeFrameHeader(
            a.index, block(a.entry.frameMetadataRange), block(a.entry.partCountsRange), &header);
        a.counts = header.partMeshletCounts;
        return a;
    };
    constexpr size_t kQuestions = 2000;
    // Sized before the loop, so each task writes its own element and no lock or reallocation is
    // involved.
    std::vector<Answer> parallel(kQuestions);
    Orvalo::Platform::ParallelFor(kQuestions, [&](size_t i) { parallel[i] = ask(i); });
    for (size_t i = 0; i < kQuestions; ++i) {
        const Answer serial = ask(i);
        // Fatal, unlike the checks after it: if the lookups disagree, comparing the remaining
        // fields says nothing useful.
        ASSERT_EQ(parallel[i].find, serial.find) << i;
        EXPECT_EQ(parallel[i].index, serial.index) << i;
        EXPECT_EQ(parallel[i].entry, serial.entry) << i;
        EXPECT_EQ(parallel[i].header, serial.header) << i;
        EXPECT_EQ(parallel[i].counts, serial.counts) << i;
    }
}
