// The steps frame reading uses to gather a frame's meshes into one FrameAssembly: emptying a
// pooled one, reserving once, taking over the first mesh, and appending an optional array
// padded to the frame.
#pragma once

#include "importer/mesh/FrameAssembly.h"

#include <cstdint>
#include <vector>

namespace AlembicImporter {

// Empties every array, keeping its capacity; the custom attribute arrays are destroyed. Also
// empties the MeshSample that frame reading reuses for each mesh: the two share their arrays.
void ClearFrameAssembly(MeshSample& assembly);

// Reserves capacity without changing sizes; texcoords1, texcoords2 and the custom attributes
// are not reserved.
void ReserveFrameAssembly(FrameAssembly& assembly, uint64_t positions, uint64_t indices, uint64_t normals,
    uint64_t texcoords, uint64_t colors, uint64_t velocities, uint64_t materialIndices, uint64_t smoothingGroups);

// Moves a sample without custom attributes into an assembly that holds no mesh yet. Positions
// and indices are exchanged with the sample's, so their capacities return to the sample; every
// other non-empty array is sized to its rate (velocities per vertex, normals, texture
// coordinates and colours per corner, material indices and smoothing groups per triangle),
// padding with the defaults of a missing value.
void TakeFirstMesh(FrameAssembly& assembly, MeshSample& sample);

// Appends one mesh's optional array to the assembly's: nothing when both are empty (the frame
// has no such attribute yet); otherwise the target is padded with `fill` to `existing`
// elements (the earlier meshes that lacked it), gets the source's elements, and is sized to
// existing + added elements (padding with `fill` or cutting off the source's excess).
// T: Imath::V2f or Imath::V3f.
template <class T>
void AppendPadded(std::vector<T>& target, const std::vector<T>& source, uint64_t existing, uint64_t added, T fill);

} // namespace AlembicImporter
