// Builds the readers of one polygon mesh at scene opening.
#pragma once

#include "importer/mesh/MeshReader.h"

#include "archive/IPolyMesh.h"

namespace AlembicImporter {

// Chooses the mesh's positions, topology and velocity readers, its UV param and extra UV sets,
// normals, colour param, face sets and material param. Missing properties leave readers empty;
// errors of the archive while opening properties leave as exceptions. customParams stays empty.
MeshReader SetupMeshReader(const Alembic::AbcGeom::IPolyMeshSchema& schema);

} // namespace AlembicImporter
