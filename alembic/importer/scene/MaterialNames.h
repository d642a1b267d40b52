// The scene's material names: registered once at scene opening, and a mesh's own material
// indices mapped onto them while a frame is read.
#pragma once

#include "importer/scene/ImporterState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace AlembicImporter {

// Registers, in mesh order, every name a mesh can give its faces: its face set names, or the
// strings its uniform string material param holds in any of the first frameCount samples
// (indexed: the param's strings in order; plain: in order of first use). A compressor fixes at
// the first frame with geometry whether frames name their materials, so names known before any
// frame is read let every frame of a scene that has some hand over the same list.
void RegisterSceneMaterialNames(ImporterState& state, uint32_t frameCount);

// Gives every name of the mesh's list its scene index (a new name takes the next one, under the
// material mutex), then replaces each material index v with 0 <= v < names.size() by the
// scene index of name v; other values stay. Nothing happens for an empty list.
void MapToSceneMaterials(
    ImporterState& state, const std::vector<std::string>& names, std::vector<int32_t>& materialIndices);

} // namespace AlembicImporter
