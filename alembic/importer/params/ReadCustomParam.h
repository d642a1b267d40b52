// The values of one custom param of a mesh at one frame, per triangle corner.
#pragma once

#include "importer/params/CustomAttributeArray.h"
#include "importer/params/CustomParam.h"
#include "importer/params/ParamWarning.h"

#include <cstdint>
#include <span>
#include <string>

namespace AlembicImporter {

// Fills target.values with `components` words per triangle corner, or leaves them empty when
// the param has no values in this frame or is dropped with a warning. False: a hard error in
// errorText (an index out of range, a count that fits neither the scope nor any reading).
bool ReadCustomParam(const CustomParam& param, const Alembic::Abc::ISampleSelector& selector,
    std::span<const uint32_t> triangleIndices, bool needsFan, std::span<const uint32_t> faceCounts,
    uint64_t vertexCount, CustomAttributeArray& target, ParamWarnings& warnings, std::string& errorText);

} // namespace AlembicImporter
