// Index lists applied to values: the range check with its message, and the gather.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace AlembicImporter {

// True when every index is below `valueCount`. Otherwise false with the text: the label,
// " has the index ", the first bad index, " at ", its position, ", but only ", the count,
// " values".
bool CheckIndexRange(
    std::span<const uint32_t> indices, uint64_t valueCount, const std::string& label, std::string& errorText);

// values becomes values[indices[0]], values[indices[1]], ... Expects every index in range
// (callers check first); with an index out of range the values are emptied rather than read
// past their end. T: uint32_t, Imath::V2f, Imath::V3f or Imath::C4f.
template <class T> void GatherByIndex(std::span<const uint32_t> indices, std::vector<T>& values);

// An indexed param's values: CheckIndexRange against `valueCount`, then GatherByIndex.
// T: Imath::V2f, Imath::V3f or Imath::C4f.
template <class T>
bool ExpandIndexedValues(std::span<const uint32_t> indices, uint64_t valueCount, const std::string& label,
    std::vector<T>& values, std::string& errorText);

} // namespace AlembicImporter
