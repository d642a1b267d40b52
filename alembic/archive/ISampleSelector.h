// Selection of a sample by index, clamped into the samples a property has.
#pragma once

#include "archive/ErrorHandler.h"

namespace Alembic::Abc {

class ISampleSelector {
public:
    enum TimeIndexType { kFloorIndex, kCeilIndex, kNearIndex };

    // Index-based selection (the requested time is 0, with the near-index rule).
    ISampleSelector(index_t requestedIndex = 0)
        : m_requestedIndex(requestedIndex)
    {
    }

    index_t getRequestedIndex() const { return m_requestedIndex; }
    // The requested index clamped into 0..numSamples-1; throws when there are no samples.
    index_t getIndex(const TimeSamplingPtr& timeSampling, index_t numSamples) const;

private:
    index_t m_requestedIndex = 0;
};

} // namespace Alembic::Abc
