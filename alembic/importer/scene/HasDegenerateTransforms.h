// Whether some mesh's world transform is not finite or has a vanishing determinant at a
// sample its parent Xforms can change at.
#pragma once

#include "archive/AbcGeom.h"

#include <cstdint>
#include <span>

namespace AlembicImporter {

// Tests every mesh in parallel: every frame index when some parent Xform is animated, index 0
// otherwise; a world matrix with a non-finite element or an absolute determinant below 1e-12
// is degenerate.
bool HasDegenerateTransforms(std::span<const Alembic::AbcGeom::IPolyMesh> meshes, uint32_t frameCount);

} // namespace AlembicImporter
