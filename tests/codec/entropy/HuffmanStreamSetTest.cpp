// Stream sets: marker sets, symbol gathering, coding into a bitstream with
// per-meshlet start bits, and the symbol readers on intact and damaged streams.
#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/entropy/StreamSymbolDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace Orvalo::QRV::Encoding;

// Follows stream sets from gathering to reading: symbols are added per table and counted, coded
// into one shared bitstream and read back by bit position. Coding consumes the gathered symbols
// and counts, so tests that compare afterwards keep their own copy. A marker adds no bits; coding
// records the bit position where it stood, and a reader can start there. Readers move the position
// they are given past the bits they used, and StreamReadPastEnd tells afterwards whether they ran
// out.
TEST(HuffmanStreamSet, MarkerSetsAndTableCounts)
{
    EXPECT_EQ(kTopologyMarkerTables, (MarkerTables { 6 }));
    EXPECT_EQ(kComponentMarkerTables, (MarkerTables { 2 }));
    EXPECT_EQ(kTopologyUncodedTables, (MarkerTables { 1, 6 }));
    EXPECT_EQ(kComponentMarkerTablesCopy, (MarkerTables { 2 }));

    TopologyStreams topology;
    ComponentStreams component;
    EXPECT_EQ(topology.TableCount(), 7u);
    EXPECT_EQ(component.TableCount(), 3u);
    EXPECT_EQ(topology.markerTables, kTopologyMarkerTables);
    EXPECT_EQ(component.markerTables, kComponentMarkerTables);
    EXPECT_EQ(topology.overflow, 0);
    EXPECT_TRUE(topology.symbols.empty());
    EXPECT_EQ(topology.SymbolCount(0, 0), 0u);
}

TEST(HuffmanStreamSet, SymbolsAndValuesThatDoNotFitSetOverflow)
{
    ComponentStreams streams;
    AddComponentSymbol(streams, 0, 4095);
    EXPECT_EQ(streams.overflow, 0);
    // 4096 is the first value beyond 12 bits: it sets the flag and is neither stored nor counted.
    AddComponentSymbol(streams, 1, 4096);
    EXPECT_EQ(streams.overflow, 1);
    EXPECT_EQ(streams.symbols, (std::vector<uint32_t> { 4095 }));
    EXPECT_EQ(streams.SymbolCount(0, 4095), 1u);

    ComponentStreams values;
    // Values are split into 12-bit symbols, lowest first, each stored with its table number from
    // bit 12 up. AddValue24 makes two and AddValue36 three, leading zeros included: 0x00ABC123
    // becomes 0x123, 0xABC and 0. That gives 2 + 3 + 3 = 8 entries.
    AddValue24(values, 1, 0xFFFFFF);
    AddValue36(values, 1, 0xFFFFFFFF);
    AddValue36(values, 1, 0x00ABC123);
    EXPECT_EQ(values.overflow, 0);
    const uint32_t t1 = 1u << 12;
    EXPECT_EQ(values.symbols,
        (std::vector<uint32_t> {
            t1 | 0xFFF, t1 | 0xFFF, t1 | 0xFFF, t1 | 0xFFF, t1 | 0xFF, t1 | 0x123, t1 | 0xABC, t1 | 0 }));
    AddValue24(values, 1, 0x1000000);
    EXPECT_EQ(values.overflow, 1);
    EXPECT_EQ(values.symbols.size(), 8u);

    TopologyStreams topology;
    AddTopologySymbol(topology, 0, 4096);
    EXPECT_EQ(topology.overflow, 1);
    EXPECT_TRUE(topology.symbols.empty());
}

TEST(HuffmanStreamSet, EmptySetCodesToOneZeroWord)
{
    TopologyStreams streams;
    ASSERT_TRUE(EncodeTopologyStreams(streams));
    // Even without coded bits the stream holds one word, the extra zero word that otherwise
    // follows the data.
    EXPECT_EQ(streams.bitstream, (std::vector<uint32_t> { 0 }));
    EXPECT_EQ(streams.codeLengths.size(), 7u);
    for (const CodeLengthList& list : streams.codeLengths) {
        EXPECT_TRUE(list.empty());
    }
    EXPECT_EQ(streams.nodeCounts, (std::vector<uint32_t>(7, 0)));
    ASSERT_EQ(streams.markerPositions.size(), 1u);
    EXPECT_TRUE(streams.markerPositions.at(6).empty());
    // Tables without symbols still get full lookup tables. Entry 1 is a leaf for symbol 0 with
    // length 0, so reading it consumes nothing.
    ASSERT_EQ(streams.lookupTables.size(), 7u * 4096);
    for (uint32_t entry : streams.lookupTables) {
        ASSERT_EQ(entry, 1u);
    }
}

// Two meshlets; table 0 holds 5, 5, 7 (two codes of one bit: 5 -> 0, 7 -> 1),
// table 1 only 9 (length 0, no bits). Bits: 0 0 1.
TEST(HuffmanStreamSet, HandCodedBitstreamAndStartBits)
{
    ComponentStreams streams;
    AddComponentSymbol(streams, 2, 0);
    AddComponentSymbol(streams, 0, 5);
    AddComponentSymbol(streams, 1, 9);
    AddComponentSymbol(streams, 0, 5);
    AddComponentSymbol(streams, 2, 0);
    AddComponentSymbol(streams, 0, 7);
    AddComponentSymbol(streams, 1, 9);
    ASSERT_TRUE(EncodeComponentStreams(streams));

    // Bits 001 at the top of the first word give 0x20000000, and a zero word follows. Only the two
    // 5s put bits before the second marker, so it records bit 2.
    EXPECT_EQ(streams.bitstream, (std::vector<uint32_t> { 0x20000000, 0 }));
    EXPECT_EQ(streams.markerPositions.at(2), (std::vector<uint32_t> { 0, 2 }));
    EXPECT_EQ(streams.codeLengths[0], (CodeLengthList { { 5, 1 }, { 7, 1 } }));
    EXPECT_EQ(streams.codeLengths[1], (CodeLengthList { { 9, 0 } }));
    EXPECT_EQ(streams.codeLengths[2], (CodeLengthList { { 0, 0 } }));
    EXPECT_TRUE(streams.symbols.empty());
    EXPECT_EQ(streams.SymbolCount(0, 5), 0u);

    // Starting at the second marker skips the first meshlet without decoding it. The 99 below
    // shows that length is really written, even when it is 0.
    uint32_t position = streams.markerPositions.at(2)[1];
    uint32_t length = 99;
    EXPECT_EQ(ReadComponentSymbol(streams, position, 0, length), 7u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(ReadComponentSymbol(streams, position, 1, length), 9u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(position, 3u);
    EXPECT_FALSE(StreamReadPastEnd(streams, position));
}

TEST(HuffmanStreamSet, CodingFailsAtTwoToTheThirtyTwoBits)
{
    // Counts alone decide the bit total: two symbols of one bit each, counted
    // 2^32 - 1 times, need 2^33 - 2 bits.
    ComponentStreams streams;
    AddComponentSymbol(streams, 0, 0);
    AddComponentSymbol(streams, 0, 1);
    // Overwriting the counters avoids adding billions of symbols. Bit positions are 32-bit, so a
    // total of 8589934590 bits could not be addressed.
    streams.symbolCounts[0] = 0xFFFFFFFFu;
    streams.symbolCounts[1] = 0xFFFFFFFFu;
    EXPECT_FALSE(EncodeComponentStreams(streams));
    // A failed coding also drops the symbols and counts, and leaves no partial bitstream.
    EXPECT_TRUE(streams.symbols.empty());
    EXPECT_EQ(streams.SymbolCount(0, 0), 0u);
    EXPECT_TRUE(streams.bitstream.empty());
}

// Keeps what was added, in order, because coding empties the set's own list.
struct AddedSymbol {
    uint32_t table;
    uint32_t symbol;
};

// Random symbols over every table of a topology set, with a Fibonacci-like
// table that needs codes longer than the 12-bit lookup, read back in order.
TEST(HuffmanStreamSet, RoundTripThroughLookupAndTreeSteps)
{
    std::mt19937 random(1234);
    std::vector<AddedSymbol> added;
    std::vector<uint32_t> fibonacci { 1, 1 };
    // Twenty counts from 1, 1, 2 up to 6765 would make a tree 19 levels deep, so the limit has to
    // act while the longest codes still pass 12 bits.
    while (fibonacci.size() < 20) {
        fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    }
    for (uint32_t s = 0; s < fibonacci.size(); ++s) {
        for (uint32_t n = 0; n < fibonacci[s]; ++n) {
            added.push_back({ 5, s * 3 });
        }
    }
    for (int i = 0; i < 20000; ++i) {
        const uint32_t table = std::uniform_int_distribution<uint32_t>(0, 4)(random);
        const uint32_t symbol = table == 0 ? std::uniform_int_distribution<uint32_t>(0, 4095)(random)
                                           : std::uniform_int_distribution<uint32_t>(0, 40)(random);
        // Draws for table 1 go to marker table 6 instead. This leaves table 1 empty, which the
        // check on codeLengths[1] relies on.
        added.push_back({ table == 1 ? 6u : table, symbol });
    }
    std::shuffle(added.begin(), added.end(), random);
    for (AddedSymbol& entry : added) {
        if (entry.table == 6) {
            entry.symbol = 0; // markers are always 0
        }
    }

    TopologyStreams streams;
    for (const AddedSymbol& entry : added) {
        AddTopologySymbol(streams, entry.table, entry.symbol);
    }
    ASSERT_EQ(streams.overflow, 0);
    ASSERT_TRUE(EncodeTopologyStreams(streams));
    EXPECT_TRUE(streams.codeLengths[1].empty());
    uint32_t longest = 0;
    for (const CodeLength& code : streams.codeLengths[5]) {
        longest = std::max(longest, code.length);
    }
    EXPECT_GT(longest, 12u);
    EXPECT_LE(longest, 14u);

    // codeLengths lists only used symbols, so the lengths are spread out for direct access by
    // table * 4096 + symbol.
    std::vector<uint32_t> lengths(7 * 4096, 0);
    for (uint32_t t = 0; t < 7; ++t) {
        for (const CodeLength& code : streams.codeLengths[t]) {
            lengths[t * 4096 + code.symbol] = code.length;
        }
    }
    uint32_t position = 0;
    size_t marker = 0;
    for (const AddedSymbol& entry : added) {
        if (entry.table == 6) {
            // A marker is not read: the reader's position here must equal the one coding recorded.
            // This holds only while both walk the symbols in the same order.
            ASSERT_EQ(streams.markerPositions.at(6).at(marker++), position);
            continue;
        }
        uint32_t length = 0;
        ASSERT_EQ(ReadTopologySymbol(streams, position, entry.table, length), entry.symbol);
        ASSERT_EQ(length, lengths[entry.table * 4096 + entry.symbol]);
    }
    EXPECT_EQ(marker, streams.markerPositions.at(6).size());
    // Data bits are rounded up to whole words and one more word is added: 3 bits give 34 / 32 + 1
    // = 2. The 64-bit sum keeps position + 31 from wrapping.
    EXPECT_EQ(streams.bitstream.size(), (uint64_t(position) + 31) / 32 + 1);
    EXPECT_FALSE(StreamReadPastEnd(streams, position));
}

TEST(HuffmanStreamSet, ReadTopologyBytesPlacesBytesAndRefusesWideSymbols)
{
    TopologyStreams streams;
    const std::vector<uint32_t> bytes { 0x11, 0x22, 0x33, 0x44, 0xFF, 0x100 };
    for (uint32_t byte : bytes) {
        AddTopologySymbol(streams, 2, byte);
    }
    ASSERT_TRUE(EncodeTopologyStreams(streams));

    uint32_t position = 0;
    // The old content is longer than the result, so the reader has to replace it. Five bytes need
    // two words, filled from the low bits up: 0x11 | 0x22 << 8 | 0x33 << 16 | 0x44 << 24 =
    // 0x44332211.
    std::vector<uint32_t> bitset { 7, 7, 7 };
    ASSERT_TRUE(ReadTopologyBytes(streams, position, 2, 5, bitset));
    EXPECT_EQ(bitset, (std::vector<uint32_t> { 0x44332211, 0xFF }));

    position = 0;
    EXPECT_TRUE(ReadTopologyBytes(streams, position, 2, 0, bitset));
    EXPECT_TRUE(bitset.empty());
    EXPECT_EQ(position, 0u);

    position = 0;
    // The sixth symbol is 0x100, which does not fit in a byte, so the read fails.
    EXPECT_FALSE(ReadTopologyBytes(streams, position, 2, 6, bitset));
}

// Encodes run codes and escapes by hand and reads them back; the buffer is
// exactly V + 3 entries, so ASan sees any write beyond the allowance.
TEST(HuffmanStreamSet, ReadComponentValuesDecodesRunCodes)
{
    // expected begins with value 1, because the reader leaves values[0] alone; V is therefore its
    // size plus 1.
    struct Case {
        bool wide;
        bool raw;
        std::vector<uint32_t> symbols; // (table << 12) | symbol
        std::vector<uint32_t> expected; // values 1 .. V - 1
    };
    const uint32_t v = 1u << 12;
    // The low bits choose the form: 3 means four 2-bit fields from bit 2 up, 1 means two 5-bit
    // fields, and an even symbol is twice a single value, as in 4092 / 2 = 2046. 4094 is the
    // escape, so 2047 itself has to follow as table 1 symbols, lowest 12 bits first.
    const std::vector<Case> cases {
        // 1, 2, 3, 0 as one quad; 7, 31 as a pair; 2046 single; 2047 escaped as 24 bits.
        { false, false, { 3 | 1 << 2 | 2 << 4 | 3 << 6 | 0 << 8, 1 | 7 << 2 | 31 << 7, 4092, 4094, v | 0x7FF, v | 0 },
            { 1, 2, 3, 0, 7, 31, 2046, 2047 } },
        // A wide escape takes three value symbols.
        { true, false, { 4094, v | 0x456, v | 0x123, v | 0xAB, 2 }, { 0xAB123456, 1 } },
        // Raw: two value symbols per value.
        { false, true, { v | 0x001, v | 0x002, v | 0xFFF, v | 0xFFF }, { 0x2001, 0xFFFFFF } },
    };
    for (const Case& c : cases) {
        ComponentStreams streams;
        for (uint32_t entry : c.symbols) {
            AddComponentSymbol(streams, entry >> 12, entry & 0xFFF);
        }
        ASSERT_TRUE(EncodeComponentStreams(streams));
        const uint32_t vertexCount = uint32_t(c.expected.size()) + 1;
        // A quad that begins at the last value may write three entries past V, hence the extra
        // room. 0xDEAD reveals a write to values[0].
        std::vector<uint32_t> values(vertexCount + 3, 0xDEAD);
        uint32_t position = 0;
        ReadComponentValues(streams, position, c.raw, c.wide, vertexCount, values.data());
        EXPECT_EQ(std::vector<uint32_t>(values.begin() + 1, values.begin() + vertexCount), c.expected);
        EXPECT_EQ(values[0], 0xDEADu);
        EXPECT_FALSE(StreamReadPastEnd(streams, position));
    }
}

// Damaged streams: garbage bits, start positions far past the end and sets
// without tables must read zeros, never outside memory, and report the overrun.
TEST(HuffmanStreamSet, ReadersStayInsideDamagedStreams)
{
    TopologyStreams topology;
    ComponentStreams component;
    std::mt19937 random(99);
    for (int i = 0; i < 3000; ++i) {
        // The shift favours small symbols, so counts are uneven and code lengths differ. Topology
        // tables 0 to 5 get symbols here, but no markers are added to table 6.
        const uint32_t symbol = std::uniform_int_distribution<uint32_t>(0, 4095)(random) >> (i % 12);
        AddTopologySymbol(topology, i % 6, symbol);
        AddComponentSymbol(component, i % 2, symbol);
    }
    ASSERT_TRUE(EncodeTopologyStreams(topology));
    ASSERT_TRUE(EncodeComponentStreams(component));
    for (uint32_t& word : topology.bitstream) {
        word = random();
    }
    for (uint32_t& word : component.bitstream) {
        word = random();
    }

    const uint32_t topologyBits = uint32_t(topology.bitstream.size() * 32);
    // The starts cover the beginning, a few bits before the end, the end itself and positions
    // where adding a length would wrap 32 bits. topologyBits includes the extra last word.
    for (uint32_t start : { 0u, topologyBits - 5, topologyBits, topologyBits + 1000, 0xFFFFFFF0u, 0xFFFFFFFFu }) {
        uint32_t position = start;
        std::vector<uint32_t> bitset;
        for (uint32_t t = 0; t < 7; ++t) {
            uint32_t length = 0;
            ReadTopologySymbol(topology, position, t, length);
            ReadTopologyBytes(topology, position, t, 40, bitset);
        }
        // Each start reads at most 7 * 41 symbols of up to 14 bits, 4018 bits, so start 0 must
        // stay inside. Starts near 2^32 must report true, so a position that wrapped to a small
        // value would fail here.
        EXPECT_EQ(StreamReadPastEnd(topology, position), start >= topologyBits - 5) << start;

        for (bool raw : { false, true }) {
            for (bool wide : { false, true }) {
                uint32_t componentPosition = start;
                std::vector<uint32_t> values(256 + 3);
                ReadComponentValues(component, componentPosition, raw, wide, 256, values.data());
                ReadValue36(component, componentPosition, 1);
            }
        }
    }

    // All zero bits past the end decode as whatever code starts with zeros;
    // a run of quads right at the end must stay within V + 3 entries.
    ComponentStreams quads;
    // Symbol 3 is a quad of four zeros, and as the only symbol its code has no bits. With V = 2
    // one value is wanted, but the quad may fill entries 1 to 4, the last of the five in the
    // buffer.
    AddComponentSymbol(quads, 0, 3);
    ASSERT_TRUE(EncodeComponentStreams(quads));
    std::vector<uint32_t> values(2 + 3);
    uint32_t position = 0;
    ReadComponentValues(quads, position, false, false, 2, values.data());

    // A set rebuilt from an empty code-table blob has no lookup tables.
    ComponentStreams empty;
    uint32_t length = 7;
    uint32_t emptyPosition = 0;
    EXPECT_EQ(ReadComponentSymbol(empty, emptyPosition, 0, length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(StreamReadPastEnd(empty, emptyPosition));
    std::vector<uint32_t> few(5 + 3);
    // Back to bit 0, so that the overrun reported below comes from this read and not from the one
    // before.
    emptyPosition = 0;
    ReadComponentValues(empty, emptyPosition, false, false, 5, few.data());
    EXPECT_TRUE(StreamReadPastEnd(empty, emptyPosition));
}

} // namespace

namespace {

TEST(HuffmanStreamSetThreads, PartsCodeAsTheirSymbolsInOneList)
{
    // Random symbols of every topology table (markers among them), cut into
    // parts at many places, empty parts and parts of a few bits included, so
    // that neighbouring parts share words: the bitstream, code lengths,
    // tables and marker positions match those of the whole list.
    std::mt19937 random(7);
    std::vector<std::pair<uint32_t, uint32_t>> added;
    for (int i = 0; i < 20000; ++i) {
        // Marker table 6 takes arbitrary symbols here, not just 0, and table 1 is coded like the
        // others.
        const uint32_t table = std::uniform_int_distribution<uint32_t>(0, 6)(random);
        const uint32_t symbol = std::uniform_int_distribution<uint32_t>(0, 4095)(random) >> (i % 12);
        added.emplace_back(table, symbol);
    }
    TopologyStreams whole;
    for (const auto& [table, symbol] : added)
        AddTopologySymbol(whole, table, symbol);
    ASSERT_TRUE(EncodeTopologyStreams(whole));

    // Part p takes the symbols from cuts[p] up to, but not including, cuts[p + 1], so equal
    // neighbours give an empty part. A list must run from 0 to 20000 to cover the whole message.
    for (const std::vector<size_t>& cuts : std::vector<std::vector<size_t>> {
             { 0, 20000 }, { 0, 0, 3, 5, 9, 10, 10, 4000, 19999, 20000 }, { 0, 1, 2, 3, 20000, 20000 } }) {
        std::vector<TopologyStreams> parts(cuts.size() - 1);
        for (size_t p = 0; p + 1 < cuts.size(); ++p) {
            for (size_t i = cuts[p]; i < cuts[p + 1]; ++i)
                AddTopologySymbol(parts[p], added[i].first, added[i].second);
        }
        // parts has its final size before the addresses are taken; growing it afterwards could
        // leave them dangling.
        std::vector<HuffmanStreamSet*> pointers;
        for (TopologyStreams& part : parts)
            pointers.push_back(&part);
        TopologyStreams coded;
        ASSERT_TRUE(EncodeStreamSetFromParts(coded, pointers));
        EXPECT_EQ(coded.bitstream, whole.bitstream);
        EXPECT_EQ(coded.codeLengths, whole.codeLengths);
        EXPECT_EQ(coded.decodeTree, whole.decodeTree);
        EXPECT_EQ(coded.lookupTables, whole.lookupTables);
        EXPECT_EQ(coded.markerPositions, whole.markerPositions);
        EXPECT_TRUE(coded.symbols.empty());
        for (const TopologyStreams& part : parts) {
            // Coding empties the parts as well, so each list of cuts fills new ones.
            EXPECT_TRUE(part.symbols.empty());
            EXPECT_EQ(part.SymbolCount(0, 0), 0u);
        }
    }
}

} // namespace
