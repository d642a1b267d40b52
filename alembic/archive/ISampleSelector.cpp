// Index clamping of sample selectors.
#include "archive/ISampleSelector.h"

#include <algorithm>

namespace Alembic::Abc {

index_t ISampleSelector::getIndex(const TimeSamplingPtr&, index_t numSamples) const
{
    if (numSamples <= 0) {
        throw Util::Exception(
            "Cannot select sample " + std::to_string(m_requestedIndex) + " of a property that has no samples.");
    }
    return std::clamp<index_t>(m_requestedIndex, 0, numSamples - 1);
}

} // namespace Alembic::Abc
