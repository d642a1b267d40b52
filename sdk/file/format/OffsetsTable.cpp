// Offsets table codec: anchors every 64 entries, differences in between.
#include "file/format/OffsetsTable.h"

#include "codec/entropy/BitFieldWindow.h"
#include "codec/entropy/BitPacking.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace Orvalo::QRV::Encoding {

namespace {

    constexpr uint64_t kOffsetsHeaderWords = 3;

    uint64_t CeilDiv(uint64_t value, uint64_t divisor) { return value / divisor + (value % divisor != 0 ? 1 : 0); }

    // Consecutive fields of one width (0 to 32 bits); bits past the last word read as zero.
    class BitFieldCursor {
    public:
        BitFieldCursor(std::span<const uint32_t> words, uint32_t width)
            : window_(words, 0)
            , width_(width)
        {
        }

        uint32_t Next()
        {
            uint32_t value = 0;
            Run(1, [&value](uint32_t field) { value = field; });
            return value;
        }

        // The next `count` fields, each handed to take().
        template <class Take> void Run(uint64_t count, Take&& take) { window_.Run(count, width_, take); }

    private:
        BitFieldWindow<32> window_;
        uint32_t width_;
    };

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

    // Anchors and deltas read in step with the entries, straight from the words.
    BitFieldCursor anchors(words.subspan(kOffsetsHeaderWords, anchorWords), anchorBits);
    BitFieldCursor deltas(words.subspan(kOffsetsHeaderWords + anchorWords), deltaBits);
    entries.resize(count);
    for (uint64_t first = 0; first < count; first += kOffsetsAnchorInterval) {
        const uint64_t end = std::min<uint64_t>(count, first + kOffsetsAnchorInterval);
        uint64_t entry = anchors.Next();
        entries[first] = uint32_t(entry);
        // A decrease shows up as a wrapped delta, and the sum then leaves 32 bits; deltas only
        // add, so the run's last sum tells.
        uint32_t* out = entries.data() + first + 1;
        deltas.Run(end - first - 1, [&](uint32_t delta) {
            entry += delta;
            *out++ = uint32_t(entry);
        });
        if ((entry >> 32) != 0)
            return false;
        deltas.Next(); // the delta after a run's last entry is not used
    }
    return true;
}

uint32_t LargestOffsetsEntry(std::span<const uint32_t> entries)
{
    uint32_t largest = 0;
    for (uint64_t last = kOffsetsAnchorInterval - 1; last < entries.size(); last += kOffsetsAnchorInterval)
        largest = std::max(largest, entries[last]);
    if (!entries.empty())
        largest = std::max(largest, entries.back());
    return largest;
}

} // namespace Orvalo::QRV::Encoding
