// The offsets table decoder. Its callers bound the expected entry count by data they
// already hold, so here it is a 16-bit field of the input.
//
// Input: bytes 0 and 1 the expected count (little-endian), bytes 2 and 3 ignored, the
// rest the table's words.
#include "../support/FuzzTarget.h"

#include "file/format/OffsetsTable.h"

#include <algorithm>

using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Fuzzing;

namespace {

// Feeds arbitrary words to the offsets table decoder and, when it accepts them, holds the result
// to its rules. Seeds are built by the encoder behind the same four-byte prefix the entry point
// strips, so they start out as tables with a matching count. A refused table ends the run without
// a failure; an accepted one must survive encoding and decoding again.
constexpr size_t kParameterBytes = 4;

// Only the low 16 bits of the count are stored, so a seed must stay below 65536 entries: 150 is
// written as 150, 0.
FuzzSeed Seed(std::string name, const std::vector<uint32_t>& entries)
{
    const uint32_t count = uint32_t(entries.size());
    FuzzSeed seed { std::move(name), { uint8_t(count), uint8_t(count >> 8), 0, 0 } };
    AppendWords(EncodeOffsetsTable(entries), seed.bytes);
    return seed;
}

// Running sum from start: with steps 0, 1, 0, 1 from 0 the entries are 0, 0, 1, 1.
std::vector<uint32_t> Entries(uint32_t count, uint32_t start, uint32_t (*step)(uint32_t))
{
    std::vector<uint32_t> entries(count);
    uint32_t value = start;
    for (uint32_t i = 0; i < count; ++i) {
        entries[i] = value;
        value += step(i);
    }
    return entries;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    return {
        Seed("frame_offsets", Entries(150, 4096, [](uint32_t i) { return 100 + (i * 37u) % 900u; })),
        Seed("one_run", Entries(64, 0, [](uint32_t i) { return i & 1; })),
        Seed("equal_entries", Entries(70, 0xFFFFFFF0u, [](uint32_t) { return 0u; })),
        Seed("single_entry", { 7 }),
        { "empty_table", { 9, 0, 0, 0 } },
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kParameterBytes)
        return 0;
    const uint64_t expectedCount = uint64_t(data[0]) | (uint64_t(data[1]) << 8);
    const std::vector<uint32_t> words = LoadWords(data + kParameterBytes, size - kParameterBytes);

    std::vector<uint32_t> entries;
    if (!DecodeOffsetsTable(words, expectedCount, entries))
        return 0;

    // No words decode to no entries even when the expected count is 9, as in the last seed, so the
    // size check below cannot apply.
    if (words.empty()) {
        ORVALO_QRV_FUZZ_CHECK(entries.empty());
        return 0;
    }
    ORVALO_QRV_FUZZ_CHECK(entries.size() == expectedCount);
    for (uint64_t i = 1; i < entries.size(); ++i)
        ORVALO_QRV_FUZZ_CHECK(i % kOffsetsAnchorInterval == 0 || entries[i - 1] <= entries[i]);
    // Entries may drop at an anchor, so the last one need not be the largest; a full scan gives
    // the reference.
    uint32_t largest = 0;
    for (uint32_t entry : entries)
        largest = std::max(largest, entry);
    ORVALO_QRV_FUZZ_CHECK(LargestOffsetsEntry(entries) == largest);
    std::vector<uint32_t> again;
    ORVALO_QRV_FUZZ_CHECK(DecodeOffsetsTable(EncodeOffsetsTable(entries), expectedCount, again));
    ORVALO_QRV_FUZZ_CHECK(again == entries);
    return 0;
}
