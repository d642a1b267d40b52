// Time samplings: uniform, cyclic and acyclic, with the sample time of an index.
#pragma once

#include "archive/Foundation.h"

#include <memory>
#include <vector>

namespace Alembic::AbcCoreAbstract {

using namespace ::Alembic::Util;

class TimeSamplingType {
public:
    enum AcyclicFlag { kAcyclic };

    // Uniform, one second per cycle.
    TimeSamplingType() = default;
    explicit TimeSamplingType(chrono_t timePerCycle)
        : m_timePerCycle(timePerCycle)
    {
    }
    TimeSamplingType(uint32_t samplesPerCycle, chrono_t timePerCycle)
        : m_samplesPerCycle(samplesPerCycle)
        , m_timePerCycle(timePerCycle)
    {
    }
    explicit TimeSamplingType(AcyclicFlag)
        : m_samplesPerCycle(AcyclicNumSamples())
        , m_timePerCycle(AcyclicTimePerCycle())
    {
    }

    bool isUniform() const { return m_samplesPerCycle == 1; }
    bool isCyclic() const { return m_samplesPerCycle > 1 && m_samplesPerCycle != AcyclicNumSamples(); }
    bool isAcyclic() const { return m_samplesPerCycle == AcyclicNumSamples(); }
    uint32_t getNumSamplesPerCycle() const { return m_samplesPerCycle; }
    chrono_t getTimePerCycle() const { return m_timePerCycle; }

    // Equal samples per cycle and times per cycle within 1e-9 s (the writers' own tolerance).
    bool operator==(const TimeSamplingType& other) const;
    bool operator!=(const TimeSamplingType& other) const { return !(*this == other); }

    static uint32_t AcyclicNumSamples() { return 0xFFFFFFFFu; }
    // Stored as the time per cycle of an acyclic sampling: DBL_MAX / 32.
    static chrono_t AcyclicTimePerCycle();

private:
    uint32_t m_samplesPerCycle = 1;
    chrono_t m_timePerCycle = 1.0;
};

class TimeSampling {
public:
    // Uniform, one second per cycle, starting at 0.
    TimeSampling() = default;
    // storedTimes must not be empty; for an acyclic type it lists every sample time.
    TimeSampling(const TimeSamplingType& type, std::vector<chrono_t> storedTimes);

    const TimeSamplingType& getTimeSamplingType() const { return m_type; }
    const std::vector<chrono_t>& getStoredTimes() const { return m_storedTimes; }
    size_t getNumStoredTimes() const { return m_storedTimes.size(); }
    // Throws for an acyclic index outside the stored times.
    chrono_t getSampleTime(index_t index) const;

private:
    TimeSamplingType m_type;
    std::vector<chrono_t> m_storedTimes { 0.0 };
};

using TimeSamplingPtr = std::shared_ptr<TimeSampling>;

} // namespace Alembic::AbcCoreAbstract
