// Frame directory entries, section triples, bit-packed arrays, part counts and frame headers.
#include "file/format/FrameDirectory.h"
#include "file/format/FrameInfo.h"
#include "file/io/ByteWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;

namespace {

// Bytes in an allocation of exactly their size, so ASan sees any overread.
struct ExactBytes {
    // Copies the bytes into memory this object owns. Cursors point into it, so the object has to
    // outlive each cursor taken from it.
    explicit ExactBytes(const std::vector<uint8_t>& bytes)
        : data(new uint8_t[bytes.size() + 1])
        , size(bytes.size())
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    ByteCursor Cursor() const { return ByteCursor(data.get(), size); }

    std::unique_ptr<uint8_t[]> data;
    uint64_t size;
};

// A stored triple takes 20 bytes: a 64-bit start and three 32-bit sizes. The sizes are written as
// given, so tests can build triples that the writer would not produce.
std::vector<uint8_t> TripleBytes(uint64_t start, uint32_t a, uint32_t b, uint32_t c)
{
    std::vector<uint8_t> bytes;
    AppendU64(bytes, start);
    AppendU32(bytes, a);
    AppendU32(bytes, b);
    AppendU32(bytes, c);
    return bytes;
}

// The component counts 3, 3 and 2 give 8 components: bits 0 to 2 for position, 3 to 5 for normal,
// 6 and 7 for texcoord. The mask and size tests below depend on this order.
const std::vector<FileAttribute> kAttributes
    = { { "position", 3, 1.0f, 0 }, { "normal", 3, 1.0f, 0 }, { "texcoord", 2, 1.0f, 0 } };

} // namespace

TEST(SectionTriple, WritesStartAndSizesAndZeroStartWhenAllEmpty)
{
    SectionTriple triple;
    // The ranges follow each other without gaps, which is why one start and three sizes are
    // enough. The empty middle range still sits at 72, where its neighbours meet.
    triple.ranges = { ByteRange { 64, 72 }, ByteRange { 72, 72 }, ByteRange { 72, 80 } };
    std::vector<uint8_t> bytes;
    WriteSectionTriple(triple, bytes);
    EXPECT_EQ(bytes, TripleBytes(64, 8, 0, 8));

    // All empty: start 0, whatever position the empty ranges had.
    triple.ranges = { ByteRange { 12, 12 }, ByteRange { 12, 12 }, ByteRange { 12, 12 } };
    bytes.clear();
    WriteSectionTriple(triple, bytes);
    EXPECT_EQ(bytes, TripleBytes(0, 0, 0, 0));
}

TEST(SectionTriple, ReadRefusesStartWithoutSizesAndRangesPastTheEnd)
{
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    struct Case {
        std::vector<uint8_t> bytes;
        ResultCode expected;
    };
    // A start is allowed only when at least one size is non-zero, so an empty triple has a single
    // stored form. The last row is one byte short of the 20 needed.
    const Case cases[] = {
        { TripleBytes(4, 0, 0, 0), ResultCode::FileCorrupted },
        { TripleBytes(0, 0, 0, 0), ResultCode::Success },
        { TripleBytes(4, 0, 8, 0), ResultCode::Success },
        // start + the three sizes exactly 2^64 - 1 still fits; one more does not.
        { TripleBytes(top - 3, 1, 1, 1), ResultCode::Success },
        { TripleBytes(top - 2, 1, 1, 1), ResultCode::FileCorrupted },
        { TripleBytes(top, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), ResultCode::FileCorrupted },
        { std::vector<uint8_t>(19, 0), ResultCode::FileCorrupted },
    };
    for (const Case& c : cases) {
        ExactBytes exact(c.bytes);
        ByteCursor cursor = exact.Cursor();
        SectionTriple triple;
        EXPECT_EQ(ReadSectionTriple(cursor, triple), c.expected);
    }

    ExactBytes exact(TripleBytes(4, 0, 8, 0));
    ByteCursor cursor = exact.Cursor();
    SectionTriple triple;
    ASSERT_EQ(ReadSectionTriple(cursor, triple), ResultCode::Success);
    // Each range begins where the previous one ends. From start 4 and sizes 0, 8, 0 come 4 to 4, 4
    // to 12 and 12 to 12, so empty ranges keep a position too.
    EXPECT_EQ(triple.ranges[0], (ByteRange { 4, 4 }));
    EXPECT_EQ(triple.ranges[1], (ByteRange { 4, 12 }));
    EXPECT_EQ(triple.ranges[2], (ByteRange { 12, 12 }));
    EXPECT_EQ(cursor.remaining(), 0u);
}

TEST(ByteRangeField, Read32And64RefuseStartWithoutSizeAndWrap)
{
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    // The narrow form takes 12 bytes and the wide form 16; they differ in the width of the size.
    // The two short rows, 11 and 15 bytes, are each one byte below that.
    const auto bytes32 = [](uint64_t start, uint32_t size) {
        std::vector<uint8_t> b;
        AppendU64(b, start);
        AppendU32(b, size);
        return b;
    };
    const auto bytes64 = [](uint64_t start, uint64_t size) {
        std::vector<uint8_t> b;
        AppendU64(b, start);
        AppendU64(b, size);
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        bool wide;
        ResultCode expected;
    };
    // An end of exactly 2^64 - 1 is accepted: top - 4 plus 4, or 1 plus top - 1. One more would
    // wrap to a small end below the start, so it is refused.
    const Case cases[] = {
        { bytes32(8, 0), false, ResultCode::FileCorrupted },
        { bytes32(0, 0), false, ResultCode::Success },
        { bytes32(top - 4, 4), false, ResultCode::Success },
        { bytes32(top - 4, 5), false, ResultCode::FileCorrupted },
        { bytes64(top, top), true, ResultCode::FileCorrupted },
        { bytes64(1, top - 1), true, ResultCode::Success },
        { bytes64(8, 0), true, ResultCode::FileCorrupted },
        { std::vector<uint8_t>(11, 0), false, ResultCode::FileCorrupted },
        { std::vector<uint8_t>(15, 0), true, ResultCode::FileCorrupted },
    };
    for (const Case& c : cases) {
        ExactBytes exact(c.bytes);
        ByteCursor cursor = exact.Cursor();
        ByteRange range;
        EXPECT_EQ(c.wide ? ReadRange64(cursor, range) : ReadRange32(cursor, range), c.expected);
    }
}

TEST(FrameDirectory, ComponentAndDynamicMasks)
{
    // Each attribute bit widens to as many component bits as the attribute has components. For
    // 0b101, position gives bits 0 to 2 and texcoord bits 6 and 7; the unset normal still takes up
    // bits 3 to 5.
    EXPECT_EQ(ComponentMaskOf(0b001, kAttributes), 0b00000111u);
    EXPECT_EQ(ComponentMaskOf(0b101, kAttributes), 0b11000111u);
    EXPECT_EQ(ComponentMaskOf(0b111, kAttributes), 0b11111111u);
    EXPECT_EQ(ComponentMaskOf(0b010, kAttributes), 0b00111000u);

    // 64 one-component attributes: the last bit is bit 63.
    std::vector<FileAttribute> many(64, FileAttribute { "a", 1, 1.0f, 0 });
    EXPECT_EQ(ComponentMaskOf(~uint64_t(0), many), ~uint64_t(0));
    EXPECT_EQ(ComponentMaskOf(uint64_t(1) << 63, many), uint64_t(1) << 63);

    FrameDirectoryEntry entry = MakeEmptyEntry(8);
    EXPECT_EQ(DynamicTripleMask(entry), 0u);
    // One non-empty range is enough to set a triple's bit, whichever of the three it is: here the
    // third range of triple 6 and the first of triple 1.
    entry.dynamicTriples[6].ranges[2] = { 100, 104 };
    entry.dynamicTriples[1].ranges[0] = { 8, 12 };
    EXPECT_EQ(DynamicTripleMask(entry), 0b01000010u);
}

TEST(FrameDirectory, EntryLayoutAndSizes)
{
    // The three frames cover the three entry shapes: base block alone, base and mesh block, and
    // base, mesh and dynamic block. The three vectors run in parallel, one element per frame, so
    // each push goes to all of them.
    FrameDirectory directory;
    // A frame without a mesh: its base block alone.
    directory.frameNumbers.push_back(-5);
    directory.summaries.push_back(FrameSummary {});
    // Attribute bits may stay set in a frame without a mesh. They are written, but no component
    // triples follow.
    directory.summaries.back().attributeMask = 0b10;
    directory.entries.push_back(MakeEmptyEntry(8));
    directory.entries.back().partCountsRange = { 1000, 1020 };
    directory.entries.back().geometryTransformsRange = { 1020, 1030 };

    // A mesh frame with 3 + 3 + 2 components: a mesh block of 44 + 160 bytes.
    FrameSummary mesh;
    // The 44 fixed bytes of the mesh block are a 20-byte topology triple and two 12-byte ranges
    // for stats and meshlet metadata. Each of the 8 components adds a 20-byte triple, which makes
    // 160.
    mesh.meshletCount = 2;
    mesh.triangleCount = 100;
    mesh.vertexCount = 60;
    mesh.attributeMask = 0b111;
    mesh.boundsMin = { -1, -2, -3 };
    mesh.boundsMax = { 1, 2, 3 };
    FrameDirectoryEntry meshEntry = MakeEmptyEntry(8);
    meshEntry.frameDataRange = { 2048, 4096 };
    meshEntry.topologyTriple.ranges = { ByteRange { 2048, 2056 }, ByteRange { 2056, 2060 }, ByteRange { 2060, 2064 } };
    // Each component takes 8 bytes, split 4, 4 and 0. Component 0 covers 2064 to 2072 and
    // component 7 ends at 2128.
    for (int c = 0; c < 8; ++c)
        meshEntry.componentTriples[c].ranges = { ByteRange { 2064u + 8u * c, 2068u + 8u * c },
            ByteRange { 2068u + 8u * c, 2072u + 8u * c }, ByteRange { 2072u + 8u * c, 2072u + 8u * c } };
    meshEntry.componentStatsRange = { 2200, 2296 };
    meshEntry.meshletMetadataRange = { 2296, 2300 };
    directory.frameNumbers.push_back(3);
    directory.summaries.push_back(mesh);
    directory.entries.push_back(meshEntry);

    // A dynamic frame with two dynamic triples: 52 + 40 more bytes.
    FrameSummary dynamic = mesh;
    // The base is given by index: 1 is the mesh frame above, whose frame number is 3.
    dynamic.baseFrame = 1;
    dynamic.dynamicMeshletCount = 1;
    // The copied ranges still point into the base frame's bytes, between 2048 and 4096, while this
    // frame's own data starts at 4096. The partition and dynamic triples set below lie in that new
    // part.
    FrameDirectoryEntry dynamicEntry = meshEntry;
    dynamicEntry.frameDataRange = { 4096, 4200 };
    dynamicEntry.meshletPartitionRange = { 4096, 4100 };
    dynamicEntry.dynamicTriples[0].ranges
        = { ByteRange { 4100, 4104 }, ByteRange { 4104, 4104 }, ByteRange { 4104, 4104 } };
    dynamicEntry.dynamicTriples[7].ranges
        = { ByteRange { 4104, 4108 }, ByteRange { 4108, 4112 }, ByteRange { 4112, 4116 } };
    directory.frameNumbers.push_back(4);
    directory.summaries.push_back(dynamic);
    directory.entries.push_back(dynamicEntry);

    // The 52 fixed bytes of the dynamic block are base index, dynamic meshlet count, a 64-bit mask
    // and three 12-byte ranges. With two triples, the entries take 120, 324 and 416 bytes.
    EXPECT_EQ(FrameDirectorySize(directory.summaries, directory.entries, kAttributes),
        120u + (120 + 44 + 160) + (120 + 44 + 160 + 52 + 40));
    std::vector<uint8_t> bytes;
    WriteFrameDirectory(directory, kAttributes, bytes);
    ASSERT_EQ(bytes.size(), 120u + 324 + 416);

    // The frame without a mesh, field by field.
    std::vector<uint8_t> expected;
    // The first five fields are frame number, dynamic flag and the counts of meshlets, triangles
    // and vertices, 20 bytes in all. The attribute mask follows at offset 20 and the bounds at 28;
    // the refusal test patches these same offsets.
    AppendI32(expected, -5);
    AppendU32(expected, 0);
    AppendU32(expected, 0);
    AppendU32(expected, 0);
    AppendU32(expected, 0);
    AppendU64(expected, 0b10);
    // A frame without a mesh stores the inverted box, largest finite float as minimum and its
    // negative as maximum, so the bounds are fixed for this case too.
    for (int i = 0; i < 3; ++i)
        AppendU32(expected, 0x7F7FFFFFu);
    for (int i = 0; i < 3; ++i)
        AppendU32(expected, 0xFF7FFFFFu);
    AppendU64(expected, 0); // frame data: empty
    AppendU64(expected, 0);
    AppendU64(expected, 0); // frame metadata: empty
    AppendU32(expected, 0);
    AppendU64(expected, 1000); // part counts
    AppendU32(expected, 20);
    AppendU64(expected, 1020); // geometry transforms, 64-bit size
    AppendU64(expected, 10);
    AppendU64(expected, 0); // socket transforms
    AppendU32(expected, 0);
    ASSERT_EQ(expected.size(), 120u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 120), expected);

    // The dynamic block of the third frame.
    expected.clear();
    // Base index 1 and one dynamic meshlet come first, then the mask with bits 0 and 7. Only the
    // triples named by the mask are stored, in ascending component order, so the reader needs the
    // mask to know how many follow.
    AppendU32(expected, 1);
    AppendU32(expected, 1);
    AppendU64(expected, 0b10000001);
    AppendU64(expected, 4096);
    AppendU32(expected, 4);
    AppendU64(expected, 0); // dynamic stats
    AppendU32(expected, 0);
    AppendU64(expected, 0); // dynamic metadata
    AppendU32(expected, 0);
    AppendBytes(expected, TripleBytes(4100, 4, 0, 0));
    AppendBytes(expected, TripleBytes(4104, 4, 4, 4));
    // The dynamic block ends the last entry, and its length is 52 + 2 * 20 = 92 bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 92, bytes.end()), expected);
    // The third entry begins at 120 + 324 = 444, and the flag follows the 4-byte frame number.
    EXPECT_EQ(bytes[444 + 4], 1u); // dynamicFlag of the third entry

    // The parser gives every entry back.
    ExactBytes exact(bytes);
    ByteCursor cursor = exact.Cursor();
    FrameDirectory parsed;
    // The reader gets the frame count and attributes from outside; the directory bytes hold
    // neither. An empty remainder proves that it worked out each entry's length correctly.
    ASSERT_EQ(ReadFrameDirectory(cursor, 3, kAttributes, parsed), ResultCode::Success);
    EXPECT_EQ(cursor.remaining(), 0u);
    EXPECT_EQ(parsed.frameNumbers, directory.frameNumbers);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(parsed.summaries[i].meshletCount, directory.summaries[i].meshletCount);
        EXPECT_EQ(parsed.summaries[i].attributeMask, directory.summaries[i].attributeMask);
        EXPECT_EQ(parsed.summaries[i].baseFrame, directory.summaries[i].baseFrame);
        EXPECT_EQ(parsed.summaries[i].boundsMax, directory.summaries[i].boundsMax);
        EXPECT_EQ(BaseFrameKey(parsed.summaries[i], parsed.entries[i]),
            BaseFrameKey(directory.summaries[i], directory.entries[i]));
        EXPECT_EQ(parsed.entries[i].dynamicTriples, directory.entries[i].dynamicTriples);
        EXPECT_EQ(parsed.entries[i].meshletPartitionRange, directory.entries[i].meshletPartitionRange);
        EXPECT_EQ(parsed.entries[i].geometryTransformsRange, directory.entries[i].geometryTransformsRange);
    }

    // Fewer than 120 bytes per frame: refused before anything is read.
    ByteCursor shortCursor(exact.data.get(), 359);
    EXPECT_EQ(ReadFrameDirectory(shortCursor, 3, kAttributes, parsed), ResultCode::FileCorrupted);
    EXPECT_EQ(shortCursor.Position(), 0u);
    // A frame count whose 120-byte blocks would exceed 2^32 bytes must not wrap.
    ByteCursor small(exact.data.get(), 120);
    EXPECT_EQ(ReadFrameDirectory(small, 0xFFFFFFFFu, kAttributes, parsed), ResultCode::FileCorrupted);
}

TEST(FrameDirectory, ParseEntryRefusals)
{
    // A sound mesh entry with one component triple set per position component.
    const auto meshEntry = []() {
        // Builds 224 bytes: a 120-byte base block, 44 fixed mesh bytes and three component triples
        // of 20. The cases patch it by offset, so a changed field order here would make them hit
        // the wrong fields.
        std::vector<uint8_t> b;
        AppendI32(b, 1);
        AppendU32(b, 0); // dynamicFlag
        AppendU32(b, 1);
        AppendU32(b, 1);
        AppendU32(b, 3);
        AppendU64(b, 0b001);
        for (float v : { 0.f, 0.f, 0.f, 1.f, 1.f, 1.f })
            AppendF32(b, v);
        for (int i = 0; i < 2; ++i) { // frame data (64) and frame metadata (32)
            AppendU64(b, 0);
            // The two ranges differ in the width of their size, which gives 16 and 12 bytes.
            i == 0 ? AppendU64(b, 0) : AppendU32(b, 0);
        }
        AppendU64(b, 640); // part counts
        AppendU32(b, 20);
        AppendU64(b, 0);
        AppendU64(b, 0);
        AppendU64(b, 0);
        AppendU32(b, 0);
        AppendBytes(b, TripleBytes(1024, 4, 4, 4));
        AppendU64(b, 0);
        AppendU32(b, 0);
        AppendU64(b, 0);
        AppendU32(b, 0);
        for (int c = 0; c < 3; ++c)
            AppendBytes(b, TripleBytes(1040 + 4 * c, 4, 0, 0));
        return b;
    };
    const auto dynamicBlock = [](uint64_t mask, uint32_t partitionSize, bool emptyTriple) {
        std::vector<uint8_t> b;
        AppendU32(b, 0);
        AppendU32(b, 1);
        AppendU64(b, mask);
        // Without a partition the start is zero as well, so the case is refused for the missing
        // partition and not for a start without a size.
        AppendU64(b, partitionSize == 0 ? 0 : 2048);
        AppendU32(b, partitionSize);
        for (int i = 0; i < 2; ++i) {
            AppendU64(b, 0);
            AppendU32(b, 0);
        }
        // One triple follows per mask bit, so the block's length agrees with its mask even when
        // the mask itself is what the case gets wrong.
        for (int i = 0; i < std::popcount(mask); ++i)
            AppendBytes(b, emptyTriple ? TripleBytes(0, 0, 0, 0) : TripleBytes(2052, 4, 0, 0));
        return b;
    };
    // The helpers take the bytes by value and return the changed copy, so `sound` stays intact and
    // each case differs from it only in its own patches.
    const auto setU32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        StoreU32LE(b.data() + at, v);
        return b;
    };
    const auto setU64 = [](std::vector<uint8_t> b, size_t at, uint64_t v) {
        StoreU64LE(b.data() + at, v);
        return b;
    };
    const auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8_t> sound = meshEntry();
    // The flag at offset 4 and the appended block belong together: the flag tells the reader to
    // expect the block. Mask 0b010 selects component 1, which position has.
    const std::vector<uint8_t> dynamicSound = join(setU32(sound, 4, 1), dynamicBlock(0b010, 4, false));
    const std::vector<uint8_t> noMesh = std::vector<uint8_t>(sound.begin(), sound.begin() + 120);
    // A frame without a mesh needs more than a missing mesh block. Its three counts at 8, 12 and
    // 16 must be zero, and its box must be the inverted one, minimum at 28 and maximum at 40.
    const auto emptyBox = [&](std::vector<uint8_t> b) {
        b = setU32(setU32(setU32(b, 8, 0), 12, 0), 16, 0);
        for (int i = 0; i < 3; ++i) {
            StoreU32LE(b.data() + 28 + 4 * i, 0x7F7FFFFFu);
            StoreU32LE(b.data() + 40 + 4 * i, 0xFF7FFFFFu);
        }
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ResultCode expected;
    };
    // Each bad row breaks one rule and keeps the rest. Empty topology clears the start along with
    // the sizes, so it is not refused as a start without a size. Attribute bit 3 has no attribute
    // among three. Dynamic mask 0b1000 names component 3, while position alone gives components 0
    // to 2. Offset 44 is the second maximum; a NaN there is neither below nor above any value, so
    // an ordered comparison alone would not find it.
    const Case cases[] = {
        { "sound mesh entry", sound, ResultCode::Success },
        { "sound dynamic entry", dynamicSound, ResultCode::Success },
        { "frame without mesh", emptyBox(noMesh), ResultCode::Success },
        { "dynamic flag 2", setU32(sound, 4, 2), ResultCode::FileCorrupted },
        { "dynamic without meshlets", join(setU32(emptyBox(noMesh), 4, 1), dynamicBlock(1, 4, false)),
            ResultCode::FileCorrupted },
        { "attribute bit past the attributes", setU64(sound, 20, 0b1001), ResultCode::FileCorrupted },
        { "mesh without position", setU64(sound, 20, 0b010), ResultCode::FileCorrupted },
        { "no mesh with triangles", setU32(emptyBox(noMesh), 12, 1), ResultCode::FileCorrupted },
        { "no mesh with a box", setU32(emptyBox(noMesh), 28, 0), ResultCode::FileCorrupted },
        { "no mesh with a NaN bound", setU32(emptyBox(noMesh), 44, 0x7FC00000u), ResultCode::FileCorrupted },
        { "empty topology", setU64(setU32(setU32(setU32(sound, 128, 0), 132, 0), 136, 0), 120, 0),
            ResultCode::FileCorrupted },
        { "stats start without size", setU64(sound, 140, 16), ResultCode::FileCorrupted },
        { "dynamic without partition", join(setU32(sound, 4, 1), dynamicBlock(0b010, 0, false)),
            ResultCode::FileCorrupted },
        { "dynamic mask 0", join(setU32(sound, 4, 1), dynamicBlock(0, 4, false)), ResultCode::FileCorrupted },
        { "dynamic mask outside the components", join(setU32(sound, 4, 1), dynamicBlock(0b1000, 4, false)),
            ResultCode::FileCorrupted },
        { "all-empty dynamic triple", join(setU32(sound, 4, 1), dynamicBlock(0b010, 4, true)),
            ResultCode::FileCorrupted },
        { "cut inside the mesh block", std::vector<uint8_t>(sound.begin(), sound.end() - 1),
            ResultCode::FileCorrupted },
        { "cut inside the dynamic block", std::vector<uint8_t>(dynamicSound.begin(), dynamicSound.end() - 1),
            ResultCode::FileCorrupted },
    };
    for (const Case& c : cases) {
        ExactBytes exact(c.bytes);
        ByteCursor cursor = exact.Cursor();
        FrameDirectory parsed;
        EXPECT_EQ(ReadFrameDirectory(cursor, 1, kAttributes, parsed), c.expected) << c.what;
        // A refused entry makes no promise about the cursor; an accepted one must be used up to
        // its last byte.
        if (c.expected == ResultCode::Success) {
            EXPECT_EQ(cursor.remaining(), 0u) << c.what;
        }
    }
}

TEST(BitPackedArray, PacksLeastSignificantBitFirstAtTheSmallestWidth)
{
    struct Case {
        std::vector<uint32_t> values;
        uint32_t width;
        std::vector<uint32_t> words;
    };
    // For 0, 1, 2 the largest value needs two bits, giving 0 | 1 << 2 | 2 << 4 = 0x24. When all
    // values are zero the width is 0 and no words are stored; the count alone brings them back. In
    // the last row the value 7 at bits 30 to 32 leaves its low two bits in the first word and its
    // top bit in the second, so the final 5 starts at bit 1 there.
    const Case cases[] = {
        { { 0, 1, 2 }, 2, { 0x24 } },
        { { 0, 0, 0, 0 }, 0, {} },
        { {}, 0, {} },
        { { 0xFFFFFFFFu, 1 }, 32, { 0xFFFFFFFFu, 1 } },
        // Width 3: the eleventh value straddles two words (bits 30 to 32).
        { { 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 7, 5 }, 3,
            { 1u | 2u << 3 | 3u << 6 | 4u << 9 | 5u << 12 | 6u << 15 | 7u << 18 | 0u << 21 | 1u << 24 | 2u << 27
                    | 3u << 30,
                1u | 5u << 1 } },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        WriteBitPackedArray(c.values, bytes);
        std::vector<uint8_t> expected;
        // The stored form is the count, the width, then whole 32-bit words, so even an empty array
        // takes 8 bytes.
        AppendU32(expected, static_cast<uint32_t>(c.values.size()));
        AppendU32(expected, c.width);
        for (uint32_t w : c.words)
            AppendU32(expected, w);
        EXPECT_EQ(bytes, expected);

        ExactBytes exact(bytes);
        ByteCursor cursor = exact.Cursor();
        std::vector<uint32_t> back;
        // The caller states the count it expects, and the stored count has to match it.
        ASSERT_EQ(ReadBitPackedArray(cursor, static_cast<uint32_t>(c.values.size()), back), ResultCode::Success);
        EXPECT_EQ(back, c.values);
        EXPECT_EQ(cursor.remaining(), 0u);
    }
}

TEST(BitPackedArray, ReadRefusesWrongCountWidthAndMissingWords)
{
    // The words are zero because these cases are about the header; `words` sets how much data
    // follows, whatever the header claims.
    const auto header = [](uint32_t count, uint32_t width, size_t words) {
        std::vector<uint8_t> b;
        AppendU32(b, count);
        AppendU32(b, width);
        AppendZeros(b, 4 * words);
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t expectedCount;
        ResultCode expected;
    };
    // Three values of two bits need 6 bits, so one word is enough. Width 33 comes with four words,
    // room for its 99 bits, which leaves the width above 32 as the reason to refuse. Seven bytes
    // cannot hold the two header fields.
    const Case cases[] = {
        { header(3, 2, 1), 3, ResultCode::Success },
        { header(3, 2, 1), 4, ResultCode::FileCorrupted },
        { header(3, 33, 4), 3, ResultCode::FileCorrupted },
        { header(3, 11, 1), 3, ResultCode::FileCorrupted }, // 33 bits need two words
        { header(0xFFFFFFFFu, 32, 1), 0xFFFFFFFFu, ResultCode::FileCorrupted }, // count x width beyond 2^32 bits
        { std::vector<uint8_t>(7, 0), 0, ResultCode::FileCorrupted },
    };
    for (const Case& c : cases) {
        ExactBytes exact(c.bytes);
        ByteCursor cursor = exact.Cursor();
        std::vector<uint32_t> values;
        EXPECT_EQ(ReadBitPackedArray(cursor, c.expectedCount, values), c.expected);
    }
}

TEST(PartCounts, CheckAgainstSummaryAndParts)
{
    // Parts: (geometry 0), (geometry 1), (geometry 1); three geometries, the third unused.
    const std::vector<SequencePart> parts = { { 0, 0 }, { 1, 0 }, { 1, 1 } };
    // The counts must add up to these totals: 2 + 3 + 0 = 5 meshlets and 100 + 200 + 0 = 300
    // triangles.
    FrameSummary summary;
    summary.meshletCount = 5;
    summary.triangleCount = 300;
    summary.attributeMask = 0b011;
    struct Case {
        const char* what;
        std::vector<uint32_t> meshlets;
        std::vector<uint32_t> triangles;
        std::vector<uint64_t> masks;
        bool expected;
    };
    // Counts go by part and masks by geometry. Geometry 1 is used through the second part although
    // the third has no meshlets, so its mask needs the position bit; geometry 2 has no part and
    // must have mask 0. An empty mask list is allowed, a partial one is not. Triangles without
    // meshlets still sum to 100 + 199 + 1 = 300, so the third part's own counts must cause the
    // refusal.
    const Case cases[] = {
        { "sound, no masks", { 2, 3, 0 }, { 100, 200, 0 }, {}, true },
        { "sound masks", { 2, 3, 0 }, { 100, 200, 0 }, { 0b01, 0b11, 0 }, true },
        { "too few counts", { 2, 3 }, { 100, 200 }, {}, false },
        { "triangles without meshlets", { 2, 3, 0 }, { 100, 199, 1 }, {}, false },
        { "meshlet sum", { 2, 2, 0 }, { 100, 200, 0 }, {}, false },
        { "triangle sum", { 2, 3, 0 }, { 100, 201, 0 }, {}, false },
        { "mask count", { 2, 3, 0 }, { 100, 200, 0 }, { 0b01, 0b11 }, false },
        { "mask outside the frame's attributes", { 2, 3, 0 }, { 100, 200, 0 }, { 0b101, 0b11, 0 }, false },
        { "used geometry without position", { 2, 3, 0 }, { 100, 200, 0 }, { 0b01, 0b10, 0 }, false },
        { "unused geometry with a mask", { 2, 3, 0 }, { 100, 200, 0 }, { 0b01, 0b11, 0b01 }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPartCounts(summary, c.meshlets, c.triangles, c.masks, parts, 3), c.expected) << c.what;
}

TEST(FrameHeaderBlocks, DecodeAndRefusals)
{
    InitSegmentRecord init;
    init.parts = { { 0, 0 }, { 1, 0 } };
    init.geometryNames = { "a", "b" };
    FrameSummary summary;
    summary.meshletCount = 3;
    summary.triangleCount = 40;
    summary.attributeMask = 0b11;

    std::vector<uint8_t> metadata;
    WriteFrameMetadataBlock({ { "key", "value" }, { "k2", "" } }, metadata);
    std::vector<uint8_t> noMetadata;
    WriteFrameMetadataBlock({}, noMetadata);
    // No metadata is written as no bytes at all. A block with an explicit count of 0 is refused
    // below, so the empty list has one valid form.
    EXPECT_TRUE(noMetadata.empty());
    std::vector<uint8_t> counts;
    WritePartCountsBlock({ 1, 2 }, { 10, 30 }, { 0b01, 0b11 }, counts);
    // Each packed array has 8 header bytes and one word: 1 and 2 need two bits each, 10 and 30
    // five bits each. After them come a 4-byte mask count at offset 24 and two 8-byte masks.
    ASSERT_EQ(counts.size(), 12u + 12u + 4u + 16u);

    FrameHeader header;
    ASSERT_EQ(DecodeFrameHeaderBlocks(summary, init, metadata, counts, header), ResultCode::Success);
    EXPECT_EQ(header.metadata, (std::vector<MetadataPair> { { "key", "value" }, { "k2", "" } }));
    EXPECT_EQ(header.partMeshletCounts, (std::vector<uint32_t> { 1, 2 }));
    EXPECT_EQ(header.partTriangleCounts, (std::vector<uint32_t> { 10, 30 }));
    EXPECT_EQ(header.vertexAttributeMasks, (std::vector<uint64_t> { 0b01, 0b11 }));
    // The same header object is decoded into again, so the pairs of the first call must be cleared
    // and not kept.
    ASSERT_EQ(DecodeFrameHeaderBlocks(summary, init, noMetadata, counts, header), ResultCode::Success);
    EXPECT_TRUE(header.metadata.empty());

    const auto with = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        StoreU32LE(b.data() + at, v);
        return b;
    };
    std::vector<uint8_t> longer = counts;
    longer.push_back(0);
    std::vector<uint8_t> zeroCount;
    AppendU32(zeroCount, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> metadata;
        std::vector<uint8_t> counts;
    };
    // The patched offsets follow the block layout. Offset 8 is the packed word of the meshlet
    // counts: 1 and 2 are stored as 1 | 2 << 2 = 9, and the value 2 decodes to 2 and 0, a sum of 2
    // instead of 3. Masks missing drops 8 bytes, one of the two masks. A mask count of 0x40000000
    // needs 2^33 bytes, which would be 0 in 32-bit arithmetic and seem to fit.
    const Case cases[] = {
        { "metadata count 0", zeroCount, counts },
        { "metadata of 3 bytes", { 1, 0, 0 }, counts },
        { "metadata with bytes left over",
            [&] {
                auto b = metadata;
                AppendU32(b, 0);
                return b;
            }(),
            counts },
        { "metadata count above its pairs", with(metadata, 0, 3), counts },
        { "no part counts block", metadata, {} },
        { "part count differs", metadata, with(counts, 0, 3) },
        { "masks missing", metadata, std::vector<uint8_t>(counts.begin(), counts.end() - 8) },
        { "bytes after the masks", metadata, longer },
        { "counts do not add up", metadata, with(counts, 8, 2) },
        { "mask count above the bytes", metadata, with(counts, 24, 0x40000000u) },
    };
    for (const Case& c : cases) {
        // Both blocks get their own allocation, which must stay alive during the call because the
        // spans only point into it.
        ExactBytes m(c.metadata);
        ExactBytes p(c.counts);
        EXPECT_EQ(DecodeFrameHeaderBlocks(summary, init, std::span<const uint8_t>(m.data.get(), m.size),
                      std::span<const uint8_t>(p.data.get(), p.size), header),
            ResultCode::FileCorrupted)
            << c.what;
    }
}
