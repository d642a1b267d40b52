// Result messages: every listed text byte for byte, and the format of other codes.
#include "file/io/ResultMessages.h"

#include <gtest/gtest.h>

using Orvalo::QRV::ResultCode;
using Orvalo::QRV::ResultToString;

// Walks a table of raw codes and compares each returned text in full, so a changed word or full
// stop fails the test.
TEST(ResultMessages, ListedCodesHaveTheirTexts)
{
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        { 0x00000000u, "Operation succeeded." },
        { 0x00000001u, "Operation timed out." },
        { 0x80000000u, "General failure." },
        { 0x80000100u, "One or multiple function arguments were not valid." },
        { 0x80000101u, "Operation cannot be performed due to API misuse." },
        { 0x80000102u, "Operation not supported on current platform/in current built/etc." },
        { 0x80000103u, "Operation requires initialization, but it was not performed successfully." },
        { 0x80000104u, "Initialization was already performed." },
        { 0x80000105u, "Requested item was not found." },
        { 0x80000106u, "Submitted item is already present." },
        { 0x80000107u, "Out of memory." },
        { 0x80000108u, "Specified position is out of bounds." },
        { 0x80000109u, "I/O Error." },
        { 0x80001000u, "Unimplemented." },
        { 0x80001001u, "Unexpected error. If you ever get it, contact OrvaloWorks." },
        { 0x81010000u, "Provided source data is not a valid .qrvm file." },
        { 0x81010001u, ".qrvm file version is not compatible with current SDK." },
        { 0x81010002u, ".qrvm file is corrupted." },
        { 0x81010003u, ".qrvm file was corrupted by saving it as text." },
        { 0x81010004u, "Operation was cancelled." },
    };
    // Streaming the code in hex names the failing row in the same notation as the table.
    for (const auto& c : cases)
        EXPECT_EQ(ResultToString(c.code), c.text) << std::hex << c.code;
    // The enumerator goes through the same lookup as its number and must give the text listed for
    // 0x81010002.
    EXPECT_EQ(ResultToString(ResultCode::FileCorrupted), ".qrvm file is corrupted.");
}

// A code without a listed text still gives a message: the number is padded to eight digits after
// the 0x prefix, so 2 becomes 0x00000002.
TEST(ResultMessages, OtherCodesAreFormattedInUpperCaseHex)
{
    // The first three codes each sit one past a listed run: 2 follows 1, 0x8000010A follows
    // 0x80000109 and 0x81010005 follows 0x81010004.
    EXPECT_EQ(ResultToString(2u), "unexpected error 0x00000002");
    EXPECT_EQ(ResultToString(0x8000010Au), "unexpected error 0x8000010A");
    EXPECT_EQ(ResultToString(0x81010005u), "unexpected error 0x81010005");
    EXPECT_EQ(ResultToString(0xFFFFFFFFu), "unexpected error 0xFFFFFFFF");
    // Uses every letter digit from A to F, with a zero inside the number.
    EXPECT_EQ(ResultToString(0xABCDEF01u), "unexpected error 0xABCDEF01");
}
