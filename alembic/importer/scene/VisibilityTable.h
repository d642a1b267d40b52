// The visibility of every mesh at every frame, one byte each.
#pragma once

#include "archive/AbcGeom.h"

#include <cstdint>
#include <span>
#include <vector>

namespace AlembicImporter {

// Sizes the table to frameCount bytes per mesh, mesh-major, and fills it in parallel per mesh:
// 1 where the mesh is visible at that frame's sample index, 0 where it is hidden. A mesh
// without visibility properties is visible throughout; one whose properties are all constant
// takes sample 0 for every frame. The caller has checked the table's size against its limit.
void BuildVisibilityTable(
    std::span<const Alembic::AbcGeom::IPolyMesh> meshes, uint32_t frameCount, std::vector<uint8_t>& table);

} // namespace AlembicImporter
