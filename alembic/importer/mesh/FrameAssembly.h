// All meshes of one frame gathered into one set of arrays before they become the frame's
// vertex attributes.
#pragma once

#include "importer/mesh/MeshSample.h"

namespace AlembicImporter {

// The arrays of MeshSample, covering every mesh appended so far: indices point into the common
// positions, and an optional array covers every vertex or corner once any mesh had it.
struct FrameAssembly : MeshSample { };

} // namespace AlembicImporter
