// The param warnings of a mesh read, written once per mesh and param for a whole export.
#pragma once

#include "importer/params/ParamWarning.h"
#include "importer/scene/ImporterState.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

// For each warning in order whose (meshIndex, label) pair has not been written yet in this
// scene, on any thread: records the pair and writes "Warning: <frame>: <mesh path>: <label>
// <text>; it is skipped". The pair is recorded under the warning mutex; the line is written
// outside it.
void WriteParamWarningsOnce(ImporterState& state, uint64_t meshIndex, const std::string& frameDescription,
    const std::string& meshPath, const ParamWarnings& warnings);

} // namespace AlembicImporter
