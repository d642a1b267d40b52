// Sample times of uniform, cyclic and acyclic samplings.
#include "archive/TimeSampling.h"

#include <cfloat>
#include <cmath>

namespace Alembic::AbcCoreAbstract {

namespace {
    constexpr chrono_t kTimePerCycleTolerance = 1e-9;
}

chrono_t TimeSamplingType::AcyclicTimePerCycle() { return DBL_MAX / 32.0; }

bool TimeSamplingType::operator==(const TimeSamplingType& other) const
{
    return m_samplesPerCycle == other.m_samplesPerCycle
        && std::fabs(m_timePerCycle - other.m_timePerCycle) <= kTimePerCycleTolerance;
}

TimeSampling::TimeSampling(const TimeSamplingType& type, std::vector<chrono_t> storedTimes)
    : m_type(type)
    , m_storedTimes(std::move(storedTimes))
{
    if (m_storedTimes.empty()) {
        throw Exception("A time sampling needs at least one stored time.");
    }
}

chrono_t TimeSampling::getSampleTime(index_t index) const
{
    const index_t stored = static_cast<index_t>(m_storedTimes.size());
    if (m_type.isAcyclic()) {
        if (index < 0 || index >= stored) {
            throw Exception("Sample index " + std::to_string(index) + " is outside the " + std::to_string(stored)
                + " times of an acyclic time sampling.");
        }
        return m_storedTimes[static_cast<size_t>(index)];
    }
    // Floor division so that negative indices count whole cycles backwards.
    index_t cycle = index / stored;
    index_t within = index % stored;
    if (within < 0) {
        within += stored;
        --cycle;
    }
    return m_storedTimes[static_cast<size_t>(within)] + static_cast<chrono_t>(cycle) * m_type.getTimePerCycle();
}

} // namespace Alembic::AbcCoreAbstract
