// Integer blocks: hand-computed layouts, column and width choices, random
// round trips for every predictor, and corrupted blocks.
#include "file/format/IntegerBlock.h"

#include "codec/entropy/BitPacking.h"

#include <gtest/gtest.h>

#include <random>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;

namespace {

std::vector<uint8_t> LittleEndianBytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(w >> shift));
    return bytes;
}

void PutWord(std::vector<uint8_t>& block, size_t wordIndex, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[wordIndex * 4 + i] = uint8_t(value >> (8 * i));
}

bool Decodes(const std::vector<uint8_t>& block, uint64_t rowCount, uint64_t rowWords)
{
    uint8_t predictor = 0;
    std::vector<uint32_t> values;
    return DecodeIntegerBlock(block, rowCount, rowWords, predictor, values);
}

// Rows: [3, 1], [3, 2], [3, 0x80000000], [3, 4].
// Column 0 as an exclusive-or chain is 3, 0, 0, 0: width 1 costs 4 + 32 (the 3
//   is escaped: 1 one-bit, then 32 bits) against 128 for the plain column at 32.
// Column 1 stays plain at width 3: 12 bits plus one escaped 0x80000000.
// Value bits: 1 | 0x00000003 | 000 || 001 010 111 | 0x80000000 | 100 (80 bits).
const std::vector<uint32_t> kTwoColumnValues = { 3, 1, 3, 2, 3, 0x80000000u, 3, 4 };
const std::vector<uint32_t> kTwoColumnPacked = {
    0x80000000u, // flags: column 0 chained, column 1 plain
    0x04300000u, // widths 1 and 3 at 6 bits each
    0x80000001u,
    0x82BC0000u,
    0x00040000u,
};

} // namespace

TEST(IntegerBlock, HandComputedPackedLayout)
{
    EXPECT_EQ(PackIntegerColumns(kTwoColumnValues, 4, 2), kTwoColumnPacked);

    std::vector<uint32_t> words = { 4, 8, 0x102 };
    words.insert(words.end(), kTwoColumnPacked.begin(), kTwoColumnPacked.end());
    std::vector<uint8_t> expected = LittleEndianBytes(words);
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(expected[8], 0x02);
    EXPECT_EQ(expected[9], 0x01);
    std::vector<uint8_t> block = EncodeIntegerBlock(uint8_t(ChannelPredictor::Delta), kTwoColumnValues, 2);
    EXPECT_EQ(block, expected);

    uint8_t predictor = 0xFF;
    std::vector<uint32_t> decoded;
    ASSERT_TRUE(DecodeIntegerBlock(block, 4, 2, predictor, decoded));
    EXPECT_EQ(predictor, uint8_t(ChannelPredictor::Delta));
    EXPECT_EQ(decoded, kTwoColumnValues);

    // A value equal to 2^w - 1 is escaped at width w: 7 among 4s keeps width 3
    // (24 + 32 bits); its chain 7, 3, 0, ... ties at 56 bits and so stays plain.
    // Value bits: 111 | 0x00000007 | 100 x 7.
    EXPECT_EQ(PackIntegerColumns({ 7, 4, 4, 4, 4, 4, 4, 4 }, 8, 1),
        (std::vector<uint32_t> { 0x00000000u, 0x0C000000u, 0xE0000000u, 0xF2492400u }));
}

TEST(IntegerBlock, HandComputedRawLayout)
{
    // Two values pack into at least flags + widths + one value word: not shorter.
    EXPECT_EQ(EncodeIntegerBlock(uint8_t(ChannelPredictor::Xor), { 0x01020304u, 7 }, 2),
        (std::vector<uint8_t> { 1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1, 7, 0, 0, 0 }));
    // No rows: the header alone, never packed.
    EXPECT_EQ(EncodeIntegerBlock(0, {}, 3), (std::vector<uint8_t> { 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(EncodeIntegerBlock(0, {}, 0), (std::vector<uint8_t>(12, 0)));
}

TEST(IntegerBlock, ColumnAndWidthChoices)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> column;
        std::vector<uint32_t> expected;
    };
    std::vector<Case> cases = {
        // 16 rows of 5: the chain costs 24 bits (5 once, then a width-0 group) against 48.
        { "chain wins", std::vector<uint32_t>(16, 5), { 0x80000000u, 0x0C000000u, 0xA0000000u } },
        // 8 rows of 5: 24 bits both ways, so the column stays plain.
        { "tie stays plain", std::vector<uint32_t>(8, 5), { 0x00000000u, 0x0C000000u, 0xB6DB6D00u } },
        // All zeros: width 0, no value bits.
        { "zeros", std::vector<uint32_t>(20, 0), { 0x00000000u, 0x00000000u } },
        // Width 1 (4 + 32 for the escaped 300) ties with width 9 (36): the
        // narrower width stays. Value bits: 0 0 0 1 | 0x0000012C.
        { "equal cost keeps the narrower width", { 0, 0, 0, 300 },
            { 0x00000000u, 0x04000000u, 0x10000012u, 0xC0000000u } },
    };
    // Every value with bit 31 set: width 32 without escapes, values as whole words.
    std::vector<uint32_t> high
        = { 0x80000000u, 0x9ABCDEF0u, 0xFFFFFFFFu, 0x80000001u, 0xC0000000u, 0x87654321u, 0xF0F0F0F0u, 0x8000FFFFu };
    std::vector<uint32_t> highExpected = { 0x00000000u, 0x80000000u };
    highExpected.insert(highExpected.end(), high.begin(), high.end());
    cases.push_back({ "width 32", high, highExpected });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t rows = c.column.size();
        EXPECT_EQ(PackIntegerColumns(c.column, rows, 1), c.expected);
        std::vector<uint32_t> back(rows);
        EXPECT_TRUE(UnpackIntegerColumns(c.expected, rows, 1, back));
        EXPECT_EQ(back, c.column);
    }

    // A table of zeros is stored packed as its flag and width words alone.
    std::vector<uint32_t> zeros(16 * 4, 0);
    std::vector<uint32_t> zeroBlockWords = { 16, 16, 0x100, 0, 0, 0 };
    EXPECT_EQ(EncodeIntegerBlock(0, zeros, 4), LittleEndianBytes(zeroBlockWords));
}

TEST(IntegerBlock, RandomRoundTripAllPredictors)
{
    std::mt19937 rng(1234);
    struct Shape {
        uint64_t rows;
        uint64_t columns;
    };
    const Shape shapes[] = { { 0, 0 }, { 0, 3 }, { 1, 1 }, { 1, 12 }, { 7, 5 }, { 8, 12 }, { 9, 17 }, { 33, 14 },
        { 100, 3 }, { 257, 2 } };
    // Value generators over (row, column): full-range noise, small values,
    // constant columns, slow ramps, sparse values, and small values with rare
    // large ones that get escaped.
    auto generate = [&](int kind, uint64_t row, uint64_t column) -> uint32_t {
        switch (kind) {
        case 0:
            return rng();
        case 1:
            return rng() % 16;
        case 2:
            return uint32_t(column * 2654435761u);
        case 3:
            return uint32_t(0x3F800000u + row * 3 + column);
        case 4:
            return rng() % 5 == 0 ? rng() : 0;
        default:
            return rng() % 20 == 0 ? 0xFFFFFFFFu - rng() % 4 : rng() % 8;
        }
    };

    uint64_t packedCount = 0;
    uint64_t rawCount = 0;
    for (const Shape& shape : shapes) {
        for (int kind = 0; kind < 6; ++kind) {
            std::vector<uint32_t> values(shape.rows * shape.columns);
            for (uint64_t r = 0; r < shape.rows; ++r)
                for (uint64_t c = 0; c < shape.columns; ++c)
                    values[r * shape.columns + c] = generate(kind, r, c);
            SCOPED_TRACE(testing::Message() << shape.rows << "x" << shape.columns << " kind " << kind);

            std::vector<uint32_t> packed = PackIntegerColumns(values, shape.rows, shape.columns);
            std::vector<uint32_t> unpacked(values.size(), 0xDEADBEEFu);
            ASSERT_TRUE(UnpackIntegerColumns(packed, shape.rows, shape.columns, unpacked));
            EXPECT_EQ(unpacked, values);

            for (uint8_t p = 0; p < 4; ++p) {
                std::vector<uint8_t> block = EncodeIntegerBlock(p, values, shape.columns);
                bool isPacked = packed.size() < values.size();
                EXPECT_EQ(block.size(), 12 + 4 * (isPacked ? packed.size() : values.size()));
                (isPacked ? packedCount : rawCount)++;
                uint8_t predictor = 0xFF;
                std::vector<uint32_t> decoded;
                ASSERT_TRUE(DecodeIntegerBlock(block, shape.rows, shape.columns, predictor, decoded));
                EXPECT_EQ(predictor, p);
                EXPECT_EQ(decoded, values);
            }
        }
    }
    EXPECT_GT(packedCount, 0u);
    EXPECT_GT(rawCount, 0u);
}

TEST(IntegerBlock, RejectsMalformedBlocks)
{
    std::vector<uint8_t> packed = EncodeIntegerBlock(2, kTwoColumnValues, 2);
    ASSERT_EQ(packed.size(), 32u);
    std::vector<uint32_t> noisy = { 0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu, 0x4B5A6978u };
    std::vector<uint8_t> raw = EncodeIntegerBlock(1, noisy, 2);
    ASSERT_EQ(raw.size(), 12u + 16u);
    ASSERT_TRUE(Decodes(packed, 4, 2));
    ASSERT_TRUE(Decodes(raw, 2, 2));

    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        uint64_t rows;
        uint64_t rowWords;
    };
    auto withWord = [](std::vector<uint8_t> block, size_t index, uint32_t value) {
        PutWord(block, index, value);
        return block;
    };
    auto withExtra = [](std::vector<uint8_t> block, size_t bytes) {
        block.insert(block.end(), bytes, 0);
        return block;
    };
    auto shortened = [](std::vector<uint8_t> block, size_t bytes) {
        block.resize(block.size() - bytes);
        return block;
    };
    std::vector<Case> cases = {
        { "shorter than the header", std::vector<uint8_t>(11, 0), 0, 0 },
        { "row count differs", packed, 5, 2 },
        { "row words differ", packed, 4, 3 },
        { "row bytes not a multiple of 4", withWord(packed, 1, 9), 4, 2 },
        { "predictor 4", withWord(packed, 2, 0x104), 4, 2 },
        { "predictor 255", withWord(raw, 2, 0xFF), 2, 2 },
        { "flag bits 8 to 15 above 1", withWord(raw, 2, 0x200), 2, 2 },
        { "flag bit 16", withWord(raw, 2, 0x10001), 2, 2 },
        { "flag bit 31", withWord(packed, 2, 0x80000102u), 4, 2 },
        { "raw body one word short", shortened(raw, 4), 2, 2 },
        { "raw body one word long", withExtra(raw, 4), 2, 2 },
        { "raw body one byte long", withExtra(raw, 1), 2, 2 },
        { "packed body as long as the raw one", withWord(raw, 2, 0x101), 2, 2 },
        // Flags and widths alone would unpack to two zeros, but are not shorter.
        { "valid packed body as long as the raw one", LittleEndianBytes({ 1, 8, 0x100, 0, 0 }), 1, 2 },
        { "packed body not whole words", withExtra(packed, 1), 4, 2 },
        { "packed body with a trailing word", withExtra(packed, 4), 4, 2 },
        { "packed body one word short", shortened(packed, 4), 4, 2 },
        { "group width 33", withWord(packed, 4, 33u << 26), 4, 2 },
        { "zero rows, packed, empty body", LittleEndianBytes({ 0, 8, 0x100 }), 0, 2 },
        { "zero rows, packed, with body", LittleEndianBytes({ 0, 8, 0x100, 0, 0 }), 0, 2 },
        // A huge declared table over a few words: refused before any allocation.
        { "huge table, tiny packed body", LittleEndianBytes({ 0xFFFFFFFFu, 0xFFFFFFFCu, 0x100, 0, 0, 0, 0 }),
            0xFFFFFFFFu, 0x3FFFFFFFu },
        { "row words beyond 32 bits", packed, 4, (uint64_t(1) << 62) + 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Decodes(c.block, c.rows, c.rowWords));
    }

    // Every proper prefix fails, each in an allocation of exactly its size so
    // that an overread would be caught by the address sanitizer.
    for (const std::vector<uint8_t>* block : { &packed, &raw }) {
        uint64_t rows = block == &packed ? 4 : 2;
        for (size_t size = 0; size < block->size(); ++size) {
            std::vector<uint8_t> prefix(block->begin(), block->begin() + size);
            EXPECT_FALSE(Decodes(prefix, rows, 2)) << "prefix " << size;
        }
    }
}

TEST(IntegerBlock, UnpackRejectsShortOrOversizedInput)
{
    std::vector<uint32_t> values(8);
    // Fewer words than the flags and widths need.
    EXPECT_FALSE(UnpackIntegerColumns(std::vector<uint32_t> { 0 }, 4, 2, values));
    // An escape field whose 32-bit value is missing.
    std::vector<uint32_t> escapeCut = { 0, 1u << 26, 0x80000000u };
    std::vector<uint32_t> one(1);
    EXPECT_FALSE(UnpackIntegerColumns(escapeCut, 1, 1, one));
    // Output not sized to the table.
    std::vector<uint32_t> wrongSize(7);
    EXPECT_FALSE(UnpackIntegerColumns(kTwoColumnPacked, 4, 2, wrongSize));
    EXPECT_TRUE(UnpackIntegerColumns(kTwoColumnPacked, 4, 2, values));
}
