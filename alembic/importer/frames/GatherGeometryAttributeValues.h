// A mesh's per-geometry attribute values taken out of its sample for one frame.
#pragma once

#include "importer/mesh/MeshSample.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <span>

namespace AlembicImporter {

// For every entry j of `attributes` whose type (mod 64) is set in `mask`: the first value of the
// sample's array of that type (velocities, colours without alpha, or the custom array of that
// type holding at least `components` values) goes to its place in `row` (the entries'
// components in list order; a non-finite float becomes 0, int32 values are copied bit for bit),
// bit j of the result is set, and the array is emptied, so the attribute leaves the mesh's
// vertex data. Places of other entries are left as they are.
uint64_t GatherGeometryAttributeValues(
    std::span<const Orvalo::QRV::GeometryAttribute> attributes, uint64_t mask, MeshSample& sample, float* row);

} // namespace AlembicImporter
