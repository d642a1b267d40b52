// Normals the importer makes itself: face normals, smooth normals per vertex, and normals
// smoothed within groups of edge-connected triangles whose faces agree within a threshold.
#pragma once

#include "importer/mesh/FrameAssembly.h"
#include "importer/mesh/MeshSample.h"

#include <Imath/ImathVec.h>

namespace AlembicImporter {

// (p - q) x (p - r), divided by its length when that is above 1e-8. Called with a triangle's
// corners in reverse order (c, b, a), it is the normal of the side from which a, b, c run
// clockwise.
Imath::V3f TriangleNormal(const Imath::V3f& p, const Imath::V3f& q, const Imath::V3f& r);

// Flat normals: every corner of a triangle with corners a, b, c gets (c - a) x (b - a),
// unit when longer than 1e-8.
void ComputeFlatNormals(MeshSample& sample);

// One normal per corner, smooth over each vertex: the sum of the unit face normals of the
// triangles using the vertex (each counted once, whatever its area or angle), divided by its
// length when that is above 1e-8.
void ComputeVertexNormals(MeshSample& sample);

// One group id per triangle in smoothingGroups: triangles joined through shared edges whose
// face normals agree, |n(u) . n(w)| above the threshold (or both the threshold and the cosine
// within 1e-6 of 0), numbered in the order of each group's lowest triangle.
void SmoothNormalsByAngle(FrameAssembly& assembly, float threshold);

// One normal per corner: the sum of the unit face normals over the triangles of the corner's
// group that use its vertex, divided by its length when that is above 1e-8.
void SmoothNormalsPerGroup(FrameAssembly& assembly);

} // namespace AlembicImporter
