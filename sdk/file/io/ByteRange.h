// A byte range of a .qrvm file, and its words in a lookup key.
#pragma once

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Encoding {

// [begin, end) in bytes. In a file every range is an absolute offset.
struct ByteRange {
    uint64_t begin = 0;
    uint64_t end = 0;

    bool Empty() const { return begin == end; }
    uint64_t Size() const { return end - begin; }
    bool operator==(const ByteRange&) const = default;
};

// Ranges as words of a lookup key: frames whose keys are equal store the same mesh.
inline void AppendRangeKey(const ByteRange& range, std::vector<uint64_t>& key)
{
    key.push_back(range.begin);
    key.push_back(range.end);
}

} // namespace Orvalo::QRV::Encoding
