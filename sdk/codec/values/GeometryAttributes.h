// Per-geometry attribute values: counting, splitting by data type and gathering by mask.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace Orvalo::QRV {

// A row holds every geometry attribute's components in list order, one 32-bit word each; int32
// values travel bit for bit in the float words. Entry i of a list is selected by mask bit
// (i mod 64); the lists hold at most 64 entries.

// The row length: the sum of the components of the list.
uint32_t CountGeometryComponents(std::span<const GeometryAttribute> attributes);

// The sum of the components of the entries the mask selects.
uint32_t CountMaskedGeometryComponents(std::span<const GeometryAttribute> attributes, uint64_t mask);

// Low 32 bits: components of float32 entries; high 32 bits: components of int32 entries.
uint64_t CountGeometryValuesByDataType(std::span<const GeometryAttribute> attributes);

// Copies one row's int32 entries to intValues and every other entry to floatValues, each
// destination filled from its start without gaps.
void SplitGeometryValues(
    std::span<const GeometryAttribute> attributes, const float* row, float* floatValues, int32_t* intValues);

// Geometry after geometry, the values of the entries each mask selects, in list order. values
// holds one row of CountGeometryComponents words per mask.
std::vector<float> GatherMaskedGeometryValues(
    std::span<const GeometryAttribute> attributes, std::span<const uint64_t> masks, std::span<const float> values);

// The inverse of gathering: a table of rowCount rows of CountGeometryComponents words, zero
// where absent. Row i takes, for each entry j its mask i selects, the next packed values; an
// entry whose values would run past the packed values stays zero and consumes none.
std::vector<uint32_t> ExpandMaskedComponents(std::span<const GeometryAttribute> attributes,
    std::span<const uint64_t> masks, std::span<const uint32_t> packed, uint64_t rowCount);

// The geometry index of every (geometry, material) part, in part order.
std::vector<uint32_t> PartGeometries(std::span<const std::pair<uint32_t, uint32_t>> parts);

} // namespace Orvalo::QRV
