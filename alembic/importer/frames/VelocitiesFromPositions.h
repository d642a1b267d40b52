// Velocities made from the positions of a neighbouring sample, for meshes that store none.
#pragma once

#include "importer/mesh/MeshSample.h"

#include "archive/IPolyMesh.h"

#include <cstdint>
#include <vector>

namespace AlembicImporter {

// The positions of the schema's sample at min(sampleIndex, samples - 1), read through the
// schema itself. False when the schema has no positions sample or the sample holds none.
bool ReadPositionsAt(
    const Alembic::AbcGeom::IPolyMeshSchema& schema, uint32_t sampleIndex, std::vector<Imath::V3f>& positions);

// The sample's velocities become one per position: the earlier sample's position minus the
// later one's, times 1 / secondsPerFrame (1 when secondsPerFrame is not above 0), against the
// next sample or, at the last one, the previous. Files written this way are relied on by
// players, so the sign stays the negative of the usual finite difference. Zero velocities when
// the mesh has a single sample, or the neighbour cannot be read or has another position count.
// Nothing happens for a sample without positions.
void VelocitiesFromPositions(
    const Alembic::AbcGeom::IPolyMeshSchema& schema, uint32_t frameIndex, MeshSample& sample, float secondsPerFrame);

} // namespace AlembicImporter
