// Small raw frames for the mesh preparation tests, and a view of a frame that does not
// depend on its vertex numbering: every triangle as the bytes of its three corners.
#pragma once

#include "compression/engine/RawFrame.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression::Testing {

inline float FloatFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

inline void AddAttribute(RawFrame& frame, uint32_t type, uint32_t components, std::vector<float> values,
    uint32_t dataType = ORVALO_QRV_DATA_FLOAT32)
{
    AttributeDesc attribute {};
    attribute.type = type;
    attribute.components = components;
    attribute.dataType = dataType;
    frame.attributes.push_back(attribute);
    frame.attributeData.push_back(std::move(values));
    RepointAttributeData(frame);
}

// Triangles with their part ids (all 0 when none are given).
inline void SetTriangles(RawFrame& frame, std::vector<Triangle> triangles, std::vector<uint32_t> parts = {})
{
    if (parts.empty())
        parts.assign(triangles.size(), 0);
    frame.triangles = std::move(triangles);
    frame.triangleParts = std::move(parts);
}

// The part id followed by the bits of every attribute value of its three corners, in
// corner order.
using CornerRecord = std::vector<uint32_t>;

inline CornerRecord TriangleRecord(const RawFrame& frame, size_t t)
{
    CornerRecord record { frame.triangleParts[t] };
    for (const uint32_t vertex : frame.triangles[t]) {
        for (size_t a = 0; a < frame.attributes.size(); ++a) {
            const uint32_t components = frame.attributes[a].components;
            for (uint32_t c = 0; c < components; ++c)
                record.push_back(std::bit_cast<uint32_t>(frame.attributeData[a][size_t(vertex) * components + c]));
        }
    }
    return record;
}

// Every triangle's record, sorted: equal for two frames that hold the same triangles with
// the same corner order and values, whatever the triangle order and vertex numbering.
inline std::vector<CornerRecord> TriangleRecords(const RawFrame& frame)
{
    std::vector<CornerRecord> records;
    for (size_t t = 0; t < frame.triangles.size(); ++t)
        records.push_back(TriangleRecord(frame, t));
    std::sort(records.begin(), records.end());
    return records;
}

// Walking the indices, every vertex appears first in the order 0, 1, 2, ... and every
// vertex appears.
inline bool NumberedByFirstUse(const RawFrame& frame, uint64_t vertexCount)
{
    uint64_t next = 0;
    for (const Triangle& triangle : frame.triangles) {
        for (const uint32_t vertex : triangle) {
            if (vertex == next)
                ++next;
            else if (vertex > next)
                return false;
        }
    }
    return next == vertexCount;
}

} // namespace Orvalo::QRV::Compression::Testing
