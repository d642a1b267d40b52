// Index range checks and gathers.
#include "importer/params/IndexExpansion.h"

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>

#include <algorithm>

namespace AlembicImporter {

// Checks index lists against a value count and replaces value arrays by the values the indices
// pick. ExpandIndexedValues gathers only after the check has passed, so a failed check leaves the
// values untouched and a message in errorText. GatherByIndex can be called alone and guards
// itself. The templates are defined here, so other sources can link only the types instantiated at
// the end.
bool CheckIndexRange(
    std::span<const uint32_t> indices, uint64_t valueCount, const std::string& label, std::string& errorText)
{
    for (size_t position = 0; position < indices.size(); ++position) {
        if (indices[position] >= valueCount) {
            errorText = label + " has the index " + std::to_string(indices[position]) + " at "
                + std::to_string(position) + ", but only " + std::to_string(valueCount) + " values";
            return false;
        }
    }
    return true;
}

template <class T> void GatherByIndex(std::span<const uint32_t> indices, std::vector<T>& values)
{
    // Tests against the real array size, which may be smaller than the valueCount passed to the
    // check above.
    if (!indices.empty() && *std::max_element(indices.begin(), indices.end()) >= values.size()) {
        values.clear();
        return;
    }
    // The result is built apart because an index may repeat or point backwards: indices 2, 0, 2
    // turn a, b, c into c, a, c. An empty list gives an empty array.
    std::vector<T> result(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        result[i] = values[indices[i]];
    }
    values = std::move(result);
}

template <class T>
bool ExpandIndexedValues(std::span<const uint32_t> indices, uint64_t valueCount, const std::string& label,
    std::vector<T>& values, std::string& errorText)
{
    if (!CheckIndexRange(indices, valueCount, label, errorText)) {
        return false;
    }
    GatherByIndex(indices, values);
    return true;
}

template void GatherByIndex<uint32_t>(std::span<const uint32_t>, std::vector<uint32_t>&);

#define ORVALO_QRV_INDEX_EXPANSION(T)                                                                                  \
    template void GatherByIndex<T>(std::span<const uint32_t>, std::vector<T>&);                                        \
    template bool ExpandIndexedValues<T>(                                                                              \
        std::span<const uint32_t>, uint64_t, const std::string&, std::vector<T>&, std::string&);

ORVALO_QRV_INDEX_EXPANSION(Imath::V2f)
ORVALO_QRV_INDEX_EXPANSION(Imath::V3f)
ORVALO_QRV_INDEX_EXPANSION(Imath::C4f)
#undef ORVALO_QRV_INDEX_EXPANSION

} // namespace AlembicImporter
