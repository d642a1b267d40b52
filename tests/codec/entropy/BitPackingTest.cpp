// Bit helpers: hand-computed packed words, straddling values and edge widths.
#include "codec/entropy/BitPacking.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

using namespace Orvalo::QRV;

// Checks the bit helpers against values worked out by hand, then by round trips over all widths
// from 1 to 32. The packed words fix the layout as well as the values: packed fields fill a word
// from its top bit down, whereas the bitset helpers count from the lowest bit up.
TEST(BitPacking, WidthsAndHighestBit)
{
    EXPECT_EQ(BitWidth(0), 0u);
    EXPECT_EQ(BitWidth(1), 1u);
    EXPECT_EQ(BitWidth(4095), 12u);
    EXPECT_EQ(BitWidth(0x80000000u), 32u);
    EXPECT_EQ(HighestSetBit(0), 0u);
    EXPECT_EQ(HighestSetBit(1), 0u);
    EXPECT_EQ(HighestSetBit(4096), 12u);
    EXPECT_EQ(MaxBitWidth({}), 0u);
    EXPECT_EQ(MaxBitWidth({ 0, 0 }), 0u);
    EXPECT_EQ(MaxBitWidth({ 3, 17, 2 }), 5u);
    EXPECT_EQ(WordsForBits(0), 0u);
    EXPECT_EQ(WordsForBits(32), 1u);
    EXPECT_EQ(WordsForBits(33), 2u);
}

TEST(BitPacking, ZigZag)
{
    EXPECT_EQ(ZigZagEncode(0), 0u);
    EXPECT_EQ(ZigZagEncode(-1), 1u);
    EXPECT_EQ(ZigZagEncode(1), 2u);
    EXPECT_EQ(ZigZagEncode(-2), 3u);
    // Non-negative v maps to 2v and negative v to -2v - 1, so the two extremes take the two
    // largest codes without overflowing.
    EXPECT_EQ(ZigZagEncode(INT32_MIN), 0xFFFFFFFFu);
    EXPECT_EQ(ZigZagEncode(INT32_MAX), 0xFFFFFFFEu);
    for (int32_t v : { 0, 1, -1, 12345, -12345, INT32_MIN, INT32_MAX })
        EXPECT_EQ(ZigZagDecode(ZigZagEncode(v)), v);
}

TEST(BitPacking, QuantizationStep)
{
    EXPECT_EQ(QuantizationStep(0.0f), 0.0f);
    EXPECT_EQ(QuantizationStep(1.0f), 1.0f);
    // The step is 1 / (2^bits - 1), here 1 / 255; zero bits would divide by zero and gives 0
    // instead.
    EXPECT_EQ(QuantizationStep(8.0f), 1.0f / 255.0f);
}

TEST(BitPacking, HandComputedWords)
{
    // 001, 010 and 011 join to 001010011, which padded with zeros on the right is 0x29800000.
    EXPECT_EQ(PackBits({ 1, 2, 3 }, 3), (std::vector<uint32_t> { 0x29800000u }));
    // Each value leaves one more bit free: 1 is shifted left by 1, 2 by 2 and 3 by 3, giving 2, 8
    // and 24.
    EXPECT_EQ(PackBits({ 1, 2, 3 }, 31), (std::vector<uint32_t> { 0x00000002u, 0x00000008u, 0x00000018u }));
    EXPECT_EQ(UnpackBits({ 0x29800000u }, 3, 3), (std::vector<uint32_t> { 1, 2, 3 }));
    EXPECT_EQ(UnpackBits({ 0x00000002u, 0x00000008u, 0x00000018u }, 31, 3), (std::vector<uint32_t> { 1, 2, 3 }));
    EXPECT_TRUE(PackBits({ 0, 0 }, 0).empty());
    EXPECT_EQ(UnpackBits({}, 0, 2), (std::vector<uint32_t> { 0, 0 }));
}

TEST(BitPacking, Width32IsWholeWords)
{
    std::vector<uint32_t> values = { 0xDEADBEEFu, 0xFFFFFFFFu, 0x80000001u };
    EXPECT_EQ(PackBits(values, 32), values);
    EXPECT_EQ(UnpackBits(values, 32, 3), values);
}

TEST(BitPacking, RandomRoundTripsEveryWidth)
{
    std::mt19937 random(7);
    for (int32_t width = 1; width <= 32; ++width) {
        std::vector<uint32_t> values(97);
        for (uint32_t& v : values)
            v = width == 32 ? uint32_t(random()) : uint32_t(random()) & ((1u << width) - 1);
        std::vector<uint32_t> words = PackBits(values, width);
        ASSERT_EQ(words.size(), (values.size() * width + 31) / 32);
        EXPECT_EQ(UnpackBits(words, width, values.size()), values) << "width " << width;
    }
}

TEST(BitPacking, ShortWordsReadAsZeros)
{
    // Four 20-bit values need 80 bits (3 words); with the last word missing
    // the values inside the remaining words still read, the rest read as zeros.
    std::vector<uint32_t> words = PackBits({ 5, 6, 7, 8 }, 20);
    // 64 bits remain. The fourth value starts at bit 60, and the set bit of 8 lies at bit 76, in
    // the dropped word.
    words.pop_back();
    std::vector<uint32_t> read = UnpackBits(words, 20, 4);
    EXPECT_EQ(read[0], 5u);
    EXPECT_EQ(read[1], 6u);
    EXPECT_EQ(read[3], 0u);
}

TEST(BitPacking, Bitsets)
{
    std::vector<uint32_t> words(WordsForBits(70), 0u);
    SetBit(words, 0);
    SetBit(words, 33);
    SetBitInWords(words, 69, true);
    SetBitInWords(words, 68, false);
    // Bit 69 is bit 5 of word 2, hence 0x20.
    EXPECT_EQ(words, (std::vector<uint32_t> { 1u, 2u, 0x20u }));
    EXPECT_TRUE(TestBit(words, 33));
    EXPECT_FALSE(TestBit(words, 68));
    EXPECT_FALSE(TestBit(words, 96)); // past the last word: false, not an error
}
