// Removal of triangles that repeat an earlier triangle of the same part.
#pragma once

#include "compression/engine/RawFrame.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

// A triangle up to its corner order: its part and its three indices, largest first.
struct TriangleKey {
    uint32_t part;
    uint32_t largest;
    uint32_t middle;
    uint32_t smallest;

    bool operator==(const TriangleKey&) const = default;
};

TriangleKey MakeTriangleKey(uint32_t part, const Triangle& triangle);

// Multiplicative mixing of the four fields; the low bits pick the bucket.
uint64_t TriangleKeyHash(const TriangleKey& key);

// Walks the triangles in order and drops every one whose key an earlier one had: the same
// three vertices in any corner order (a reversed copy too) within the same part. The first
// one stays as it was. Part ids and, when given, piece ids are compacted alongside. A
// triangle beyond the part id list counts as part 0.
void RemoveDuplicateTriangles(RawFrame& frame, std::vector<uint32_t>* pieceIds);

} // namespace Orvalo::QRV::Compression
