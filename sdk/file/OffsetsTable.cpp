// Offsets table codec: anchors every 64 entries, differences in between.
#include "file/OffsetsTable.h"

#include "codec/BitPacking.h"

#include <cassert>

namespace Orvalo::QRV::Encoding {

namespace {

    constexpr uint64_t kOffsetsHeaderWords = 3;

    uint64_t CeilDiv(uint64_t value, uint64_t divisor) { return value / divisor + (value % divisor != 0 ? 1 : 0); }

} // namespace

std::vector<uint32_t> EncodeOffsetsTable(const std::vector<uint32_t>& entries)
{
    uint64_t count = entries.size();
    assert(count <= UINT32_MAX);
    std::vector<uint32_t> anchors(CeilDiv(count, kOffsetsAnchorInterval));
    std::vector<uint32_t> deltas(count, 0);
    for (uint64_t i = 0; i < count; ++i) {
        if (i % kOffsetsAnchorInterval == 0)
            anchors[i / kOffsetsAnchorInterval] = entries[i];
        // The entry after a run's last one is an anchor, and the last entry has no successor.
        if ((i + 1) % kOffsetsAnchorInterval != 0 && i + 1 < count)
            deltas[i] = entries[i + 1] - entries[i];
    }
    uint32_t anchorBits = MaxBitWidth(anchors);
    uint32_t deltaBits = MaxBitWidth(deltas);
    std::vector<uint32_t> words = { uint32_t(count), anchorBits, deltaBits };
    std::vector<uint32_t> anchorWords = PackBits(anchors, int32_t(anchorBits));
    std::vector<uint32_t> deltaWords = PackBits(deltas, int32_t(deltaBits));
    words.insert(words.end(), anchorWords.begin(), anchorWords.end());
    words.insert(words.end(), deltaWords.begin(), deltaWords.end());
    return words;
}

bool DecodeOffsetsTable(std::span<const uint32_t> words, uint64_t expectedCount, std::vector<uint32_t>& entries)
{
    entries.clear();
    if (words.empty())
        return true;
    if (words.size() < kOffsetsHeaderWords)
        return false;
    uint64_t count = words[0];
    uint32_t anchorBits = words[1];
    uint32_t deltaBits = words[2];
    if (count != expectedCount || anchorBits > 32 || deltaBits > 32)
        return false;
    // count is below 2^32 and the widths at most 32, so no product wraps.
    uint64_t anchorCount = CeilDiv(count, kOffsetsAnchorInterval);
    uint64_t anchorWords = CeilDiv(anchorCount * anchorBits, 32);
    uint64_t deltaWords = CeilDiv(count * deltaBits, 32);
    if (words.size() != kOffsetsHeaderWords + anchorWords + deltaWords)
        return false;

    auto anchorBegin = words.begin() + kOffsetsHeaderWords;
    auto deltaBegin = anchorBegin + anchorWords;
    std::vector<uint32_t> anchors
        = UnpackBits(std::vector<uint32_t>(anchorBegin, deltaBegin), int32_t(anchorBits), anchorCount);
    std::vector<uint32_t> deltas
        = UnpackBits(std::vector<uint32_t>(deltaBegin, words.end()), int32_t(deltaBits), count);

    entries.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        if (i % kOffsetsAnchorInterval == 0) {
            entries[i] = anchors[i / kOffsetsAnchorInterval];
            continue;
        }
        // A decrease shows up as a wrapped delta, and the sum then leaves 32 bits.
        uint64_t entry = uint64_t(entries[i - 1]) + deltas[i - 1];
        if (entry > UINT32_MAX)
            return false;
        entries[i] = uint32_t(entry);
    }
    return true;
}

} // namespace Orvalo::QRV::Encoding
