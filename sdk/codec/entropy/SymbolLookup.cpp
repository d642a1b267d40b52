// Deriving the reader's 11-bit heads and 14-bit tails from a stream set's
// 12-bit lookup tables and decode tree, or from its canonical tables.
#include "codec/entropy/SymbolLookup.h"

#include "codec/entropy/EntryRuns.h"

#include <algorithm>

namespace Orvalo::QRV::Encoding {

namespace {

    constexpr uint32_t kHeadSize = 1u << kLookupHeadBits;
    // 14-bit windows per 11-bit prefix, and 12-bit lookup entries per prefix.
    constexpr uint32_t kWindowsPerPrefix = 1u << (kLookupTailBits - kLookupHeadBits);
    constexpr uint32_t kEntriesPerPrefix = 1u << (kHuffmanLookupBits - kLookupHeadBits);
    constexpr uint32_t kExtraBits = kLookupTailBits - kHuffmanLookupBits;

    struct AllDeferred {
        uint16_t head[kHeadSize];
        uint16_t tail[1];
        constexpr AllDeferred()
            : head()
            , tail { kDeferredEntry }
        {
            for (uint16_t& entry : head)
                entry = kDeferredEntry;
        }
    };
    constexpr AllDeferred kAllDeferred;

    uint16_t Entry(uint32_t symbol, uint32_t length)
    {
        return symbol < kHuffmanSymbolCount && length <= kMaxHuffmanCodeLength
            ? uint16_t(length << kEntryLengthShift | symbol)
            : kDeferredEntry;
    }

    // What the general read reads when the next 14 bits are `window`, or
    // kDeferredEntry when that is not a symbol and a length an entry holds.
    uint16_t ReadAtWindow(const uint32_t* lookup, const std::vector<uint32_t>& tree,
        std::span<const uint32_t> nodeCounts, uint32_t table, uint32_t window)
    {
        const uint32_t entry = lookup[window >> kExtraBits];
        if ((entry & 1u) != 0)
            return Entry(entry >> 9, (entry >> 1) & 0xFFu);
        uint32_t node = entry >> 1;
        if (table >= tree.size() || table >= nodeCounts.size() || node >= nodeCounts[table]
            || uint64_t(tree[table]) + nodeCounts[table] > tree.size())
            return kDeferredEntry; // the general read moves past everything
        uint32_t steps = 0;
        uint32_t symbol = 0;
        DecodeSymbol(tree, table, window & ((1u << kExtraBits) - 1), kExtraBits, node, steps, symbol);
        return Entry(symbol, kHuffmanLookupBits + steps);
    }

} // namespace

SymbolLookup::SymbolLookup(std::span<const uint32_t> lookupTables, const std::vector<uint32_t>& decodeTree,
    std::span<const uint32_t> nodeCounts, uint32_t tableCount)
    : built(true)
{
    for (uint32_t t = 0; t < kMaxTables; ++t) {
        Layout& table = layout[t];
        if (t >= tableCount || lookupTables.size() < (uint64_t(t) + 1) * kHuffmanLookupSize) {
            table.head = kAbsent;
            continue;
        }
        const uint32_t* lookup = lookupTables.data() + size_t(t) * kHuffmanLookupSize;
        table.head = uint32_t(entries.size());
        entries.resize(entries.size() + kHeadSize);
        uint16_t* head = entries.data() + table.head;
        // A prefix whose two 12-bit entries agree on a symbol of at most 11
        // bits reads the same whatever the 12th bit; any other prefix defers.
        uint32_t firstDeferred = kHeadSize;
        uint32_t lastDeferred = 0;
        for (uint32_t prefix = 0; prefix < kHeadSize; ++prefix) {
            const uint32_t low = lookup[prefix * kEntriesPerPrefix];
            const uint32_t high = lookup[prefix * kEntriesPerPrefix + 1];
            const uint32_t length = (low >> 1) & 0xFFu;
            // Every other prefix lies in the tail's range, so that only tail
            // entries defer to the general read.
            const bool direct
                = low == high && (low & 1u) != 0 && length <= kLookupHeadBits && (low >> 9) < kHuffmanSymbolCount;
            head[prefix] = direct ? Entry(low >> 9, length) : kDeferredEntry;
            if (!direct) {
                firstDeferred = std::min(firstDeferred, prefix);
                lastDeferred = prefix;
            }
        }
        table.tail = uint32_t(entries.size());
        entries.push_back(kDeferredEntry);
        table.exact = true;
        if (firstDeferred < kHeadSize) {
            table.tailStart = firstDeferred * kWindowsPerPrefix;
            table.tailSize = (lastDeferred + 1 - firstDeferred) * kWindowsPerPrefix;
            for (uint32_t i = 0; i < table.tailSize; ++i) {
                const uint16_t entry = ReadAtWindow(lookup, decodeTree, nodeCounts, t, table.tailStart + i);
                table.exact = table.exact && entry < kDeferredEntry;
                entries.push_back(entry);
            }
        }
    }
}

SymbolLookup::SymbolLookup(const CanonicalCodeTables& tables, uint32_t tableCount)
    : built(true)
{
    const uint32_t present
        = uint32_t(std::min<size_t>({ size_t(tableCount), tables.tables.size(), size_t(kMaxTables) }));
    // Short codes cover the head from prefix 0 on; the prefixes after them, if any, are the
    // tail's, which the longer codes cover in order: a complete code leaves no other prefix.
    std::array<uint32_t, kMaxTables> tailPrefix {};
    std::array<size_t, kMaxTables> tableSize {};
    size_t size = 0;
    for (uint32_t t = 0; t < present; ++t) {
        const CanonicalTable& table = tables.tables[t];
        tailPrefix[t] = kHeadSize;
        if (table.size > 1) {
            tailPrefix[t] = 0;
            for (uint32_t length = 1; length <= kLookupHeadBits; ++length)
                tailPrefix[t] += table.lengthCounts[length] << (kLookupHeadBits - length);
        }
        tableSize[t] = kHeadSize + 1 + size_t(kHeadSize - tailPrefix[t]) * kWindowsPerPrefix;
        size += tableSize[t];
    }
    // Grown one table at a time, so that the zeros a resize writes are still in the first-level
    // cache when the table overwrites them.
    entries.reserve(size);

    for (uint32_t t = 0; t < kMaxTables; ++t) {
        Layout& place = layout[t];
        if (t >= present) {
            place.head = kAbsent;
            continue;
        }
        const size_t at = entries.size();
        entries.resize(at + tableSize[t]);
        uint16_t* out = entries.data() + at;
        const CanonicalTable& table = tables.tables[t];
        const uint16_t* symbols = tables.symbols.data() + table.first;
        place.head = uint32_t(out - entries.data());
        place.exact = true;
        const uint16_t* symbol = symbols + table.lengthCounts[0];
        if (table.size <= 1) {
            // No symbol reads as symbol 0, a lone symbol as itself; neither takes bits.
            out = FillEntryRun(out, kHeadSize, Entry(table.size == 0 ? 0 : symbols[0], 0));
        } else {
            for (uint32_t length = 1; length <= kLookupHeadBits; ++length) {
                const uint32_t count = table.lengthCounts[length];
                out = FillSymbolRuns(out, symbol, count, size_t(1) << (kLookupHeadBits - length),
                    [length](uint32_t value) { return uint16_t(length << kEntryLengthShift | value); });
                symbol += count;
            }
            out = FillEntryRun(out, kHeadSize - tailPrefix[t], kDeferredEntry);
        }
        place.tail = uint32_t(out - entries.data());
        *out++ = kDeferredEntry;
        if (tailPrefix[t] < kHeadSize) {
            place.tailStart = tailPrefix[t] * kWindowsPerPrefix;
            place.tailSize = (kHeadSize - tailPrefix[t]) * kWindowsPerPrefix;
            for (uint32_t length = kLookupHeadBits + 1; length <= kLookupTailBits; ++length) {
                const uint32_t count = table.lengthCounts[length];
                out = FillSymbolRuns(out, symbol, count, size_t(1) << (kLookupTailBits - length),
                    [length](uint32_t value) { return uint16_t(length << kEntryLengthShift | value); });
                symbol += count;
            }
        }
    }
}

SymbolLookup::Table SymbolLookup::Get(uint32_t table) const
{
    const Layout& place = layout[table];
    if (!built || place.head == kAbsent)
        return Deferred();
    return { entries.data() + place.head, entries.data() + place.tail, place.tailStart, place.tailSize, place.exact };
}

SymbolLookup::Table SymbolLookup::Deferred() { return { kAllDeferred.head, kAllDeferred.tail, 0, 0, false }; }

} // namespace Orvalo::QRV::Encoding
