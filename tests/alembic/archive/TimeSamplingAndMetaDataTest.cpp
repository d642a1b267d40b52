// Sample times of each time sampling kind, type equality, and metadata text parsing.
#include "archive/Abc.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::Abc;

    TEST(AlembicTimeSampling, SampleTimesOfEachKind)
    {
        const TimeSampling defaults;
        EXPECT_TRUE(defaults.getTimeSamplingType().isUniform());
        EXPECT_EQ(defaults.getTimeSamplingType().getTimePerCycle(), 1.0);
        EXPECT_EQ(defaults.getSampleTime(3), 3.0);

        const TimeSampling uniform(TimeSamplingType(1.0 / 24.0), { 1.0 });
        EXPECT_EQ(uniform.getSampleTime(0), 1.0);
        EXPECT_EQ(uniform.getSampleTime(6), 1.0 + 6 * (1.0 / 24.0));

        const TimeSampling cyclic(TimeSamplingType(2, 1.0 / 24.0), { 0.0, 0.01 });
        EXPECT_TRUE(cyclic.getTimeSamplingType().isCyclic());
        EXPECT_EQ(cyclic.getTimeSamplingType().getNumSamplesPerCycle(), 2u);
        EXPECT_EQ(cyclic.getSampleTime(1), 0.01);
        EXPECT_EQ(cyclic.getSampleTime(5), 0.01 + 2 * (1.0 / 24.0));

        const TimeSampling acyclic(TimeSamplingType(TimeSamplingType::kAcyclic), { 0.0, 0.1, 0.25, 0.7 });
        EXPECT_TRUE(acyclic.getTimeSamplingType().isAcyclic());
        EXPECT_EQ(acyclic.getTimeSamplingType().getNumSamplesPerCycle(), 4294967295u);
        EXPECT_EQ(acyclic.getTimeSamplingType().getTimePerCycle(), DBL_MAX / 32);
        EXPECT_EQ(acyclic.getSampleTime(3), 0.7);
        EXPECT_THROW(acyclic.getSampleTime(4), std::exception);
    }

    TEST(AlembicTimeSampling, TypesAreEqualWithinANanosecondPerCycle)
    {
        const TimeSamplingType fps24(1.0 / 24.0);
        EXPECT_EQ(fps24, TimeSamplingType(1.0 / 24.0 + 1e-10));
        EXPECT_NE(fps24, TimeSamplingType(1.0 / 24.0 + 2e-9));
        EXPECT_NE(fps24, TimeSamplingType(2, 1.0 / 24.0));
        EXPECT_NE(fps24, TimeSamplingType(TimeSamplingType::kAcyclic));
        EXPECT_EQ(TimeSamplingType(TimeSamplingType::kAcyclic), TimeSamplingType(TimeSamplingType::kAcyclic));
    }

    TEST(AlembicMetaData, ParsesLikeTheWriters)
    {
        struct Case {
            const char* text;
            std::vector<std::pair<std::string, std::string>> entries;
        };
        const std::vector<Case> cases = {
            { "", {} },
            { "a=1;b=2", { { "a", "1" }, { "b", "2" } } },
            { "a=1;a=2", { { "a", "1" } } }, // the first occurrence wins
            { "a=x=y", { { "a", "x=y" } } }, // split at the first '='
            { "a=1;junk;b=2", { { "a", "1" } } }, // a piece without '=' before ';' ends the text
            { "a=1;junk", { { "a", "1" } } },
            { "a=;=b", { { "a", "" }, { "", "b" } } },
        };
        for (const Case& test : cases) {
            const MetaData metaData = MetaData::Parse(test.text);
            EXPECT_EQ(metaData.size(), test.entries.size()) << test.text;
            for (const auto& [key, value] : test.entries) {
                EXPECT_EQ(metaData.get(key), value) << test.text << " key " << key;
            }
        }
        EXPECT_EQ(MetaData::Parse("b=2;a=1").serialize(), "a=1;b=2");
        EXPECT_EQ(MetaData().get("missing"), "");
    }

    TEST(AlembicSampleSelector, ClampsIntoTheStoredSamples)
    {
        const TimeSamplingPtr sampling = std::make_shared<TimeSampling>();
        EXPECT_EQ(ISampleSelector(7).getIndex(sampling, 3), 2);
        EXPECT_EQ(ISampleSelector(-2).getIndex(sampling, 3), 0);
        EXPECT_EQ(ISampleSelector(1).getIndex(sampling, 3), 1);
        EXPECT_THROW(ISampleSelector(0).getIndex(sampling, 0), std::exception);
    }

} // namespace
} // namespace OrvaloAlembicTest
