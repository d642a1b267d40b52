// The sequential symbol reader's lookup tables of one stream set: per table
// 2048 two-byte entries indexed by the next 11 stream bits, small enough that
// every table a meshlet reads stays in the first-level cache, and a tail
// indexed by the next 14 bits for the codes longer than 11 bits. They are
// derived from the set's 12-bit lookup tables and decode tree so that every
// read gives exactly what the general one-symbol read gives; whatever they
// cannot express (missing or damaged tables) is marked for the general read.
// Sets read from a file build them straight from their canonical tables.
#pragma once

#include "codec/entropy/HuffmanCodes.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

// An entry is code length << 12 | symbol; an entry of kDeferredEntry or
// more (length 15) sends the read on, from the head to the tail and from the
// tail to the general read.
inline constexpr uint32_t kLookupHeadBits = 11;
inline constexpr uint32_t kLookupTailBits = kMaxHuffmanCodeLength;
inline constexpr uint32_t kEntryLengthShift = 12;
inline constexpr uint32_t kEntrySymbolMask = (1u << kEntryLengthShift) - 1;
inline constexpr uint16_t kDeferredEntry = 15u << kEntryLengthShift;

class SymbolLookup {
public:
    // Tables of a topology set (7) or a component set (3).
    static constexpr uint32_t kMaxTables = 7;

    struct Table {
        const uint16_t* head; // 1 << kLookupHeadBits entries
        // Entry 0 is deferred; entry 1 + i serves the 14-bit window
        // tailStart + i for i below tailSize.
        const uint16_t* tail;
        uint32_t tailStart;
        uint32_t tailSize;
        // Every read ends in the head or the tail, never in the general read,
        // which may move the position anywhere.
        bool exact;
    };

    // No tables: every read defers to the general read.
    SymbolLookup() = default;
    // From the 12-bit lookup tables (tableCount x 4096 entries, fewer when
    // some are missing), the decode tree and its node counts of a set.
    SymbolLookup(std::span<const uint32_t> lookupTables, const std::vector<uint32_t>& decodeTree,
        std::span<const uint32_t> nodeCounts, uint32_t tableCount);
    // The same lookup as the constructor above makes from the lookup tables,
    // tree and node counts that BuildCanonicalDecodeTables builds from
    // `tables`, for a set of tableCount tables, without reading them: codes
    // in code order cover the heads and then the tails in runs.
    SymbolLookup(const CanonicalCodeTables& tables, uint32_t tableCount);

    // False for a lookup made by the default constructor.
    bool Built() const { return built; }
    // `table` is below kMaxTables; a table the set lacks defers every read.
    Table Get(uint32_t table) const;
    // Every read of every table defers.
    static Table Deferred();

    friend bool operator==(const SymbolLookup&, const SymbolLookup&) = default;

private:
    struct Layout {
        uint32_t head = 0; // offsets into entries, or kAbsent
        uint32_t tail = 0;
        uint32_t tailStart = 0;
        uint32_t tailSize = 0;
        bool exact = false;
        friend bool operator==(const Layout&, const Layout&) = default;
    };
    static constexpr uint32_t kAbsent = 0xFFFFFFFFu;

    std::vector<uint16_t> entries;
    std::array<Layout, kMaxTables> layout {};
    bool built = false;
};

} // namespace Orvalo::QRV::Encoding
