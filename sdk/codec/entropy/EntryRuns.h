// Filling runs of equal table entries: lookup tables are built from one run per code, in code
// order, and a plain loop would store one entry at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Orvalo::QRV::Encoding {

// Writes `count` copies of `value` from `out` on, 128 bytes a step, and returns the end of the run.
template <class Entry> Entry* FillEntryRun(Entry* out, size_t count, Entry value)
{
    constexpr size_t kPerBlock = 16 / sizeof(Entry);
    constexpr size_t kBlocksPerStep = 8;
    Entry block[kPerBlock];
    for (Entry& entry : block)
        entry = value;
    for (size_t steps = count / (kBlocksPerStep * kPerBlock); steps > 0; --steps) {
#pragma GCC unroll 8
        for (size_t b = 0; b < kBlocksPerStep; ++b)
            std::memcpy(out + b * kPerBlock, block, sizeof(block));
        out += kBlocksPerStep * kPerBlock;
    }
    for (size_t blocks = count % (kBlocksPerStep * kPerBlock) / kPerBlock; blocks > 0; --blocks) {
        std::memcpy(out, block, sizeof(block));
        out += kPerBlock;
    }
    for (size_t rest = count % kPerBlock; rest > 0; --rest)
        *out++ = value;
    return out;
}

namespace EntryRunsDetail {

    // Runs of kRun entries, stored with the run's length fixed, so that short runs are a few
    // plain stores and middle ones a few block stores.
    template <size_t kRun, class Entry, class EntryOf>
    Entry* FillRunsOf(Entry* out, const uint16_t* symbols, uint32_t count, EntryOf& entryOf)
    {
        constexpr size_t kPerBlock = 16 / sizeof(Entry);
        for (uint32_t i = 0; i < count; ++i) {
            const Entry entry = entryOf(symbols[i]);
            if constexpr (kRun >= 8 * kPerBlock) {
                FillEntryRun(out, kRun, entry);
            } else if constexpr (kRun >= kPerBlock) {
                Entry block[kPerBlock];
                for (Entry& slot : block)
                    slot = entry;
                for (size_t k = 0; k < kRun; k += kPerBlock)
                    std::memcpy(out + k, block, sizeof(block));
            } else {
                for (size_t k = 0; k < kRun; ++k)
                    out[k] = entry;
            }
            out += kRun;
        }
        return out;
    }

    template <class Entry, class EntryOf, size_t... kShifts>
    Entry* DispatchRuns(Entry* out, const uint16_t* symbols, uint32_t count, size_t run, EntryOf& entryOf,
        std::index_sequence<kShifts...>)
    {
        ((run == (size_t(1) << kShifts) && (out = FillRunsOf<size_t(1) << kShifts>(out, symbols, count, entryOf), true))
            || ...);
        return out;
    }

} // namespace EntryRunsDetail

// One run of `run` entries (a power of two up to 4096) for each of `count` symbols in order,
// entry entryOf(symbol); returns the end. The codes of one length make runs of one size.
template <class Entry, class EntryOf>
Entry* FillSymbolRuns(Entry* out, const uint16_t* symbols, uint32_t count, size_t run, EntryOf entryOf)
{
    return EntryRunsDetail::DispatchRuns(out, symbols, count, run, entryOf, std::make_index_sequence<13>());
}

} // namespace Orvalo::QRV::Encoding
