// Offsets tables: hand-computed words, round trips at the anchor boundaries,
// and tables with a word too many or too few or a decrease inside a run.
#include "file/format/OffsetsTable.h"

#include "codec/entropy/BitPacking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;

namespace {

bool Decodes(const std::vector<uint32_t>& words, uint64_t expectedCount)
{
    std::vector<uint32_t> entries;
    return DecodeOffsetsTable(words, expectedCount, entries);
}

std::vector<uint32_t> RandomOffsets(std::mt19937& rng, uint64_t count, uint32_t start, uint32_t maxStep)
{
    std::vector<uint32_t> entries(count);
    uint32_t value = start;
    for (uint64_t i = 0; i < count; ++i) {
        entries[i] = value;
        value += rng() % (maxStep + 1);
    }
    return entries;
}

} // namespace

TEST(OffsetsTable, HandComputedWords)
{
    // Anchor 10 at 4 bits; deltas 2, 0, 8 and the last entry's 0 at 4 bits.
    EXPECT_EQ(EncodeOffsetsTable({ 10, 12, 12, 20 }), (std::vector<uint32_t> { 4, 4, 4, 0xA0000000u, 0x20800000u }));
    EXPECT_EQ(EncodeOffsetsTable({}), (std::vector<uint32_t> { 0, 0, 0 }));
    // One entry: no delta bits, one anchor.
    EXPECT_EQ(EncodeOffsetsTable({ 5 }), (std::vector<uint32_t> { 1, 3, 0, 0xA0000000u }));
    EXPECT_EQ(EncodeOffsetsTable({ 0, 0, 0 }), (std::vector<uint32_t> { 3, 0, 0 }));

    // 65 entries 0, 1, 2, ...: anchors 0 and 64 at 7 bits; deltas all 1 except
    // delta 63 (entry 64 is an anchor) and delta 64 (the last entry).
    std::vector<uint32_t> entries(65);
    for (uint32_t i = 0; i < 65; ++i)
        entries[i] = i;
    std::vector<uint32_t> words = EncodeOffsetsTable(entries);
    ASSERT_EQ(words.size(), 3u + 1u + 3u);
    EXPECT_EQ(words[0], 65u);
    EXPECT_EQ(words[1], 7u);
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[3], 0x01000000u); // 0000000 1000000
    EXPECT_EQ(words[4], 0xFFFFFFFFu);
    EXPECT_EQ(words[5], 0xFFFFFFFEu); // delta 63 is 0
    EXPECT_EQ(words[6], 0x00000000u); // delta 64 is 0
}

TEST(OffsetsTable, RoundTripAtAnchorBoundaries)
{
    std::mt19937 rng(5);
    for (uint64_t count : { 0, 1, 63, 64, 65, 128, 1000 }) {
        struct Pattern {
            const char* name;
            std::vector<uint32_t> entries;
        };
        std::vector<Pattern> patterns = {
            { "small steps", RandomOffsets(rng, count, 0, 40) },
            { "large steps", RandomOffsets(rng, count, 17, 1u << 22) },
            { "constant", std::vector<uint32_t>(count, 0x12345u) },
            { "near 2^32", RandomOffsets(rng, count, 0xFFFFFFFFu - uint32_t(count) * 3, 3) },
        };
        // Runs of 64 are independent: entries may drop where a new anchor starts.
        std::vector<uint32_t> sawtooth(count);
        for (uint64_t i = 0; i < count; ++i)
            sawtooth[i] = uint32_t(1000000 - (i / 64) * 5000 + (i % 64) * 7);
        patterns.push_back({ "drops at anchors", sawtooth });

        for (const Pattern& p : patterns) {
            SCOPED_TRACE(testing::Message() << count << " " << p.name);
            std::vector<uint32_t> words = EncodeOffsetsTable(p.entries);
            std::vector<uint32_t> decoded = { 1, 2, 3 };
            ASSERT_TRUE(DecodeOffsetsTable(words, count, decoded));
            EXPECT_EQ(decoded, p.entries);
            const uint32_t largest = count == 0 ? 0 : *std::max_element(decoded.begin(), decoded.end());
            EXPECT_EQ(LargestOffsetsEntry(decoded), largest);

            // One word too many or too few, each in an exact-size allocation.
            std::vector<uint32_t> longer = words;
            longer.push_back(0);
            EXPECT_FALSE(Decodes(longer, count));
            std::vector<uint32_t> shorter(words.begin(), words.end() - 1);
            EXPECT_FALSE(Decodes(shorter, count));
            EXPECT_FALSE(Decodes(words, count + 1));
        }
    }
}

TEST(OffsetsTable, RejectsMalformedTables)
{
    std::vector<uint32_t> entries = { 100, 120, 140, 150 };

    // A decrease inside a run wraps its delta, and the sum leaves 32 bits.
    std::vector<uint32_t> decreasing = { 100, 120, 119, 150 };
    EXPECT_FALSE(Decodes(EncodeOffsetsTable(decreasing), 4));
    std::vector<uint32_t> late(70, 500);
    late[40] = 499;
    EXPECT_FALSE(Decodes(EncodeOffsetsTable(late), 70));

    std::vector<uint32_t> valid = EncodeOffsetsTable(entries);
    ASSERT_TRUE(Decodes(valid, 4));
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint64_t expected;
    };
    auto withWord = [&](size_t index, uint32_t value) {
        std::vector<uint32_t> words = valid;
        words[index] = value;
        return words;
    };
    const Case cases[] = {
        { "fewer than three words", { 0, 0 }, 0 },
        { "one word", { 0 }, 0 },
        { "entry count differs", valid, 3 },
        { "anchor bits 33", withWord(1, 33), 4 },
        { "delta bits 33", withWord(2, 33), 4 },
        { "delta bits too wide for the words", withWord(2, 32), 4 },
        { "count beyond the words", { 0xFFFFFFFFu, 0, 1 }, 0xFFFFFFFFu },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Decodes(c.words, c.expected));
    }

    // An empty section is an empty list, whatever the expected count.
    std::vector<uint32_t> out = { 7 };
    EXPECT_TRUE(DecodeOffsetsTable({}, 12, out));
    EXPECT_TRUE(out.empty());
}
