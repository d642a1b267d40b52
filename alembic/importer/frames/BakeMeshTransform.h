// A mesh's world transform baked into its sample, for scenes whose geometries are merged.
#pragma once

#include "importer/mesh/MeshSample.h"

#include <Imath/ImathMatrix.h>

namespace AlembicImporter {

// `world` holds finite values in the column-major, column-vector convention (translation in
// elements 12 to 14). Within 1e-6 of the identity in every element the sample stays bit for bit
// as it is. Otherwise, in double precision rounded to float: positions are transformed with the
// projective divide by their w; normals are mapped by the cofactor matrix of the linear part,
// negated for a mirroring transform (the direction of the inverse transpose), and normalised (a
// normal that maps to length 0 keeps its value); velocities are mapped by the linear part. A
// mirroring transform (negative determinant of the linear part) also swaps the second and third
// corner of every triangle, with every per-corner value, so the faces keep facing outwards.
void BakeMeshTransform(const Imath::M44d& world, MeshSample& sample);

} // namespace AlembicImporter
