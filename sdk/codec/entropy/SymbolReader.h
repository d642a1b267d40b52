// Reading symbols of a coded stream set at a bit position: the general
// one-symbol read, and a sequential reader for the decoder's hot loops that
// reads through the set's SymbolLookup and leaves to the general read only
// what the lookup defers.
#pragma once

#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/entropy/SymbolLookup.h"
#include "platform/CompilerHints.h"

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

// Reads symbols one after the other from a bit position. Peek loads a
// window of at least the next 33 stream bits with one 64-bit load, which
// serves two codes of at most 14 bits; Decode takes one code off the window
// with one lookup. A bounds check per peek, which sound streams always pass,
// sends reads near the end to a path that supplies the zeros past it. It
// returns exactly what ReadStreamSymbol returns for the same calls, symbol
// for symbol and position for position.
class SymbolReader {
public:
    static constexpr uint32_t kMaxTables = SymbolLookup::kMaxTables;

    SymbolReader(const HuffmanStreamSet& streams, uint32_t start)
        : set(&streams)
        , words(streams.bitstream.data())
        , wordCount(streams.bitstream.size())
        , pairLimit(wordCount == 0 ? 0 : wordCount - 1)
        , position(start)
    {
    }

    // What a reader over `streams` reads `table` (below kMaxTables) with;
    // `lookup` is the set's readerLookup or one made from it. Bitstreams
    // longer than 32-bit positions cover take every read to the general read.
    static SymbolLookup::Table TableOf(const HuffmanStreamSet& streams, const SymbolLookup& lookup, uint32_t table)
    {
        return streams.bitstream.size() <= kReaderWordLimit ? lookup.Get(table) : SymbolLookup::Deferred();
    }

    // One symbol of `table`, the lookup's table `index`.
    ORVALO_QRV_ALWAYS_INLINE uint32_t Read(const SymbolLookup::Table& table, uint32_t index)
    {
        Peek();
        return Decode(table, index);
    }

    // True when a reader may peek without checks (Peek<false>) while its
    // position stays below start + bits: the word pairs of all those peeks
    // lie in the stream.
    static bool Spans(const HuffmanStreamSet& streams, uint32_t start, uint64_t bits)
    {
        return (uint64_t(start) + bits) / 32 + 1 < streams.bitstream.size();
    }

    // Loads the window from the position. kChecked = false leaves out the
    // bounds check where Spans has made sure of the words, and the tables
    // read are exact, so that no general read moves the position elsewhere.
    template <bool kChecked = true> ORVALO_QRV_ALWAYS_INLINE void Peek()
    {
        const uint64_t index = position / 32;
        uint64_t pair;
        if (!kChecked || index < pairLimit) [[likely]] {
            // Both words of the pair are stream words. One 64-bit load; the
            // rotation puts word `index` on top whatever the byte order.
            std::memcpy(&pair, words + index, sizeof(pair));
            if constexpr (std::endian::native == std::endian::little)
                pair = std::rotl(pair, 32);
        } else {
            pair = PairOrZero(words, wordCount, index);
        }
        window = pair << (position % 32);
    }

    // One symbol of `table` (the lookup's table `index`) from the window,
    // which must have been loaded at most one symbol before.
    ORVALO_QRV_ALWAYS_INLINE uint32_t Decode(const SymbolLookup::Table& table, uint32_t index)
    {
        return Decode(table.head, table, index);
    }

    // The same with the table's head at hand: a caller short of registers
    // keeps the head, which every read needs, and leaves the rest of the
    // table, which only longer codes need, in memory.
    ORVALO_QRV_ALWAYS_INLINE uint32_t Decode(const uint16_t* head, const SymbolLookup::Table& table, uint32_t index)
    {
        uint32_t entry = head[window >> (64 - kLookupHeadBits)];
        if (entry >= kDeferredEntry) [[unlikely]] {
            uint32_t tailIndex = uint32_t(window >> (64 - kLookupTailBits)) - table.tailStart;
            tailIndex = tailIndex < table.tailSize ? tailIndex + 1 : 0;
            entry = table.tail[tailIndex];
            if (entry >= kDeferredEntry) {
                const GeneralRead general = ReadGeneral(*set, Position(), index);
                position = general.position;
                Peek();
                return general.symbol;
            }
        }
        const uint32_t length = entry >> kEntryLengthShift;
        position += length;
        window <<= length;
        return entry & kEntrySymbolMask;
    }

    // What ReadStreamSymbol's position would hold after the same reads.
    uint32_t Position() const { return position > kPositionLimit ? kPositionLimit : uint32_t(position); }

private:
    static constexpr uint64_t kPositionLimit = 0xFFFFFFFFu;
    // Up to this many words, every bit position a reader can reach before
    // the 32-bit positions of the general read saturate lies in the stream
    // or in the zeros past it, wherever a reader keeping 64-bit positions is.
    static constexpr uint64_t kReaderWordLimit = kPositionLimit / 32;

    // Out of line and free of `this`, so that a reader kept in a local never
    // has its address taken and its fields stay in registers.
    struct GeneralRead {
        uint32_t symbol;
        uint32_t position;
    };
    static uint64_t PairOrZero(const uint32_t* words, uint64_t wordCount, uint64_t index);
    static GeneralRead ReadGeneral(const HuffmanStreamSet& streams, uint32_t position, uint32_t table);

    const HuffmanStreamSet* set;
    const uint32_t* words;
    uint64_t wordCount;
    uint64_t pairLimit; // wordCount - 1, or 0
    // Unlike the saturating 32-bit position it stands for, this one keeps
    // counting; both read zeros once past the end (see kReaderWordLimit).
    uint64_t position;
    uint64_t window = 0; // the stream bits from the position on, most significant first
};

} // namespace Orvalo::QRV::Encoding
