// Counting, splitting and gathering per-geometry attribute values.
#include "codec/values/GeometryAttributes.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace {

using namespace Orvalo::QRV;

float Word(uint32_t bits) { return std::bit_cast<float>(bits); }

std::vector<uint32_t> Bits(const std::vector<float>& values)
{
    std::vector<uint32_t> bits;
    for (float v : values)
        bits.push_back(std::bit_cast<uint32_t>(v));
    return bits;
}

// (3 float32, 1 int32, 2 float32) components.
const std::vector<GeometryAttribute> kLayout = {
    { 7, 3, "a", ORVALO_QRV_DATA_FLOAT32 }, { 7, 1, "id", ORVALO_QRV_DATA_INT32 },
    { 7, 2, "b", 5 }, // any data type other than int32 is float32
};

TEST(GeometryAttributes, EmptyList)
{
    const std::vector<GeometryAttribute> empty;
    EXPECT_EQ(CountGeometryComponents(empty), 0u);
    EXPECT_EQ(CountMaskedGeometryComponents(empty, ~uint64_t(0)), 0u);
    EXPECT_EQ(CountGeometryValuesByDataType(empty), 0u);
    float floatOut = 7;
    int32_t intOut = 7;
    SplitGeometryValues(empty, nullptr, &floatOut, &intOut);
    EXPECT_EQ(floatOut, 7);
    EXPECT_EQ(intOut, 7);
    const std::vector<uint64_t> masks = { ~uint64_t(0), 0 };
    EXPECT_TRUE(GatherMaskedGeometryValues(empty, masks, {}).empty());
    EXPECT_TRUE(PartGeometries({}).empty());
}

TEST(GeometryAttributes, CountAndSplit)
{
    EXPECT_EQ(CountGeometryComponents(kLayout), 6u);
    EXPECT_EQ(CountGeometryValuesByDataType(kLayout), 5u | (uint64_t(1) << 32));
    EXPECT_EQ(CountMaskedGeometryComponents(kLayout, 0b101), 5u);
    EXPECT_EQ(CountMaskedGeometryComponents(kLayout, 0b010), 1u);
    // Entry i is tested with bit (i mod 64).
    EXPECT_EQ(CountMaskedGeometryComponents(kLayout, uint64_t(1) << 1 | uint64_t(1) << 63), 1u);

    // Two rows split with the float and int strides; an int value that is a signalling NaN
    // pattern must come through bit for bit.
    const std::vector<float> rows = { 1, 2, 3, Word(0x7F800001u), 5, 6, 11, 12, 13, Word(0xFFFFFFFFu), 15, 16 };
    std::vector<float> floats(10, 0);
    std::vector<int32_t> ints(2, 0);
    for (size_t r = 0; r < 2; ++r) {
        SplitGeometryValues(kLayout, rows.data() + r * 6, floats.data() + r * 5, ints.data() + r);
    }
    EXPECT_EQ(floats, (std::vector<float> { 1, 2, 3, 5, 6, 11, 12, 13, 15, 16 }));
    EXPECT_EQ(ints, (std::vector<int32_t> { 0x7F800001, -1 }));
}

TEST(GeometryAttributes, GatherByMask)
{
    const std::vector<float> rows = { 1, 2, 3, Word(0x7F800001u), 5, 6, 11, 12, 13, Word(0x7FA00000u), 15, 16 };
    const std::vector<uint64_t> masks = { 0b01, 0b10 };
    EXPECT_EQ(Bits(GatherMaskedGeometryValues(kLayout, masks, rows)), Bits({ 1, 2, 3, Word(0x7FA00000u) }));
    const std::vector<uint64_t> allAndLast = { 0b111, 0b100 };
    EXPECT_EQ(Bits(GatherMaskedGeometryValues(kLayout, allAndLast, rows)),
        Bits({ 1, 2, 3, Word(0x7F800001u), 5, 6, 15, 16 }));
    const std::vector<uint64_t> none = { 0, 0 };
    EXPECT_TRUE(GatherMaskedGeometryValues(kLayout, none, rows).empty());
}

// The inverse of gathering; selected entries the packed values cannot serve stay zero and
// consume nothing.
TEST(GeometryAttributes, ExpandByMask)
{
    const std::vector<uint64_t> masks = { 0b101, 0, 0b010 };
    const std::vector<uint32_t> packed = { 1, 2, 3, 4, 5, 0xFFFFFFFFu };
    EXPECT_EQ(ExpandMaskedComponents(kLayout, masks, packed, 3),
        (std::vector<uint32_t> { 1, 2, 3, 0, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0 }));
    // Rows beyond the masks stay zero; masks beyond the rows are ignored.
    EXPECT_EQ(ExpandMaskedComponents(kLayout, masks, packed, 1), (std::vector<uint32_t> { 1, 2, 3, 0, 4, 5 }));
    EXPECT_EQ(ExpandMaskedComponents(kLayout, {}, packed, 2), std::vector<uint32_t>(12, 0));
    // Too few values: entry a of row 0 takes three, b cannot have its two from the one
    // left, so it stays zero and row 2's id takes that value.
    const std::vector<uint32_t> short4 = { 1, 2, 3, 9 };
    EXPECT_EQ(ExpandMaskedComponents(kLayout, masks, short4, 3),
        (std::vector<uint32_t> { 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0 }));
}

TEST(GeometryAttributes, PartGeometriesInPartOrder)
{
    const std::vector<std::pair<uint32_t, uint32_t>> parts = { { 2, 7 }, { 0, 7 }, { 2, 1 } };
    EXPECT_EQ(PartGeometries(parts), (std::vector<uint32_t> { 2, 0, 2 }));
}

} // namespace
