// The attributes delivered per geometry instead of per vertex: constant-scope colours and
// velocities of the meshes.
#pragma once

#include "archive/AbcGeom.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <span>
#include <vector>

namespace AlembicImporter {

// Sizes masks to one entry per mesh (bit t: attribute type t of that mesh is delivered per
// geometry) and returns the geometry attribute list; empty when geometry transforms are baked.
std::vector<Orvalo::QRV::GeometryAttribute> CollectGeometryAttributes(
    std::span<const Alembic::AbcGeom::IPolyMesh> meshes, const Orvalo::QRV::CompressionSettings& settings,
    std::vector<uint64_t>& masks);

} // namespace AlembicImporter
