// The pool of float arrays that frames hand to the compressor: taken while a frame is read,
// returned when it is released, so that their storage is reused from frame to frame.
#pragma once

#include "importer/scene/ImporterState.h"

#include <vector>

namespace AlembicImporter {

// The most recently returned array (its old contents and capacity kept; the taker sets its
// length), or a new empty one when the pool is empty.
std::vector<float> TakeFloatBuffer(ImporterState& state);

// Moves every array of `buffers` into the pool while it holds fewer than its limit; arrays
// without storage, and those beyond the limit, are freed. `buffers` is left empty.
void ReturnFloatBuffers(ImporterState& state, std::vector<std::vector<float>>& buffers);

} // namespace AlembicImporter
