// Whether a mesh is visible at a sample, decided by the visibility properties of the mesh and
// its ancestors.
#pragma once

#include "archive/Abc.h"

#include <cstdint>
#include <span>

namespace AlembicImporter {

// The properties are nearest first; the first value other than -1 (deferred) decides, 0
// meaning hidden. All deferred is visible. A property without samples counts as deferred.
bool VisibleAtSample(std::span<const Alembic::Abc::ICharProperty> properties, uint64_t sampleIndex);

// The last sample index at which the decision may change: every later index reads the same
// stored sample of every property, so it decides as this one. Bounded by what the properties
// store, never by the sample counts their headers declare alone.
uint64_t LastDistinctVisibilitySample(std::span<const Alembic::Abc::ICharProperty> properties);

} // namespace AlembicImporter
