// Bit-level helpers: widths, zigzag, MSB-first packing and LSB-first bitsets.
#include "codec/entropy/BitPacking.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Orvalo::QRV {

uint32_t MaxBitWidth(const std::vector<uint32_t>& values)
{
    uint32_t all = 0;
    for (uint32_t v : values)
        all |= v;
    return BitWidth(all);
}

float QuantizationStep(float bits)
{
    float levels = std::exp2(bits) - 1.0f;
    return levels > 0.0f ? 1.0f / levels : 0.0f;
}

std::vector<uint32_t> PackBits(const std::vector<uint32_t>& values, int32_t width)
{
    if (width <= 0)
        return {};
    uint64_t totalBits = uint64_t(values.size()) * uint64_t(width);
    std::vector<uint32_t> words(size_t((totalBits + 31) / 32), 0u);
    uint64_t position = 0;
    for (uint32_t value : values) {
        size_t word = size_t(position / 32);
        int32_t free = 32 - int32_t(position % 32) - width;
        if (free >= 0) {
            words[word] |= uint32_t(uint64_t(value) << free);
        } else {
            // The value straddles two words: its high bits end the first word,
            // the spilled low bits start the next one.
            int32_t spill = -free;
            words[word] |= uint32_t(uint64_t(value) >> spill);
            words[word + 1] |= uint32_t(uint64_t(value) << (32 - spill));
        }
        position += uint64_t(width);
    }
    return words;
}

std::vector<uint32_t> UnpackBits(const std::vector<uint32_t>& words, int32_t width, uint64_t count)
{
    std::vector<uint32_t> values(size_t(count), 0u);
    // Callers check the word count first; bits past the last word still read
    // as zeros here so that a missed check cannot read out of range.
    auto wordAt = [&](size_t index) { return index < words.size() ? words[index] : 0u; };
    if (width <= 0 || words.empty() || count == 0)
        return values;
    width = std::min(width, 32);
    uint64_t mask = (uint64_t(1) << width) - 1;
    uint64_t position = 0;
    for (uint64_t i = 0; i < count; ++i) {
        size_t word = size_t(position / 32);
        int32_t free = 32 - int32_t(position % 32) - width;
        uint64_t bits;
        if (free >= 0) {
            bits = uint64_t(wordAt(word)) >> free;
        } else {
            // Join the two words into 64 bits so no shift reaches 32 on a u32.
            uint64_t pair = (uint64_t(wordAt(word)) << 32) | wordAt(word + 1);
            bits = pair >> (32 + free);
        }
        values[size_t(i)] = uint32_t(bits & mask);
        position += uint64_t(width);
    }
    return values;
}

} // namespace Orvalo::QRV
