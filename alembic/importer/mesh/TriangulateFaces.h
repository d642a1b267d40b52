// A mesh's face counts and face indices checked against each other and against its vertex
// count, and turned into a triangle list by the fan of each face.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace AlembicImporter {

// faceCounts becomes the counts as unsigned values and triangleIndices three vertex indices
// per triangle: face i of k corners starting at corner c gives (c, c + j, c + j + 1) for
// j = 1 while j + 1 < k, keeping the face's winding; faces of fewer than 3 corners give none
// and are reported on one warning line. needsFan is set when some count differs from 3; the
// face indices are then the triangle list as they are. False, with errorText, for a negative
// count, counts that do not sum to the number of face indices, or an index that is negative or
// not below vertexCount; each check stops at the first fault.
bool TriangulateFaces(std::span<const int32_t> storedCounts, std::span<const int32_t> storedIndices,
    uint64_t vertexCount, std::vector<uint32_t>& faceCounts, std::vector<uint32_t>& triangleIndices, bool& needsFan,
    std::string& errorText);

} // namespace AlembicImporter
