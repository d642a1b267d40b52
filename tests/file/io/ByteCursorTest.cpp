// Little-endian byte writer and bounded cursor: values round-trip, reads stop at the end.
#include "file/io/ByteCursor.h"
#include "file/io/ByteWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Orvalo::QRV::Encoding;

// Writes 25 bytes with the append helpers, reads 23 back through one cursor, and keeps the two
// zero bytes for probing the end.
TEST(ByteCursor, RoundTripsAndFailsAtTheEndWithoutMoving)
{
    std::vector<uint8_t> bytes;
    AppendU8(bytes, 0x12);
    AppendU16(bytes, 0x3456);
    AppendU32(bytes, 0x789ABCDEu);
    AppendU64(bytes, 0x0102030405060708ull);
    AppendI32(bytes, -5);
    AppendF32(bytes, std::bit_cast<float>(0x7FC12345u)); // a not-a-number payload survives
    AppendZeros(bytes, 2);
    EXPECT_EQ(bytes.size(), 1u + 2 + 4 + 8 + 4 + 4 + 2);
    // The low byte comes first, so 0x3456 is stored as 0x56, 0x34.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7),
        (std::vector<uint8_t> { 0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78 }));

    ByteCursor cursor(bytes);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    int32_t i32 = 0;
    float f32 = 0;
    ASSERT_TRUE(cursor.ReadU8(u8) && cursor.ReadU16(u16) && cursor.ReadU32(u32) && cursor.ReadU64(u64)
        && cursor.ReadI32(i32) && cursor.ReadF32(f32));
    EXPECT_EQ(u8, 0x12);
    EXPECT_EQ(u16, 0x3456);
    EXPECT_EQ(u32, 0x789ABCDEu);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(i32, -5);
    // Compared as bits because a not-a-number value never equals itself.
    EXPECT_EQ(std::bit_cast<uint32_t>(f32), 0x7FC12345u);
    EXPECT_EQ(cursor.remaining(), 2u);

    EXPECT_FALSE(cursor.ReadU32(u32));
    EXPECT_EQ(cursor.remaining(), 2u);
    EXPECT_FALSE(cursor.Skip(3));
    EXPECT_FALSE(cursor.Seek(bytes.size() + 1));
    ByteCursor part;
    // The largest length would wrap if added to position 23, giving 22, so it must not pass as in
    // range.
    EXPECT_FALSE(cursor.Take(~uint64_t(0), part));
    EXPECT_TRUE(cursor.Take(2, part));
    EXPECT_EQ(part.remaining(), 2u);
    EXPECT_EQ(cursor.remaining(), 0u);
    // A zero-length read succeeds at the very end and needs no destination.
    EXPECT_TRUE(cursor.ReadBytes(nullptr, 0));
    // Seeking works from the end too; offset 1 is where the 16-bit value starts, after the single
    // byte.
    EXPECT_TRUE(cursor.Seek(1));
    EXPECT_TRUE(cursor.ReadU16(u16));
    EXPECT_EQ(u16, 0x3456);
}
