// The three ranges of one entropy stream in the payload, and their words in a lookup key.
#pragma once

#include "file/io/ByteRange.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Encoding {

// The three contiguous ranges of one entropy stream: data, Huffman code tables, offsets.
struct SectionTriple {
    static constexpr int kData = 0;
    static constexpr int kHuffman = 1;
    static constexpr int kOffsets = 2;

    std::array<ByteRange, 3> ranges;

    bool AllEmpty() const { return ranges[0].Empty() && ranges[1].Empty() && ranges[2].Empty(); }
    bool operator==(const SectionTriple&) const = default;
};

inline void AppendTripleKey(const SectionTriple& triple, std::vector<uint64_t>& key)
{
    for (const ByteRange& range : triple.ranges)
        AppendRangeKey(range, key);
}

} // namespace Orvalo::QRV::Encoding
