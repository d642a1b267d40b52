// Visibility of a mesh at a sample.
#include "importer/scene/MeshVisibility.h"

#include <algorithm>

namespace AlembicImporter {

using namespace Alembic::Abc;

namespace {

    constexpr int8_t kDeferred = -1;
    constexpr int8_t kHidden = 0;

} // namespace

bool VisibleAtSample(std::span<const ICharProperty> properties, uint64_t sampleIndex)
{
    for (const ICharProperty& property : properties) {
        if (property.getNumSamples() == 0) {
            continue;
        }
        // Past the last sample the selector reads the last one.
        const index_t index = static_cast<index_t>(std::min<uint64_t>(sampleIndex, property.getNumSamples() - 1));
        const int8_t value = property.getValue(ISampleSelector(index));
        if (value != kDeferred) {
            return value != kHidden;
        }
    }
    return true;
}

uint64_t LastDistinctVisibilitySample(std::span<const ICharProperty> properties)
{
    uint64_t last = 0;
    for (const ICharProperty& property : properties) {
        const uint64_t samples = property.getNumSamples();
        if (samples == 0) {
            continue;
        }
        // From the last changed sample on, a property repeats its last stored sample.
        last = std::max(last, std::min<uint64_t>(property.getLastChangedIndex(), samples - 1));
    }
    return last;
}

} // namespace AlembicImporter
