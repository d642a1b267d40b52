// Face topology checks and the fan triangulation of faces.
#include "importer/mesh/TriangulateFaces.h"

#include "importer/params/FaceExpansion.h"
#include "importer/params/WarningLines.h"

#include <algorithm>

namespace AlembicImporter {

bool TriangulateFaces(std::span<const int32_t> storedCounts, std::span<const int32_t> storedIndices,
    uint64_t vertexCount, std::vector<uint32_t>& faceCounts, std::vector<uint32_t>& triangleIndices, bool& needsFan,
    std::string& errorText)
{
    faceCounts.resize(storedCounts.size());
    for (size_t face = 0; face < storedCounts.size(); ++face) {
        if (storedCounts[face] < 0) {
            errorText = "face " + std::to_string(face) + " has the negative vertex count "
                + std::to_string(storedCounts[face]);
            return false;
        }
        faceCounts[face] = static_cast<uint32_t>(storedCounts[face]);
    }
    // The corners the counts claim must be the indices there are before any count is trusted
    // to walk the indices.
    const uint64_t faceCorners = FaceCornerCount(faceCounts);
    if (faceCorners != storedIndices.size()) {
        errorText = "face counts sum to " + std::to_string(faceCorners) + ", but there are "
            + std::to_string(storedIndices.size()) + " face indices";
        return false;
    }
    needsFan = std::any_of(faceCounts.begin(), faceCounts.end(), [](uint32_t count) { return count != 3; });
    const auto smallFaces
        = std::count_if(faceCounts.begin(), faceCounts.end(), [](uint32_t count) { return count < 3; });
    if (smallFaces > 0) {
        WriteWarningLine("Warning: Skipping " + std::to_string(smallFaces) + " of " + std::to_string(faceCounts.size())
            + " face(s) with fewer than 3 vertices.");
    }

    triangleIndices.resize(storedIndices.size());
    for (size_t position = 0; position < storedIndices.size(); ++position) {
        const int32_t index = storedIndices[position];
        if (index < 0 || static_cast<uint64_t>(index) >= vertexCount) {
            errorText = "face index " + std::to_string(index) + " at " + std::to_string(position)
                + " is out of range, there are " + std::to_string(vertexCount) + " positions";
            return false;
        }
        triangleIndices[position] = static_cast<uint32_t>(index);
    }
    // The same fan as every per-corner param gets, so triangle corner t of each of them
    // belongs to triangleIndices[t].
    if (needsFan) {
        FanExpandCorners(faceCounts, triangleIndices);
    }
    return true;
}

} // namespace AlembicImporter
