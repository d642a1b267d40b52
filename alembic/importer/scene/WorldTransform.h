// World matrices of meshes and sockets from their chains of parent Xforms, the test for an
// animated parent, and the float matrix the compressor takes.
#pragma once

#include "archive/IXform.h"

#include <Imath/ImathMatrix.h>

#include <span>

namespace AlembicImporter {

// The product of the chain's local matrices, nearest ancestor first, in double precision; the
// walk stops after a sample that does not inherit its parent's transform. An empty chain gives
// the identity. Read in storage order, the 16 values are the transform in column-major,
// column-vector form (translation in elements 12 to 14). Reading errors leave as exceptions.
Imath::M44d WorldTransform(
    std::span<const Alembic::AbcGeom::IXform> chain, const Alembic::Abc::ISampleSelector& selector);

// The same product; false, with `out` holding the product so far, at the first Xform whose
// schema is not valid.
bool TryWorldTransform(
    std::span<const Alembic::AbcGeom::IXform> chain, const Alembic::Abc::ISampleSelector& selector, Imath::M44d& out);

// True when an Xform above the object (up to the root, through Xforms that do not inherit too)
// is not constant.
bool HasAnimatedParentXform(const Alembic::Abc::IObject& object);

// The matrix as 16 floats in storage order, with the last row of the column-vector form forced
// to (0, 0, 0, 1). False when a value is not finite as a float (NaN, infinite, or a finite
// double beyond the float range); `out` then holds the values converted so far.
bool ToFloatMatrix(const Imath::M44d& matrix, float out[16]);

} // namespace AlembicImporter
