// Huffman trees, length limit, canonical codes, decode trees and lookup tables.
#include "codec/entropy/HuffmanCodes.h"
#include "HuffmanTestSupport.h"
#include "codec/entropy/HuffmanCodeTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Encoding::Testing;

// Takes histograms through tree building, length limiting and canonical codes, then decodes the
// codes again through the lookup table and the decode tree. Pairs drops zero counts and keeps
// symbols ascending, so where no count is zero, index i in the lengths is symbol i. CheckCodes
// runs the whole chain for the larger histograms, while ReferenceTreeDepths checks the tree shape
// under ties independently. Other tests pin codes, tree words and lookup entries worked out by
// hand. The generators have fixed seeds, so runs repeat exactly.
std::vector<SymbolCount> Pairs(const std::vector<uint32_t>& histogram)
{
    std::vector<SymbolCount> pairs;
    for (uint32_t symbol = 0; symbol < histogram.size(); ++symbol) {
        if (histogram[symbol] > 0) {
            pairs.push_back({ symbol, histogram[symbol] });
        }
    }
    return pairs;
}

// Code lengths of the unlimited tree, built on the standard library's heap: libstdc++'s
// push_heap and pop_heap take exactly the steps that fix the tree shape on ties.
std::vector<uint32_t> ReferenceTreeDepths(const std::vector<SymbolCount>& pairs)
{
    struct Node {
        uint64_t count;
        int first, second; // -1 for leaves
        uint32_t symbol;
    };
    std::vector<Node> nodes;
    std::vector<int> heap;
    // The heap holds indices into nodes, so a node must be appended before its index is pushed.
    // Comparing with greater makes the standard max-heap pop the smallest count.
    const auto greater = [&](int a, int b) { return nodes[a].count > nodes[b].count; };
    for (const SymbolCount& pair : pairs) {
        nodes.push_back({ pair.count, -1, -1, pair.symbol });
        heap.push_back(int(nodes.size() - 1));
        std::push_heap(heap.begin(), heap.end(), greater);
    }
    std::vector<uint32_t> depths(kHuffmanSymbolCount, 0);
    if (heap.empty())
        return depths;
    while (heap.size() > 1) {
        // pop_heap only moves the smallest node to the back, so it must be removed before the next
        // pop. Two nodes leave and one enters, so the loop ends with the root alone.
        std::pop_heap(heap.begin(), heap.end(), greater);
        const int x = heap.back();
        heap.pop_back();
        std::pop_heap(heap.begin(), heap.end(), greater);
        const int y = heap.back();
        heap.pop_back();
        nodes.push_back({ nodes[x].count + nodes[y].count, x, y, 0 });
        heap.push_back(int(nodes.size() - 1));
        std::push_heap(heap.begin(), heap.end(), greater);
    }
    std::vector<std::pair<int, uint32_t>> stack = { { heap[0], 0 } };
    while (!stack.empty()) {
        const auto [index, depth] = stack.back();
        stack.pop_back();
        if (nodes[index].first < 0) {
            depths[nodes[index].symbol] = depth;
        } else {
            stack.push_back({ nodes[index].first, depth + 1 });
            stack.push_back({ nodes[index].second, depth + 1 });
        }
    }
    return depths;
}

// Every code decodes through the lookup table, a message decodes back, and the blob round trips.
void CheckCodes(const std::vector<uint32_t>& histogram, std::mt19937& random)
{
    const std::vector<SymbolCount> pairs = Pairs(histogram);
    const CodeLengthList lengths = HuffmanCodeLengths(pairs);
    ASSERT_EQ(lengths.size(), pairs.size());
    ExpectCompleteLimitedCode(lengths);
    const std::vector<HuffmanCode> codes = CanonicalCodes(lengths);

    // The empty list in front puts the tested table at index 1, so lookups must apply a table
    // offset to find it.
    const std::vector<CodeLengthList> lists = { CodeLengthList(), lengths };
    const DecodeTables tables = BuildTables(lists);
    // A full binary tree with n leaves has n - 1 inner nodes, so 2n - 1 in all: 1 for a lone
    // symbol, 8191 for 4096. The histogram needs a nonzero count, or this expression wraps.
    EXPECT_EQ(tables.nodeCounts[1], 2 * lengths.size() - 1);
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::vector<uint32_t> words;
        uint64_t position = 0;
        AppendBits(words, position, codes[i].code, codes[i].length);
        AppendBits(words, position, random(), 32); // whatever follows
        uint64_t read = 0;
        // The random tail fills the rest of the 12-bit index, so the result must not depend on it
        // and only the code's own bits may be consumed.
        ASSERT_EQ(DecodeOne(tables, 1, words, read), lengths[i].symbol);
        EXPECT_EQ(read, codes[i].length);
    }

    std::vector<uint32_t> message;
    std::vector<uint32_t> words;
    uint64_t position = 0;
    // Symbols are picked evenly, not by frequency, so rare long codes get used too. A lone symbol
    // writes no bits, and position stays 0 through all 300 reads.
    for (int i = 0; i < 300 && !lengths.empty(); ++i) {
        const size_t pick = random() % lengths.size();
        message.push_back(lengths[pick].symbol);
        AppendBits(words, position, codes[pick].code, codes[pick].length);
    }
    uint64_t read = 0;
    for (uint32_t symbol : message) {
        ASSERT_EQ(DecodeOne(tables, 1, words, read), symbol);
    }
    EXPECT_EQ(read, position);

    const HuffmanCodeTables blob = WriteCodeTable(lists, {});
    std::vector<CodeLengthList> back;
    ASSERT_TRUE(ReadCodeTable(blob, 2, {}, back));
    EXPECT_EQ(back, lists);
    EXPECT_EQ(WriteCodeTable(back, {}), blob);
}

TEST(HuffmanCodes, EmptyAndSingleSymbol)
{
    EXPECT_EQ(BuildHuffmanTree({}), nullptr);
    const std::vector<SymbolCount> zeros = { { 3, 0 }, { 9, 0 } };
    EXPECT_EQ(BuildHuffmanTree(zeros), nullptr);
    EXPECT_TRUE(HuffmanCodeLengths(zeros).empty());

    const std::vector<SymbolCount> one = { { 1, 0 }, { 300, 5 } };
    const auto root = BuildHuffmanTree(one);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->leaf);
    EXPECT_EQ(root->symbol, 300u);
    EXPECT_EQ(HuffmanCodeLengths(one), (CodeLengthList { { 300, 0 } }));
    EXPECT_EQ(CanonicalCodes({ { 300, 0 } }), (std::vector<HuffmanCode> { { 0, 0 } }));

    const DecodeTables tables = BuildTables({ CodeLengthList(), CodeLengthList { { 300, 0 } } });
    // One start offset per table comes first, then the nodes. Table 0 adds no nodes, so both
    // offsets are 2, and the leaf for symbol 300 is 2 * 300 + 1 = 601; odd values are leaves.
    EXPECT_EQ(tables.tree, (std::vector<uint32_t> { 2, 2, 601 }));
    EXPECT_EQ(tables.nodeCounts, (std::vector<uint32_t> { 0, 1 }));
    ASSERT_EQ(tables.lookup.size(), 2 * kHuffmanLookupSize);
    for (uint32_t i = 0; i < kHuffmanLookupSize; ++i) {
        // An entry keeps a leaf flag in bit 0, the length in bits 1 to 8 and the symbol from bit
        // 9. The 1 of an empty table thus reads as symbol 0 with no bits used.
        ASSERT_EQ(tables.lookup[i], 1u);
        ASSERT_EQ(tables.lookup[kHuffmanLookupSize + i], 300u * 512 + 1);
    }
}

// Ties are broken by the heap's exact steps; these shapes reach the file.
TEST(HuffmanCodes, TieShapes)
{
    const std::vector<SymbolCount> two = { { 4, 7 }, { 9, 7 } };
    const auto root = BuildHuffmanTree(two);
    ASSERT_FALSE(root->leaf);
    EXPECT_EQ(root->count, 14u);
    EXPECT_EQ(root->first->symbol, 4u);
    EXPECT_EQ(root->second->symbol, 9u);
    std::vector<HuffmanCode> paths(kHuffmanSymbolCount);
    AssignTreeCodes(*root, paths);
    EXPECT_EQ(paths[4], (HuffmanCode { 0, 1 }));
    EXPECT_EQ(paths[9], (HuffmanCode { 1, 1 }));
    EXPECT_EQ(CanonicalCodes(HuffmanCodeLengths(two)), (std::vector<HuffmanCode> { { 0, 1 }, { 1, 1 } }));

    // Three equal counts: the first pop leaves the last symbol alone at depth 1.
    const std::vector<SymbolCount> three = { { 0, 1 }, { 1, 1 }, { 2, 1 } };
    const CodeLengthList lengths = HuffmanCodeLengths(three);
    EXPECT_EQ(lengths, (CodeLengthList { { 0, 2 }, { 1, 2 }, { 2, 1 } }));
    // The 1-bit code is 0, so the 2-bit codes start at (0 + 1) << 1 = 2. Results stand in symbol
    // order, not code order.
    EXPECT_EQ(CanonicalCodes(lengths), (std::vector<HuffmanCode> { { 2, 2 }, { 3, 2 }, { 0, 1 } }));

    // Many ties over random small histograms agree with the reference heap.
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint32_t> histogram(1 + random() % 200);
        for (uint32_t& count : histogram)
            count = random() % 4;
        const std::vector<SymbolCount> pairs = Pairs(histogram);
        const auto tree = BuildHuffmanTree(pairs);
        // Counts of 0 to 3 make ties common, but they also allow a histogram of nothing but zeros,
        // which has no tree to compare.
        if (!tree)
            continue;
        std::vector<HuffmanCode> depths(kHuffmanSymbolCount, HuffmanCode { 0, 0 });
        AssignTreeCodes(*tree, depths);
        const std::vector<uint32_t> expected = ReferenceTreeDepths(pairs);
        for (const SymbolCount& pair : pairs) {
            ASSERT_EQ(depths[pair.symbol].length, expected[pair.symbol]) << round << " " << pair.symbol;
        }
    }
}

TEST(HuffmanCodes, CanonicalAssignment)
{
    // Lengths 2, 1, 3, 3 (RFC 1951 style): B=0, A=10, C=110, D=111.
    const CodeLengthList lengths = { { 0, 2 }, { 1, 1 }, { 2, 3 }, { 3, 3 } };
    // The first code of a length is the previous length's first code plus its number of codes,
    // shifted left: (0 + 1) << 1 = 2 for length 2, (2 + 1) << 1 = 6 for length 3.
    EXPECT_EQ(CanonicalCodes(lengths), (std::vector<HuffmanCode> { { 2, 2 }, { 0, 1 }, { 6, 3 }, { 7, 3 } }));
    EXPECT_TRUE(CanonicalCodes({}).empty());
}

TEST(HuffmanCodes, DecodeTreeLayout)
{
    // Table 0 empty, table 1 {0: 1 bit, 5: 1 bit}, table 2 {7: 0 bits}.
    const std::vector<CodeLengthList> lists = { {}, { { 0, 1 }, { 5, 1 } }, { { 7, 0 } } };
    const DecodeTables tables = BuildTables(lists);
    // The offsets 3, 3, 6 come first. Table 1 has its root at 3: the even 2 is an inner node whose
    // first child lies 2 >> 1 = 1 entry on, and its leaves are 2 * 0 + 1 = 1 and 2 * 5 + 1 = 11.
    // Table 2 is the leaf 15 at 6.
    EXPECT_EQ(tables.tree, (std::vector<uint32_t> { 3, 3, 6, 2, 1, 11, 15 }));
    EXPECT_EQ(tables.nodeCounts, (std::vector<uint32_t> { 0, 3, 1 }));
    for (uint32_t i = 0; i < kHuffmanLookupSize; ++i) {
        ASSERT_EQ(tables.lookup[i], 1u);
        // A 1-bit code fixes only the top bit of the 12-bit index, so it fills half the table. The
        // added 3 is length 1 shifted left by one, plus the leaf flag.
        ASSERT_EQ(tables.lookup[kHuffmanLookupSize + i], i < 2048 ? 0u * 512 + 3 : 5u * 512 + 3);
        ASSERT_EQ(tables.lookup[2 * kHuffmanLookupSize + i], 7u * 512 + 1);
    }
}

TEST(HuffmanCodes, LongCodesContinueInTree)
{
    // Lengths 1, 2, ..., 13, 14, 14: the two 14-bit codes and the 13-bit one pass the lookup.
    CodeLengthList lengths;
    // Symbols 0 to 13 get lengths 1 to 14; the second 14-bit code added afterwards completes the
    // set, as 1/2 + 1/4 + ... + 1/2^14 + 1/2^14 = 1.
    for (uint32_t length = 1; length <= 14; ++length)
        lengths.push_back({ length - 1, length });
    lengths.push_back({ 14, 14 });
    const DecodeTables tables = BuildTables({ lengths });
    const std::vector<HuffmanCode> codes = CanonicalCodes(lengths);
    EXPECT_EQ(codes.back(), (HuffmanCode { 0x3FFF, 14 }));
    // The all-ones 12-bit prefix ends on an inner node: its entry is even.
    const uint32_t deepEntry = tables.lookup[0xFFF];
    EXPECT_EQ(deepEntry & 1u, 0u);
    // An even entry holds the inner node reached after 12 bits. Symbol 12 is twelve ones and a
    // zero, so a single zero bit ends there.
    uint32_t node = deepEntry >> 1;
    uint32_t steps = 0;
    uint32_t symbol = 0;
    EXPECT_TRUE(DecodeSymbol(tables.tree, 0, 0b0, 1, node, steps, symbol));
    EXPECT_EQ(symbol, 12u);
    EXPECT_EQ(steps, 1u);
    // Starts over from the same node. Two more ones complete symbol 14, and steps must read 2, not
    // 3, so the call sets it and does not add to it.
    node = deepEntry >> 1;
    EXPECT_TRUE(DecodeSymbol(tables.tree, 0, 0b11, 2, node, steps, symbol));
    EXPECT_EQ(symbol, 14u);
    EXPECT_EQ(steps, 2u);
    // Without the bits a leaf is not reached: the symbol reads as 0.
    node = deepEntry >> 1;
    EXPECT_FALSE(DecodeSymbol(tables.tree, 0, 0, 0, node, steps, symbol));
    EXPECT_EQ(symbol, 0u);
    EXPECT_EQ(steps, 0u);
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::vector<uint32_t> words;
        uint64_t position = 0;
        AppendBits(words, position, codes[i].code, codes[i].length);
        uint64_t read = 0;
        EXPECT_EQ(DecodeOne(tables, 0, words, read), lengths[i].symbol);
        EXPECT_EQ(read, codes[i].length);
    }
}

TEST(HuffmanCodes, LengthLimitOnFibonacciCounts)
{
    // Fibonacci counts give a chain-like tree of depth n - 1, so 16 symbols just pass 14. With 46
    // the largest count is 1836311903, which still fits 32 bits; only the last value of next
    // wraps, and it is not stored in the histogram.
    for (uint32_t symbols : { 16u, 20u, 30u, 46u }) {
        std::vector<uint32_t> histogram(symbols);
        uint32_t a = 1, b = 1;
        for (uint32_t i = 0; i < symbols; ++i) {
            histogram[i] = a;
            const uint32_t next = a + b;
            a = b;
            b = next;
        }
        const std::vector<SymbolCount> pairs = Pairs(histogram);
        std::vector<HuffmanCode> depths(kHuffmanSymbolCount, HuffmanCode { 0, 0 });
        AssignTreeCodes(*BuildHuffmanTree(pairs), depths);
        uint32_t deepest = 0;
        for (const HuffmanCode& depth : depths)
            deepest = std::max(deepest, depth.length);
        EXPECT_GT(deepest, 14u) << symbols;

        const CodeLengthList lengths = HuffmanCodeLengths(pairs);
        ExpectCompleteLimitedCode(lengths);
        // More frequent symbols never get longer codes.
        for (size_t i = 1; i < lengths.size(); ++i) {
            EXPECT_LE(lengths[i].length, lengths[i - 1].length) << symbols << " " << i;
        }
        EXPECT_EQ(lengths.back().length, 1u);
        std::mt19937 random(symbols);
        CheckCodes(histogram, random);
    }
}

TEST(HuffmanCodes, LimitKeepsSymbolOrderOnEqualCounts)
{
    // Counts whose tree is deeper than 14 with runs of equal counts: after the limit, equal
    // counts give the smaller symbol a length no longer than the larger one's, so a smaller code.
    std::vector<uint32_t> histogram(64);
    // Pairs of symbols get 1, 2, 4 and so on up to 2^30; symbols 62 and 63 come round to 1 again,
    // which keeps the shift below 31.
    for (uint32_t i = 0; i < 64; ++i)
        histogram[i] = 1u << (i / 2 % 31);
    const CodeLengthList lengths = HuffmanCodeLengths(Pairs(histogram));
    ExpectCompleteLimitedCode(lengths);
    const std::vector<HuffmanCode> codes = CanonicalCodes(lengths);
    for (uint32_t i = 0; i + 1 < 64; i += 2) {
        ASSERT_EQ(histogram[i], histogram[i + 1]);
        EXPECT_LE(lengths[i].length, lengths[i + 1].length);
        // Codes of different lengths are compared left-aligned to 14 bits: 10 becomes 8192 and 110
        // becomes 12288. The shift needs lengths of at most 14.
        EXPECT_LT(uint64_t(codes[i].code) << (14 - codes[i].length),
            uint64_t(codes[i + 1].code) << (14 - codes[i + 1].length));
    }
}

TEST(HuffmanCodes, HardHistograms)
{
    std::mt19937 random(99);
    // 4096 equal counts: all codes 12 bits, in symbol order.
    std::vector<uint32_t> equal(kHuffmanSymbolCount, 3);
    const CodeLengthList lengths = HuffmanCodeLengths(Pairs(equal));
    const std::vector<HuffmanCode> codes = CanonicalCodes(lengths);
    for (uint32_t symbol = 0; symbol < kHuffmanSymbolCount; ++symbol) {
        ASSERT_EQ(lengths[symbol].length, 12u);
        ASSERT_EQ(codes[symbol].code, symbol);
    }
    CheckCodes(equal, random);

    // One dominant symbol among 4095 singletons.
    std::vector<uint32_t> dominant(kHuffmanSymbolCount, 1);
    dominant[1234] = 0xFFFFFFFFu;
    const CodeLengthList dominantLengths = HuffmanCodeLengths(Pairs(dominant));
    // The dominant symbol takes half the code space. The 4095 others cannot all fit in the other
    // half with 12 bits or fewer, so some codes need tree steps after the lookup.
    EXPECT_EQ(dominantLengths[1234].length, 1u);
    CheckCodes(dominant, random);

    // The largest counts do not overflow the 64-bit inner counts.
    std::vector<uint32_t> huge(kHuffmanSymbolCount, 0xFFFFFFFFu);
    huge[0] = 1;
    CheckCodes(huge, random);
}

TEST(HuffmanCodes, RandomHistograms)
{
    std::mt19937 random(2024);
    int limited = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<uint32_t> histogram(kHuffmanSymbolCount, 0);
        // Every third round draws up to 4096 times, the others up to 64. Draws can repeat a
        // symbol, so used is an upper bound, but at least one count is set and the tree below is
        // not null.
        const uint32_t used = 1 + random() % (round % 3 == 0 ? 4096 : 64);
        for (uint32_t i = 0; i < used; ++i) {
            const uint32_t symbol = random() % kHuffmanSymbolCount;
            // Skewed counts (up to 2^31) push trees past 14 levels.
            const uint32_t exponent = random() % 32;
            // The mask keeps the low exponent bits. Exponent 0 leaves 0, which max lifts to 1 so
            // that the drawn symbol stays in the histogram.
            histogram[symbol] = std::max<uint32_t>(1, uint32_t((uint64_t(1) << exponent) - 1) & random());
        }
        CheckCodes(histogram, random);
        // A failed ASSERT inside CheckCodes returns from CheckCodes alone, so the loop has to stop
        // itself.
        if (HasFatalFailure())
            return;
        std::vector<HuffmanCode> depths(kHuffmanSymbolCount, HuffmanCode { 0, 0 });
        AssignTreeCodes(*BuildHuffmanTree(Pairs(histogram)), depths);
        limited += std::any_of(depths.begin(), depths.end(), [](const HuffmanCode& c) { return c.length > 14; });
    }
    EXPECT_GT(limited, 10); // the length limit was exercised
}

} // namespace
