// Decode tables built straight from canonical tables: exactly the tree, lookup tables and reader
// lookup that the lists give through BuildDecodeTree, BuildLookupTables and MakeSymbolLookup,
// and canonical tables read from a blob equal to those made from its lists.
#include "codec/entropy/CanonicalDecodeTables.h"
#include "codec/entropy/HuffmanCodeTable.h"
#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/entropy/SymbolLookup.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace Orvalo::QRV::Encoding;

// Lists of every shape the reader meets: empty, a lone symbol, few or all 4096 symbols, counts
// from flat to Fibonacci-like (lengths at the 14-bit limit), symbols spread or packed.
CodeLengthList RandomList(std::mt19937& random)
{
    std::vector<SymbolCount> pairs;
    const uint32_t shape = random() % 7;
    const uint32_t used = shape == 0 ? 0
        : shape == 1                 ? 1
        : shape == 2                 ? kHuffmanSymbolCount
                                     : 2 + random() % (shape == 3 ? 40 : 1500);
    const uint32_t step = shape == 2 ? 1 : 1 + random() % 4;
    uint32_t symbol = shape == 2 ? 0 : random() % 200;
    uint64_t previous = 1;
    uint64_t current = 1;
    for (uint32_t i = 0; i < used && symbol < kHuffmanSymbolCount; ++i, symbol += step) {
        uint32_t count = 1 + random() % (1u << (random() % 20));
        if (shape == 4) {
            count = uint32_t(std::min<uint64_t>(current, 1u << 30));
            const uint64_t next = previous + current;
            previous = current;
            current = next;
        }
        pairs.push_back({ symbol, count });
    }
    return HuffmanCodeLengths(pairs);
}

void ExpectSameAsFromLists(const std::vector<CodeLengthList>& lists, const std::string& label)
{
    SCOPED_TRACE(label);
    std::vector<uint32_t> nodeCounts;
    const std::vector<uint32_t> tree = BuildDecodeTree(lists, nodeCounts);
    const std::vector<uint32_t> lookup = BuildLookupTables(tree, nodeCounts, uint32_t(lists.size()));

    const CanonicalCodeTables canonical = CanonicalTablesOf(lists);
    // Stale contents must not leak into the result.
    std::vector<uint32_t> canonicalTree(3, 7);
    std::vector<uint32_t> canonicalCounts(9, 7);
    std::vector<uint32_t> canonicalLookup(5, 7);
    BuildCanonicalDecodeTables(canonical, canonicalTree, canonicalCounts, canonicalLookup);
    EXPECT_EQ(canonicalTree, tree);
    EXPECT_EQ(canonicalCounts, nodeCounts);
    EXPECT_EQ(canonicalLookup, lookup);
    EXPECT_TRUE(SymbolLookup(canonical, uint32_t(lists.size()))
        == SymbolLookup(lookup, tree, nodeCounts, uint32_t(lists.size())));

    for (uint32_t t = 0; t < lists.size(); ++t)
        EXPECT_EQ(CodeLengthsOf(canonical, t), lists[t]) << "table " << t;

    // A blob of the lists reads into the same canonical tables.
    CanonicalCodeTables read;
    ASSERT_TRUE(ReadCanonicalCodeTables(WriteCodeTable(lists, {}), uint32_t(lists.size()), {}, read));
    ASSERT_EQ(read.tables.size(), canonical.tables.size());
    EXPECT_EQ(read.symbols, canonical.symbols);
    for (size_t t = 0; t < read.tables.size(); ++t) {
        EXPECT_EQ(read.tables[t].lengthCounts, canonical.tables[t].lengthCounts);
        EXPECT_EQ(read.tables[t].first, canonical.tables[t].first);
        EXPECT_EQ(read.tables[t].size, canonical.tables[t].size);
        EXPECT_EQ(read.tables[t].present, canonical.tables[t].present);
    }
}

TEST(CanonicalDecodeTables, MatchTheTablesBuiltFromLists)
{
    // Worked shapes: all 4096 symbols at 12 bits, a lone symbol, an empty table, and codes that
    // cross the 11- and 12-bit lookups.
    CodeLengthList all;
    for (uint32_t symbol = 0; symbol < kHuffmanSymbolCount; ++symbol)
        all.push_back({ symbol, 12 });
    const CodeLengthList lone = { { 4095, 0 } };
    const CodeLengthList crossing = { { 3, 1 }, { 9, 2 }, { 10, 11 }, { 11, 12 }, { 12, 13 }, { 13, 14 }, { 14, 14 },
        { 20, 3 }, { 30, 4 }, { 40, 5 }, { 50, 6 }, { 60, 7 }, { 70, 8 }, { 80, 9 }, { 90, 10 } };
    ExpectSameAsFromLists({ all, lone, {}, crossing }, "worked");
    ExpectSameAsFromLists({}, "no tables");

    std::mt19937 random(31);
    for (int round = 0; round < 120; ++round) {
        std::vector<CodeLengthList> lists(1 + random() % 7);
        for (CodeLengthList& list : lists)
            list = RandomList(random);
        ExpectSameAsFromLists(lists, "round " + std::to_string(round));
        if (HasFailure())
            return;
    }
}

// A set given its tables straight from canonical tables holds what coding the same lists gives
// it, and a reader lookup equal to the one made from its tables.
TEST(CanonicalDecodeTables, InstalledSetsMatchCodedSets)
{
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        ComponentStreams coded;
        const uint32_t symbols = 1 + random() % 3000;
        for (uint32_t i = 0; i < symbols; ++i)
            AddComponentSymbol(coded, random() % 2, random() % (1u << (1 + random() % 12)));
        AddComponentSymbol(coded, ComponentStreams::kMarkerTable, 0);
        ASSERT_TRUE(EncodeComponentStreams(coded));

        ComponentStreams installed;
        InstallCodeTables(installed, CanonicalTablesOf(coded.codeLengths));
        EXPECT_EQ(installed.decodeTree, coded.decodeTree);
        EXPECT_EQ(installed.nodeCounts, coded.nodeCounts);
        EXPECT_EQ(installed.lookupTables, coded.lookupTables);
        EXPECT_TRUE(installed.readerLookup.Built());
        EXPECT_TRUE(installed.readerLookup == coded.readerLookup);
        EXPECT_TRUE(installed.readerLookup == MakeSymbolLookup(installed));
    }
}

} // namespace
