// Per-geometry attribute values: counting, splitting by data type and gathering by mask.
#include "codec/values/GeometryAttributes.h"

#include "codec/values/AttributeVocabulary.h"

#include <algorithm>
#include <cassert>

namespace Orvalo::QRV {
namespace {

    // Works on rows of 32-bit words in which each list entry takes as many words as it has
    // components. The counting functions give row lengths and output sizes, SplitGeometryValues
    // parts one row by data type, GatherMaskedGeometryValues packs the entries that each
    // geometry's mask selects, and ExpandMaskedComponents puts packed words back into full rows.
    // In both directions the position in the full row passes every entry visited, while the packed
    // position moves only for copied ones. Selected reduces the index modulo 64 to keep the shift
    // within the mask's width.
    bool Selected(uint64_t mask, size_t index) { return ((mask >> (index % 64)) & 1u) != 0; }

} // namespace

uint32_t CountGeometryComponents(std::span<const GeometryAttribute> attributes)
{
    uint32_t total = 0;
    for (const GeometryAttribute& attribute : attributes) {
        total += attribute.components;
    }
    return total;
}

uint32_t CountMaskedGeometryComponents(std::span<const GeometryAttribute> attributes, uint64_t mask)
{
    uint32_t total = 0;
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (Selected(mask, i)) {
            total += attributes[i].components;
        }
    }
    return total;
}

uint64_t CountGeometryValuesByDataType(std::span<const GeometryAttribute> attributes)
{
    uint32_t floatCount = 0;
    uint32_t intCount = 0;
    for (const GeometryAttribute& attribute : attributes) {
        if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
            intCount += attribute.components;
        } else {
            floatCount += attribute.components;
        }
    }
    // Two float32 entries of 3 and 2 components and an int32 entry of 4 give 5 in the low half and
    // 4 in the high half. The widening must come before the shift, as shifting a 32-bit value by
    // 32 is undefined.
    return uint64_t(floatCount) | (uint64_t(intCount) << 32);
}

void SplitGeometryValues(
    std::span<const GeometryAttribute> attributes, const float* row, float* floatValues, int32_t* intValues)
{
    // The destinations need room for the two counts CountGeometryValuesByDataType returns. A row
    // {a, b, c} of float32, int32 and float32 scalars ends up as {a, c} and {b}.
    for (const GeometryAttribute& attribute : attributes) {
        if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
            CopyValues(row, attribute.components, intValues);
            intValues += attribute.components;
        } else {
            CopyValues(row, attribute.components, floatValues);
            floatValues += attribute.components;
        }
        row += attribute.components;
    }
}

std::vector<float> GatherMaskedGeometryValues(
    std::span<const GeometryAttribute> attributes, std::span<const uint64_t> masks, std::span<const float> values)
{
    const size_t rowLength = CountGeometryComponents(attributes);
    // The caller must supply one full row per mask, since the loop below steps through values by
    // rowLength.
    assert(values.size() >= masks.size() * rowLength);
    size_t total = 0;
    for (uint64_t mask : masks) {
        total += CountMaskedGeometryComponents(attributes, mask);
    }
    // The size comes from the same Selected test that steers the copying, so out stops exactly at
    // the end.
    std::vector<float> gathered(total);
    float* out = gathered.data();
    for (size_t geometry = 0; geometry < masks.size(); ++geometry) {
        const float* row = values.data() + geometry * rowLength;
        for (size_t i = 0; i < attributes.size(); ++i) {
            const uint32_t components = attributes[i].components;
            if (Selected(masks[geometry], i)) {
                CopyValues(row, components, out);
                out += components;
            }
            row += components;
        }
    }
    return gathered;
}

std::vector<uint32_t> ExpandMaskedComponents(std::span<const GeometryAttribute> attributes,
    std::span<const uint64_t> masks, std::span<const uint32_t> packed, uint64_t rowCount)
{
    const uint64_t rowLength = CountGeometryComponents(attributes);
    std::vector<uint32_t> dense(rowCount * rowLength, 0u);
    // Rows without a mask stay zero, and masks beyond rowCount are not used.
    const uint64_t rows = std::min<uint64_t>(rowCount, masks.size());
    // The shift by j below is not reduced modulo 64, so j has to stay under 64.
    const size_t entries = std::min<size_t>(attributes.size(), 64);
    uint64_t cursor = 0;
    for (uint64_t row = 0; row < rows; ++row) {
        uint64_t offset = 0;
        for (size_t j = 0; j < entries; ++j) {
            const uint32_t components = attributes[j].components;
            // Compared with what is left, so the sum cannot run past the end.
            if (((masks[row] >> j) & 1u) != 0 && components <= packed.size() - cursor) {
                // With components {2, 3}, mask 0b10 and packed words {7, 8, 9}, the row becomes
                // {0, 0, 7, 8, 9}.
                CopyValues(packed.data() + cursor, components, dense.data() + row * rowLength + offset);
                cursor += components;
            }
            offset += components;
        }
    }
    return dense;
}

std::vector<uint32_t> PartGeometries(std::span<const std::pair<uint32_t, uint32_t>> parts)
{
    std::vector<uint32_t> geometries;
    geometries.reserve(parts.size());
    // A geometry with several parts is repeated, which keeps the result parallel to parts.
    for (const auto& part : parts) {
        geometries.push_back(part.first);
    }
    return geometries;
}

} // namespace Orvalo::QRV
