// Test helpers shared by the Huffman tests: code checks, an MSB-first bit writer and a
// reference symbol decoder over the lookup tables.
#pragma once

#include "codec/entropy/HuffmanCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Encoding::Testing {

// No symbols at all; a lone symbol of length 0; otherwise lengths 1 to 14 whose Kraft sum is exactly 2^14.
inline void ExpectCompleteLimitedCode(const CodeLengthList& lengths)
{
    if (lengths.empty()) {
        return;
    }
    if (lengths.size() == 1) {
        EXPECT_EQ(lengths[0].length, 0u);
        return;
    }
    uint64_t kraft = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        ASSERT_GE(lengths[i].length, 1u);
        ASSERT_LE(lengths[i].length, kMaxHuffmanCodeLength);
        if (i > 0) {
            ASSERT_LT(lengths[i - 1].symbol, lengths[i].symbol);
        }
        kraft += uint64_t(1) << (kMaxHuffmanCodeLength - lengths[i].length);
    }
    EXPECT_EQ(kraft, 0x4000u);
}

// MSB-first bit writer and peek with zero bits past the end, as the stream readers use.
inline void AppendBits(std::vector<uint32_t>& words, uint64_t& position, uint32_t value, uint32_t width)
{
    for (uint32_t i = width; i-- > 0;) {
        if (position % 32 == 0)
            words.push_back(0);
        if ((value >> i) & 1u)
            words.back() |= 1u << (31 - position % 32);
        ++position;
    }
}

inline uint32_t PeekBits(const std::vector<uint32_t>& words, uint64_t position, uint32_t width)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i, ++position) {
        const uint64_t word = position / 32;
        const uint32_t bit = word < words.size() ? (words[word] >> (31 - position % 32)) & 1u : 0u;
        value = (value << 1) | bit;
    }
    return value;
}

struct DecodeTables {
    std::vector<uint32_t> tree;
    std::vector<uint32_t> nodeCounts;
    std::vector<uint32_t> lookup;
};

inline DecodeTables BuildTables(const std::vector<CodeLengthList>& lists)
{
    DecodeTables tables;
    tables.tree = BuildDecodeTree(lists, tables.nodeCounts);
    tables.lookup = BuildLookupTables(tables.tree, tables.nodeCounts, uint32_t(lists.size()));
    return tables;
}

// One symbol: a 12-bit lookup, then at most two tree steps.
inline uint32_t DecodeOne(
    const DecodeTables& tables, uint32_t table, const std::vector<uint32_t>& words, uint64_t& position)
{
    const uint32_t entry = tables.lookup[table * kHuffmanLookupSize + PeekBits(words, position, 12)];
    if (entry & 1u) {
        position += (entry >> 1) & 0xFFu;
        return entry >> 9;
    }
    position += 12;
    uint32_t node = entry >> 1;
    uint32_t steps = 0;
    uint32_t symbol = 0xFFFFFFFFu;
    EXPECT_TRUE(DecodeSymbol(tables.tree, table, PeekBits(words, position, 2), 2, node, steps, symbol));
    EXPECT_GE(steps, 1u);
    EXPECT_LE(steps, 2u);
    position += steps;
    return symbol;
}

} // namespace Orvalo::QRV::Encoding::Testing
