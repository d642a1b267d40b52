// The array properties of a mesh whose stored sample keys tell whether two frames hold the
// same data, without reading any values.
#pragma once

#include "archive/AbcGeom.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace AlembicImporter {

// Attribute kinds of the kind properties: 0 positions, 1 normals, 3 UVs, 5 colours,
// 6 velocities, 8 and 9 the first two extra UV sets.
struct KeyProperties {
    // Equal keys here: the frames share topology and materials.
    std::vector<Alembic::Abc::IArrayProperty> mainProperties;
    // Equal keys here too: a frame may repeat the other's mesh.
    std::vector<std::pair<int32_t, Alembic::Abc::IArrayProperty>> kindProperties;
};

// Main: face indices, face counts, each face set's faces (in face set name order), and the
// first valid material param's values and indices. Kinds: positions; normals (the positions
// again when normals are recomputed or absent); the schema's UVs; the extra UV sets of the
// arbitrary params up to the second V2f param (flat "uv1"/"uv2" arrays before it included, since
// mesh reading may pass one of them over); every colour param; the schema's velocities. Custom params,
// velocity params and user properties are not collected.
KeyProperties CollectKeyProperties(const Alembic::AbcGeom::IPolyMesh& mesh, bool recomputeNormals);

} // namespace AlembicImporter
