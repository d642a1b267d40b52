// The element count of an array sample, read from its dimensions without its values.
#pragma once

#include "archive/Abc.h"

#include <cstdint>

namespace AlembicImporter {

// The product of the sample's dimensions at `selector` (saturating at the largest u64); 0 for a
// sample without dimensions. Reading errors leave as exceptions.
uint64_t ArrayDimensionProduct(
    const Alembic::Abc::IArrayProperty& property, const Alembic::Abc::ISampleSelector& selector);

} // namespace AlembicImporter
