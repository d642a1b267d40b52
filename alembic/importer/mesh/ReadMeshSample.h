// One polygon mesh at one frame: topology checked and fan-triangulated, and every param
// brought to one value per triangle corner.
#pragma once

#include "importer/mesh/MeshReader.h"
#include "importer/mesh/MeshSample.h"
#include "importer/params/ParamWarning.h"

#include <string>
#include <vector>

namespace AlembicImporter {

// Reads positions, velocities, the triangulated faces, texture coordinates, normals, colours,
// custom params and materials into `sample` (whose arrays are expected empty) and the mesh's
// material names into `materialNames` (expected empty). False: the data is unusable and
// errorText says why (a negative face count, counts that do not sum to the face indices, an
// index out of range, or the hard error of a texture coordinate, normal, colour or custom
// param). The soft problems of one param go to `warnings` and leave that param out for this
// frame. Faces of fewer than 3 corners are warned about on a line of their own and skipped.
// Reading errors of the archive leave as exceptions.
bool ReadMeshSample(const MeshReader& reader, const Alembic::Abc::ISampleSelector& selector, MeshSample& sample,
    std::vector<std::string>& materialNames, bool flipU, bool flipV, ParamWarnings& warnings, std::string& errorText);

// Divides every normal longer than 1e-8 by its length (computed without underflow for tiny
// vectors); shorter ones stay as read.
void NormalizeNormals(std::vector<Imath::V3f>& normals);

} // namespace AlembicImporter
