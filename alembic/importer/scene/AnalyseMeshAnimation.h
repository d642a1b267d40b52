// Whether every mesh keeps its topology and whether no mesh point moves, from the constant
// flags of the stored properties.
#pragma once

#include "archive/AbcGeom.h"

#include <span>
#include <utility>

namespace AlembicImporter {

// (topologyConstant, sceneStatic): topology constant when no mesh's face indices or face
// counts change; static when no mesh's positions change and, when baking, no parent Xform of
// a mesh is animated.
std::pair<bool, bool> AnalyseMeshAnimation(std::span<const Alembic::AbcGeom::IPolyMesh> meshes, bool bake);

} // namespace AlembicImporter
