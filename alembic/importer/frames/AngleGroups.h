// Groups of triangles joined across shared edges whose face normals agree within a threshold:
// the smoothing groups of normals smoothed by angle.
#pragma once

#include <Imath/ImathVec.h>

#include <cstdint>
#include <vector>

namespace AlembicImporter {

// Whether two face normals agree: |first . second|, clamped to [0, 1], is above the threshold,
// or both the threshold and that cosine lie within 1e-6 of 0. Opposite faces agree too.
bool FacesAgree(const Imath::V3f& first, const Imath::V3f& second, float threshold);

// Sets groups to one group id per triangle (indices: three per triangle; normals: one per
// triangle). Two triangles are joined when they have an edge with the same unordered pair of
// vertex indices and their face normals agree; a group is a set of triangles connected that
// way, and groups are numbered 0, 1, 2 ... in the order of their lowest triangle. However many
// triangles share an edge, the cost stays near n log n in the number of triangles, unless many
// of their normals lie within rounding of the threshold's angle from one another.
void GroupFacesByAngle(const std::vector<uint32_t>& indices, const std::vector<Imath::V3f>& normals, float threshold,
    std::vector<uint32_t>& groups);

} // namespace AlembicImporter
