// Filling runs of equal table entries: lookup tables are built from one run per code, in code
// order, and a plain loop would store one entry at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Orvalo::QRV::Encoding {

// Writes `count` copies of `value` from `out` on, 32 bytes a step, and returns the end of the run.
template <class Entry> Entry* FillEntryRun(Entry* out, size_t count, Entry value)
{
    constexpr size_t kPerBlock = 16 / sizeof(Entry);
    Entry block[kPerBlock];
    for (Entry& entry : block)
        entry = value;
    for (size_t blocks = count / (2 * kPerBlock); blocks > 0; --blocks) {
        std::memcpy(out, block, sizeof(block));
        std::memcpy(out + kPerBlock, block, sizeof(block));
        out += 2 * kPerBlock;
    }
    for (size_t rest = count % (2 * kPerBlock); rest > 0; --rest)
        *out++ = value;
    return out;
}

// One run of `run` entries for each of `count` symbols in order, entry entryOf(symbol); returns
// the end. The codes of one length make runs of one size, and the longer codes' short runs are
// written without the set-up of a block fill.
template <class Entry, class EntryOf>
Entry* FillSymbolRuns(Entry* out, const uint16_t* symbols, uint32_t count, size_t run, EntryOf entryOf)
{
    switch (run) {
    case 1:
        for (uint32_t i = 0; i < count; ++i)
            out[i] = entryOf(symbols[i]);
        return out + count;
    case 2:
        for (uint32_t i = 0; i < count; ++i)
            out[2 * i] = out[2 * i + 1] = entryOf(symbols[i]);
        return out + 2 * size_t(count);
    case 4:
        for (uint32_t i = 0; i < count; ++i) {
            const Entry entry = entryOf(symbols[i]);
            out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = out[4 * i + 3] = entry;
        }
        return out + 4 * size_t(count);
    default:
        for (uint32_t i = 0; i < count; ++i)
            out = FillEntryRun(out, run, entryOf(symbols[i]));
        return out;
    }
}

} // namespace Orvalo::QRV::Encoding
