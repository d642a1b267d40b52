// Per-face and per-face-corner values brought to one value per triangle corner through the
// fan triangulation of each face: corner 0 with each consecutive pair of the other corners.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace AlembicImporter {

// The sum of the face counts, in 64 bits.
uint64_t FaceCornerCount(std::span<const uint32_t> faceCounts);

// Per face in, per triangle corner out: a face of k >= 3 corners gives 3 * (k - 2) copies of
// its value, a face of fewer corners none. Expects at least one value per face; with fewer the
// values are emptied rather than read past their end.
// T: uint32_t, Imath::V2f, Imath::V3f or Imath::C4f.
template <class T> void ExpandFacesToCorners(std::span<const uint32_t> faceCounts, std::vector<T>& values);

// Per face corner in (face after face), per triangle corner out: face i of k corners starting
// at corner c gives (c, c + j, c + j + 1) for j = 1 while j + 1 < k, the same fan as the
// triangulation of the face indices. Expects exactly one value per face corner; otherwise the
// values are emptied.
template <class T> void FanExpandCorners(std::span<const uint32_t> faceCounts, std::vector<T>& values);

// Per face in, per triangle out: k - 2 copies for a face of k >= 3 corners. Expects at least one
// value per face; with fewer the values are emptied. T: uint32_t or int32_t.
template <class T> void ExpandFacesToTriangles(std::span<const uint32_t> faceCounts, std::vector<T>& values);

} // namespace AlembicImporter
