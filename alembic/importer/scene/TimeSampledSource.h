// One animated thing of the scene whose time sampling must agree with the others.
#pragma once

#include "archive/TimeSampling.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

struct TimeSampledSource {
    // Names it in messages: a mesh's full name (its positions), an Xform's full name, or
    // "the visibility of " and an object's full name.
    std::string name;
    uint64_t sampleCount = 0;
    Alembic::AbcCoreAbstract::TimeSamplingPtr timeSampling;
};

} // namespace AlembicImporter
