// The arbitrary params of a mesh that may become custom attributes of the sequence.
#pragma once

#include "importer/params/CustomParam.h"

#include "archive/IPolyMesh.h"

#include <vector>

namespace AlembicImporter {

// Every arbitrary param in property order that the mesh does not use otherwise (its first
// colour param, material names, velocity params, texture coordinate sets) and that holds int32
// or float32 values: an array, a scalar, or an indexed compound with a ".vals" array (and
// ".indices"). Params of other PODs are passed over silently; those with an unusable
// "arrayExtent", more than 64 components, no ".vals" array, or int32 with more than 4
// components are passed over with a warning line each.
std::vector<CustomParam> CollectCustomParams(const Alembic::AbcGeom::IPolyMeshSchema& schema);

} // namespace AlembicImporter
