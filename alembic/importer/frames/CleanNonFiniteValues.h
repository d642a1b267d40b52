// Values that are not finite (infinity or NaN) replaced before a frame goes to the compressor.
#pragma once

#include "importer/mesh/FrameAssembly.h"

#include <cstdint>

namespace AlembicImporter {

// From vertex firstVertex and corner firstCorner on: normals repaired (RepairNormals), a
// velocity with a non-finite component becomes (0, 0, 0), non-finite texture coordinate
// components and colour red, green and blue become 0, a non-finite alpha becomes 1, and
// non-finite float32 custom values become 0 (int32 arrays are left alone).
void CleanNonFiniteValues(FrameAssembly& assembly, uint64_t firstVertex, uint64_t firstCorner);

// Every normal from firstCorner on with a non-finite component is replaced by the normalised
// sum of the finite unit face normals of the triangles (from triangle firstCorner / 3 on) that
// use its vertex, or by (0, 0, 1) when its vertex lies before firstVertex or that sum is not
// longer than 1e-8. Normals are per corner (their vertex is the corner's index), or per vertex
// when their count differs from the index count. Nothing happens when every normal is finite.
void RepairNormals(FrameAssembly& assembly, uint64_t firstVertex, uint64_t firstCorner);

} // namespace AlembicImporter
