// Reading symbols of a coded stream set at a bit position: the general
// one-symbol read, and a sequential reader for the decoder's hot loops. The
// reader returns exactly what ReadStreamSymbol returns for the same calls,
// symbol for symbol and position for position, including zeros past the end
// and a position that saturates, but a symbol whose code fits the lookup costs
// one bounds check, one word-pair load and one table lookup. Longer codes,
// missing tables and bitstreams too long for the shortcut go through
// ReadStreamSymbol itself.
#pragma once

#include "codec/HuffmanStreamSet.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace Orvalo::QRV::Encoding {

// One symbol of `table` at `position`; `length` receives its code length
// (12 plus the tree steps for codes longer than 12 bits). Bits past the last
// word read as zero and the position saturates instead of wrapping. A set
// without lookup tables for the table reads symbol 0 and moves the position
// past any bitstream, so that StreamReadPastEnd reports the read.
uint32_t ReadStreamSymbol(const HuffmanStreamSet& streams, uint32_t& position, uint32_t table, uint32_t& length);

class SymbolReader {
public:
    // Tables of a topology set (7) or a component set (3).
    static constexpr uint32_t kMaxTables = 7;

    SymbolReader(const HuffmanStreamSet& streams, uint32_t position);

    // `table` is below kMaxTables.
    uint32_t Read(uint32_t table)
    {
        const uint32_t entry = lookup[table][Peek() >> (64 - kHuffmanLookupBits)];
        if ((entry & 1u) == 0)
            return ReadLong(table, entry >> 1);
        position += (entry >> 1) & 0xFFu;
        return entry >> 9;
    }

    // What ReadStreamSymbol's position would hold after the same reads.
    uint32_t Position() const { return position > kPositionLimit ? kPositionLimit : uint32_t(position); }

private:
    static constexpr uint64_t kPositionLimit = 0xFFFFFFFFu;

    // The stream bits from the position on, most significant first; at least
    // the top 33 are stream bits or the zeros past the end.
    uint64_t Peek() const
    {
        const uint64_t index = position >> 5;
        uint64_t pair;
        if (index < pairLimit) {
            // index + 1 < wordCount: both words of the pair are inside the
            // stream. One 64-bit load; the rotation puts word `index` on top
            // whatever the byte order.
            uint64_t loaded;
            std::memcpy(&loaded, words + index, sizeof(loaded));
            pair = std::endian::native == std::endian::little ? std::rotl(loaded, 32) : loaded;
        } else {
            pair = PairOrZero(words, wordCount, index);
        }
        return pair << (position & 31u);
    }

    // A code longer than the lookup: from the inner node the 12 bits reached,
    // at most two more steps down the table's decode tree.
    uint32_t ReadLong(uint32_t table, uint32_t node)
    {
        if (!shortcut) {
            const GeneralRead general = ReadGeneral(*streams, Position(), table);
            position = general.position;
            return general.symbol;
        }
        position += kHuffmanLookupBits;
        if (node >= nodeLimit[table]) {
            position = kPositionLimit; // tables that do not belong together, or no table
            return 0;
        }
        // Inner nodes name children inside the table's nodes (BuildDecodeTree).
        const uint32_t* nodes = treeNodes[table];
        const uint64_t bits = Peek();
        uint32_t word = nodes[node];
        if ((word & 1u) != 0)
            return word >> 1;
        word = nodes[(word >> 1) + uint32_t(bits >> 63)];
        if ((word & 1u) != 0) {
            position += 1;
            return word >> 1;
        }
        word = nodes[(word >> 1) + uint32_t((bits >> 62) & 1u)];
        position += 2;
        return (word & 1u) != 0 ? word >> 1 : 0;
    }

    // Out of line and free of `this`, so that a reader kept in a local never
    // has its address taken and its fields stay in registers.
    struct GeneralRead {
        uint32_t symbol;
        uint32_t position;
    };
    static uint64_t PairOrZero(const uint32_t* words, uint64_t wordCount, uint64_t index);
    static GeneralRead ReadGeneral(const HuffmanStreamSet& streams, uint32_t position, uint32_t table);

    const HuffmanStreamSet* streams;
    const uint32_t* words;
    uint64_t wordCount;
    uint64_t pairLimit; // wordCount - 1, or 0
    // Unlike the saturating 32-bit position it stands for, this one keeps
    // counting; both read zeros once past the end (see the constructor).
    uint64_t position;
    bool shortcut;
    const uint32_t* lookup[kMaxTables];
    const uint32_t* treeNodes[kMaxTables];
    uint32_t nodeLimit[kMaxTables]; // 0 when the table or its tree is missing or inconsistent
};

} // namespace Orvalo::QRV::Encoding
