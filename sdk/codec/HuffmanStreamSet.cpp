// Stream sets: symbol gathering on the encoder side and the coding of a set
// into its bitstream with per-table canonical Huffman codes.
#include "codec/HuffmanStreamSet.h"

#include "codec/BitPacking.h"
#include "codec/CanonicalDecodeTables.h"

#include <cassert>

namespace Orvalo::QRV::Encoding {

// The four marker sets live in this one translation unit so that they are
// built in exactly this order at load and destroyed in reverse at unload.
const MarkerTables kTopologyMarkerTables = { TopologyStreams::kMarkerTable };
const MarkerTables kComponentMarkerTables = { ComponentStreams::kMarkerTable };
const MarkerTables kTopologyUncodedTables = [] {
    MarkerTables tables = kTopologyMarkerTables;
    tables.insert(TopologyStreams::kSpareTable);
    return tables;
}();
const MarkerTables kComponentMarkerTablesCopy = kComponentMarkerTables;

namespace {

    // A coded bitstream must stay addressable by u32 bit positions.
    constexpr uint64_t kMaxStreamBits = 0xFFFFFFFFull;

    // Writes `length` (at most 32) bits of `code`, most significant first, at
    // `position`; the words are zero there and large enough.
    void WriteCode(std::vector<uint32_t>& words, uint32_t position, uint32_t code, uint32_t length)
    {
        if (length == 0) {
            return;
        }
        const uint64_t aligned = uint64_t(code) << (64 - length); // code at the top of 64 bits
        const uint32_t shift = position % 32;
        const uint64_t placed = aligned >> shift;
        const size_t word = position / 32;
        words[word] |= uint32_t(placed >> 32);
        if (shift + length > 32) {
            words[word + 1] |= uint32_t(placed);
        }
    }

    bool EncodeStreamSet(HuffmanStreamSet& streams)
    {
        const uint32_t tableCount = streams.TableCount();
        const bool haveCounts = !streams.symbolCounts.empty();

        // Codes of every table, indexed by table * 4096 + symbol.
        std::vector<HuffmanCode> codes(size_t(tableCount) * kHuffmanSymbolCount, HuffmanCode { 0, 0 });
        streams.codeLengths.assign(tableCount, CodeLengthList {});
        std::vector<SymbolCount> pairs;
        std::vector<size_t> markerSymbols(tableCount, 0);
        uint64_t totalBits = 0;
        for (uint32_t t = 0; t < tableCount; ++t) {
            pairs.clear();
            if (haveCounts) {
                const uint32_t* counts = streams.symbolCounts.data() + size_t(t) * kHuffmanSymbolCount;
                for (uint32_t s = 0; s < kHuffmanSymbolCount; ++s) {
                    if (counts[s] > 0) {
                        pairs.push_back({ s, counts[s] });
                    }
                }
            }
            CodeLengthList& lengths = streams.codeLengths[t];
            lengths = HuffmanCodeLengths(pairs);
            const std::vector<HuffmanCode> canonical = CanonicalCodes(lengths);
            for (size_t i = 0; i < lengths.size(); ++i) {
                codes[size_t(t) * kHuffmanSymbolCount + lengths[i].symbol] = canonical[i];
            }
            if (!streams.IsMarkerTable(t)) {
                // Lists and pairs are both in ascending symbol order.
                for (size_t i = 0; i < lengths.size(); ++i) {
                    totalBits += uint64_t(pairs[i].count) * lengths[i].length;
                }
            } else {
                for (const SymbolCount& pair : pairs) {
                    markerSymbols[t] += pair.count;
                }
            }
        }
        streams.decodeTree = BuildDecodeTree(streams.codeLengths, streams.nodeCounts);

        const bool fits = totalBits <= kMaxStreamBits;
        if (fits) {
            // One spare word, so that a reader may always fetch a word pair.
            streams.bitstream.assign(size_t((totalBits + 31) / 32) + 1, 0);
            streams.markerPositions.clear();
            // Where each table's symbols go when it is a marker table.
            std::vector<std::vector<uint32_t>*> positionsOf(tableCount, nullptr);
            for (uint32_t table : streams.markerTables) {
                std::vector<uint32_t>& positions = streams.markerPositions[table];
                if (table < tableCount) {
                    positionsOf[table] = &positions;
                    positions.reserve(markerSymbols[table]);
                }
            }
            uint32_t position = 0;
            for (uint32_t entry : streams.symbols) {
                std::vector<uint32_t>* positions = positionsOf[entry >> kSymbolBits];
                if (positions != nullptr) {
                    positions->push_back(position);
                    continue;
                }
                // An entry, symbol | table << 12, is also its index in `codes`.
                const HuffmanCode& code = codes[entry];
                WriteCode(streams.bitstream, position, code.code, code.length);
                position += code.length; // the total fits in 32 bits, so no step wraps
            }
            streams.lookupTables = BuildLookupTables(streams.decodeTree, streams.nodeCounts, tableCount);
            streams.readerLookup = MakeSymbolLookup(streams);
        }

        std::vector<uint32_t>().swap(streams.symbols);
        std::vector<uint32_t>().swap(streams.symbolCounts);
        return fits;
    }

} // namespace

HuffmanStreamSet::HuffmanStreamSet(uint32_t tables, MarkerTables markers)
    : markerTables(std::move(markers))
    , tableCount(tables)
{
}

void AllocateSymbolCounts(HuffmanStreamSet& streams)
{
    streams.symbolCounts.assign(size_t(streams.TableCount()) * kHuffmanSymbolCount, 0);
}

uint32_t HuffmanStreamSet::SymbolCount(uint32_t table, uint32_t symbol) const
{
    if (symbolCounts.empty() || table >= tableCount || symbol >= kHuffmanSymbolCount) {
        return 0;
    }
    return symbolCounts[size_t(table) * kHuffmanSymbolCount + symbol];
}

void AddValue24(ComponentStreams& streams, uint32_t table, uint32_t value)
{
    if (HighestSetBit(value) >= 2 * kSymbolBits) {
        streams.overflow = 1;
        return;
    }
    AddSymbol(streams, table, value & kSymbolMask);
    AddSymbol(streams, table, (value >> kSymbolBits) & kSymbolMask);
}

void AddValue36(ComponentStreams& streams, uint32_t table, uint32_t value)
{
    AddSymbol(streams, table, value & kSymbolMask);
    AddSymbol(streams, table, (value >> kSymbolBits) & kSymbolMask);
    AddSymbol(streams, table, value >> (2 * kSymbolBits));
}

bool EncodeTopologyStreams(TopologyStreams& streams) { return EncodeStreamSet(streams); }

bool EncodeComponentStreams(ComponentStreams& streams) { return EncodeStreamSet(streams); }

SymbolLookup MakeSymbolLookup(const HuffmanStreamSet& streams)
{
    return SymbolLookup(streams.lookupTables, streams.decodeTree, streams.nodeCounts, streams.TableCount());
}

void InstallCodeTables(HuffmanStreamSet& streams, const CanonicalCodeTables& tables)
{
    assert(tables.tables.size() == streams.TableCount());
    BuildCanonicalDecodeTables(tables, streams.decodeTree, streams.nodeCounts, streams.lookupTables);
    streams.readerLookup = SymbolLookup(tables, streams.TableCount());
}

} // namespace Orvalo::QRV::Encoding
