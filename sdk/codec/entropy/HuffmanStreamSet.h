// Stream sets: 12-bit symbols gathered into several tables, each with its own
// canonical Huffman code, written in the order added into one bitstream.
// Marker tables cost no bits; each of their symbols records the bit position
// it was reached at, which gives every meshlet its own start bit.
#pragma once

#include "codec/entropy/HuffmanCodes.h"
#include "codec/entropy/SymbolLookup.h"

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

using MarkerTables = std::set<uint32_t>;

// Built by static initialisation in one translation unit, in this order.
extern const MarkerTables kTopologyMarkerTables; // {6}: every TopologyStreams
extern const MarkerTables kComponentMarkerTables; // {2}: every ComponentStreams
extern const MarkerTables kTopologyUncodedTables; // {1, 6}: left empty in a stored topology code-table blob
extern const MarkerTables kComponentMarkerTablesCopy; // {2}: left empty in a stored component code-table blob

// Symbols are stored in the symbol list as symbol | table << 12.
inline constexpr uint32_t kSymbolBits = 12;
inline constexpr uint32_t kSymbolMask = (1u << kSymbolBits) - 1;

// A set rebuilt from a file holds only what decoding needs: the bitstream,
// the decode tree, node counts and lookup tables that BuildDecodeTree and
// BuildLookupTables make of the stored code-length lists (InstallCodeTables),
// and the reader's lookup; start bits live in the mesh.
class HuffmanStreamSet {
public:
    HuffmanStreamSet(uint32_t tableCount, MarkerTables markers);

    uint32_t TableCount() const { return tableCount; }
    bool IsMarkerTable(uint32_t table) const { return markerTables.count(table) != 0; }
    // Count of one symbol of one table since construction or the last coding.
    uint32_t SymbolCount(uint32_t table, uint32_t symbol) const;

    // Histograms, tableCount x 4096. Allocated with the first symbol and
    // released by coding: empty means all counts are zero.
    std::vector<uint32_t> symbolCounts;
    std::vector<uint32_t> symbols;
    // Most significant bit first; bits past the last word read as zero.
    std::vector<uint32_t> bitstream;
    std::vector<uint32_t> decodeTree;
    std::vector<uint32_t> lookupTables; // tableCount x 4096
    std::vector<uint32_t> nodeCounts;
    // The meshlet decoder's compact form of lookupTables and decodeTree,
    // made with them when the set is coded. A set assembled without it gets
    // one from the decoder on every call.
    SymbolLookup readerLookup;
    MarkerTables markerTables;
    // Per marker table, the bit position of each of its symbols in order.
    std::map<uint32_t, std::vector<uint32_t>> markerPositions;
    std::vector<CodeLengthList> codeLengths; // filled by coding, serialised by the file writer
    // Set when a symbol of 4096 or more, or a value too wide for its symbols,
    // was offered; the encoder refuses such a set before coding it.
    uint8_t overflow = 0;

private:
    uint32_t tableCount;
};

// Tables: 0 meshlet header, 1 spare (never used), 2 flip bytes, 3 restart
// bytes, 4 new-vertex bytes, 5 strip-reference deltas, 6 meshlet marker.
class TopologyStreams : public HuffmanStreamSet {
public:
    static constexpr uint32_t kTableCount = 7;
    static constexpr uint32_t kHeaderTable = 0;
    static constexpr uint32_t kSpareTable = 1;
    static constexpr uint32_t kFlipTable = 2;
    static constexpr uint32_t kRestartTable = 3;
    static constexpr uint32_t kNewVertexTable = 4;
    static constexpr uint32_t kStripReferenceTable = 5;
    static constexpr uint32_t kMarkerTable = 6;

    TopologyStreams()
        : HuffmanStreamSet(kTableCount, kTopologyMarkerTables)
    {
    }
    explicit TopologyStreams(MarkerTables markers)
        : HuffmanStreamSet(kTableCount, std::move(markers))
    {
    }
};

// Tables: 0 run codes, 1 12-bit parts of values, 2 meshlet marker.
class ComponentStreams : public HuffmanStreamSet {
public:
    static constexpr uint32_t kTableCount = 3;
    static constexpr uint32_t kRunCodeTable = 0;
    static constexpr uint32_t kValueTable = 1;
    static constexpr uint32_t kMarkerTable = 2;

    ComponentStreams()
        : HuffmanStreamSet(kTableCount, kComponentMarkerTables)
    {
    }
    explicit ComponentStreams(MarkerTables markers)
        : HuffmanStreamSet(kTableCount, std::move(markers))
    {
    }
};

// Zero histograms for every table, made with the first symbol.
void AllocateSymbolCounts(HuffmanStreamSet& streams);

// Counts the symbol and appends it when it fits in 12 bits; otherwise (or for
// a table the set does not have) sets the overflow flag and adds nothing.
// Inline: the encoder adds about two symbols per vertex and component.
inline void AddSymbol(HuffmanStreamSet& streams, uint32_t table, uint32_t symbol)
{
    if (symbol > kSymbolMask || table >= streams.TableCount()) {
        streams.overflow = 1;
        return;
    }
    if (streams.symbolCounts.empty()) {
        AllocateSymbolCounts(streams);
    }
    ++streams.symbolCounts[size_t(table) * kHuffmanSymbolCount + symbol];
    streams.symbols.push_back(symbol | table << kSymbolBits);
}
inline void AddTopologySymbol(TopologyStreams& streams, uint32_t table, uint32_t symbol)
{
    AddSymbol(streams, table, symbol);
}
inline void AddComponentSymbol(ComponentStreams& streams, uint32_t table, uint32_t symbol)
{
    AddSymbol(streams, table, symbol);
}
// value & 0xFFF, then (value >> 12) & 0xFFF; overflow when it needs more than 24 bits.
void AddValue24(ComponentStreams& streams, uint32_t table, uint32_t value);
// value & 0xFFF, (value >> 12) & 0xFFF, then value >> 24: every 32-bit value fits.
void AddValue36(ComponentStreams& streams, uint32_t table, uint32_t value);

// Builds the codes, decode tree and lookup tables, writes the bitstream and the
// marker positions, then drops the symbol list and counts. False when the
// bitstream would need 2^32 bits or more (the symbols are dropped all the same).
bool EncodeTopologyStreams(TopologyStreams& streams);
bool EncodeComponentStreams(ComponentStreams& streams);

// What coding the set gives after the symbols of `parts` were added to it one
// part after the other: each part's symbol list and counts (as AddSymbol
// keeps them) stay with the part, whose bits are written side by side on the
// thread pool. The set holds no symbols of its own unless it is the one part.
// The parts' symbols and counts are dropped. Same result as
// EncodeTopologyStreams and EncodeComponentStreams for the concatenated list.
bool EncodeStreamSetFromParts(HuffmanStreamSet& streams, std::span<HuffmanStreamSet* const> parts);

// The reader's lookup of the set as its tables stand now.
SymbolLookup MakeSymbolLookup(const HuffmanStreamSet& streams);

// Gives a set its decode tree, node counts, lookup tables and reader lookup
// from the canonical form of its code-length lists, which must hold the set's
// table count of tables: what coding the lists would have given the set.
void InstallCodeTables(HuffmanStreamSet& streams, const CanonicalCodeTables& tables);

} // namespace Orvalo::QRV::Encoding
