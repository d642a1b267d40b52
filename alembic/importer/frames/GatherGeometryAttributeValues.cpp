// Per-geometry attribute values of a mesh sample.
#include "importer/frames/GatherGeometryAttributeValues.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace AlembicImporter {

namespace {

    float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

} // namespace

uint64_t GatherGeometryAttributeValues(
    std::span<const Orvalo::QRV::GeometryAttribute> attributes, uint64_t mask, MeshSample& sample, float* row)
{
    uint64_t found = 0;
    uint64_t offset = 0;
    // The offset advances in the loop header, so entries skipped with continue still take up their
    // places, and it must do so before j changes. Components 3, 1, 3 give offsets 0, 3 and 4.
    for (size_t j = 0; j < attributes.size(); offset += attributes[j].components, ++j) {
        const Orvalo::QRV::GeometryAttribute& entry = attributes[j];
        // The remainder keeps the shift below 64, beyond which it would be undefined; type 70
        // tests bit 6.
        if (((mask >> (entry.type % 64)) & 1) == 0) {
            continue;
        }
        float* out = row + offset;
        // Entries from 64 on have no bit in the result: their values still reach the row, but are
        // not reported as found.
        const uint64_t bit = j < 64 ? uint64_t { 1 } << j : 0;
        if (entry.type == ORVALO_QRV_ATTRIBUTE_VELOCITY) {
            if (!sample.velocities.empty() && entry.components >= 3) {
                const Imath::V3f& first = sample.velocities[0];
                out[0] = FiniteOrZero(first.x);
                out[1] = FiniteOrZero(first.y);
                out[2] = FiniteOrZero(first.z);
                found |= bit;
            }
            // Emptied even when no value was taken, so a masked attribute leaves the vertex data
            // either way.
            sample.velocities.clear();
        } else if (entry.type == ORVALO_QRV_ATTRIBUTE_COLOR) {
            if (!sample.colors.empty() && entry.components >= 3) {
                const Imath::C4f& first = sample.colors[0];
                out[0] = FiniteOrZero(first.r);
                out[1] = FiniteOrZero(first.g);
                out[2] = FiniteOrZero(first.b);
                found |= bit;
            }
            sample.colors.clear();
        } else {
            const auto array = std::find_if(sample.customAttributes.begin(), sample.customAttributes.end(),
                [&](const CustomAttributeArray& candidate) { return candidate.type == entry.type; });
            if (array == sample.customAttributes.end()) {
                continue;
            }
            if (array->values.size() >= entry.components) {
                if (entry.dataType == ORVALO_QRV_DATA_INT32) {
                    // Copied as raw bits, because the finite test of the float branch would turn
                    // integers such as -1 into 0.
                    std::memcpy(out, array->values.data(), entry.components * sizeof(uint32_t));
                } else {
                    for (uint32_t k = 0; k < entry.components; ++k) {
                        out[k] = FiniteOrZero(std::bit_cast<float>(array->values[k]));
                    }
                }
                found |= bit;
            }
            // Only the values go; the array's record stays in the list, so its other fields remain
            // readable.
            array->values.clear();
        }
    }
    return found;
}

} // namespace AlembicImporter
