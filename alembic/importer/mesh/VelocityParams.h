// Velocities that a mesh keeps among its params rather than in its schema: the test for such a
// param, the search for the first one, and their values taken into a mesh sample.
#pragma once

#include "importer/mesh/MeshSample.h"
#include "importer/params/CachedArrayReader.h"

#include "archive/Abc.h"

namespace AlembicImporter {

// Named exactly "v", "vel", "velocity" or "velocities" and an array of float32 triples; the
// interpretation and scope are not looked at.
bool IsVelocityParam(const Alembic::AbcCoreAbstract::PropertyHeader& header);

// The first property of the compound that IsVelocityParam accepts, opened as V3f without
// interpretation matching; an empty reader when the compound is invalid or has none.
CachedArrayReader<Alembic::Abc::IV3fArrayProperty> FindVelocityParam(const Alembic::Abc::ICompoundProperty& compound);

// The sample's velocities become a copy of the array's values when it exists and holds any;
// otherwise the sample is left as it was.
void AssignVelocities(MeshSample& sample, const Alembic::Abc::V3fArraySamplePtr& values);

} // namespace AlembicImporter
