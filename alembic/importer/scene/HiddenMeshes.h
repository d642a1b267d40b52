// Meshes that are hidden in every sample take no part in the scene.
#pragma once

#include "archive/AbcGeom.h"

#include <vector>

namespace AlembicImporter {

// True when the mesh has visibility properties (its own or its ancestors') and every sample
// up to the largest sample count among them decides hidden.
bool IsHiddenInEverySample(const Alembic::AbcGeom::IPolyMesh& mesh);

// Tests every mesh in parallel and removes the hidden ones, keeping the order of the others.
// A reading error of any mesh leaves as an exception once every test has ended.
void RemoveHiddenMeshes(std::vector<Alembic::AbcGeom::IPolyMesh>& meshes);

} // namespace AlembicImporter
