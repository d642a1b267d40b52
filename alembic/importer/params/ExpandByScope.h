// One value per triangle corner from the values of a geometry param at one frame: the count
// is checked against the param's scope and the mesh, or the rate is inferred from the count,
// and the values are expanded through the same fan as the mesh's faces.
#pragma once

#include "importer/params/ParamScope.h"
#include "importer/params/ParamWarning.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace AlembicImporter {

// The mesh's topology as mesh reading hands it over: triangleIndices holds the fan
// triangulation (every index below vertexCount), faceCounts every face of the mesh including
// those of fewer than 3 corners, needsFan is set when some face count differs from 3.
//
// False: a hard error in errorText (a count that contradicts the scope, or fits no reading).
// True: the values hold one element per triangle corner, or none when the param is dropped for
// this frame with a warning (a constant scope with other than one value, or readings of an
// ambiguous count that disagree). T: uint32_t (element indices of custom params),
// Imath::V2f, Imath::V3f or Imath::C4f.
template <class T>
bool ExpandByScope(std::span<const uint32_t> triangleIndices, std::span<const uint32_t> faceCounts, bool needsFan,
    uint64_t vertexCount, std::vector<T>& values, const ParamScope& scope, const std::string& label,
    ParamWarnings& warnings, std::string& errorText);

// Which readings of a value count fit the mesh: one per vertex, per face, per face corner.
struct ScopeReadings {
    bool vertices = false;
    bool faces = false;
    bool faceCorners = false;
};

// Several readings fit the count: expands the values by each and keeps them when all agree
// byte for byte; otherwise appends the warning naming the readings and empties the values.
template <class T>
void ResolveAmbiguousScope(std::span<const uint32_t> triangleIndices, std::span<const uint32_t> faceCounts,
    bool needsFan, uint64_t vertexCount, ScopeReadings readings, std::vector<T>& values, const ParamScope& scope,
    const std::string& label, ParamWarnings& warnings);

} // namespace AlembicImporter
