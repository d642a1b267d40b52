// Face and face-corner expansion through the fan triangulation.
#include "importer/params/FaceExpansion.h"

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>

namespace AlembicImporter {

namespace {

    // Triangles of the fan of every face; faces of fewer than 3 corners give none.
    uint64_t FanTriangleCount(std::span<const uint32_t> faceCounts)
    {
        uint64_t triangles = 0;
        for (uint32_t count : faceCounts) {
            // The test also guards the unsigned subtraction, since 1 - 2 would wrap to 4294967295.
            // Counts of 3, 4 and 2 give 1 + 2 + 0 = 3 triangles.
            triangles += count >= 3 ? count - 2 : 0;
        }
        return triangles;
    }

} // namespace

// Callers compare this sum with array sizes before walking corners; a 32-bit sum could wrap and
// match a size by accident.
uint64_t FaceCornerCount(std::span<const uint32_t> faceCounts)
{
    uint64_t corners = 0;
    for (uint32_t count : faceCounts) {
        corners += count;
    }
    return corners;
}

template <class T> void ExpandFacesToCorners(std::span<const uint32_t> faceCounts, std::vector<T>& values)
{
    // Values beyond the number of faces are tolerated and ignored.
    if (values.size() < faceCounts.size()) {
        values.clear();
        return;
    }
    std::vector<T> result;
    result.reserve(FanTriangleCount(faceCounts) * 3);
    for (size_t face = 0; face < faceCounts.size(); ++face) {
        const uint32_t count = faceCounts[face];
        if (count >= 3) {
            // The count is widened first so that the product is formed in 64 bits. A quad gives (4
            // - 2) * 3 = 6 copies.
            result.insert(result.end(), (uint64_t { count } - 2) * 3, values[face]);
        }
    }
    values = std::move(result);
}

template <class T> void FanExpandCorners(std::span<const uint32_t> faceCounts, std::vector<T>& values)
{
    // An exact match is what keeps every values[first + j + 1] below inside the array.
    if (FaceCornerCount(faceCounts) != values.size()) {
        values.clear();
        return;
    }
    std::vector<T> result;
    result.reserve(FanTriangleCount(faceCounts) * 3);
    size_t first = 0;
    for (uint32_t count : faceCounts) {
        // Written as j + 1 < count because count - 1 would wrap for an empty face. A quad starting
        // at corner 3 gives (3, 4, 5) and (3, 5, 6).
        for (size_t j = 1; j + 1 < count; ++j) {
            result.push_back(values[first]);
            result.push_back(values[first + j]);
            result.push_back(values[first + j + 1]);
        }
        // Skipped faces advance the start too, as their corners still occupy values.
        first += count;
    }
    values = std::move(result);
}

// Works like ExpandFacesToCorners without the factor of 3, so a quad's value appears twice and the
// results follow the triangle order of the fan.
template <class T> void ExpandFacesToTriangles(std::span<const uint32_t> faceCounts, std::vector<T>& values)
{
    if (values.size() < faceCounts.size()) {
        values.clear();
        return;
    }
    std::vector<T> result;
    result.reserve(FanTriangleCount(faceCounts));
    for (size_t face = 0; face < faceCounts.size(); ++face) {
        const uint32_t count = faceCounts[face];
        if (count >= 3) {
            result.insert(result.end(), uint64_t { count } - 2, values[face]);
        }
    }
    values = std::move(result);
}

// ExpandFacesToTriangles is left out of this macro because it is instantiated for integer types
// only, below.
#define ORVALO_QRV_FACE_EXPANSION(T)                                                                                   \
    template void ExpandFacesToCorners<T>(std::span<const uint32_t>, std::vector<T>&);                                 \
    template void FanExpandCorners<T>(std::span<const uint32_t>, std::vector<T>&);

ORVALO_QRV_FACE_EXPANSION(uint32_t)
ORVALO_QRV_FACE_EXPANSION(Imath::V2f)
ORVALO_QRV_FACE_EXPANSION(Imath::V3f)
ORVALO_QRV_FACE_EXPANSION(Imath::C4f)
#undef ORVALO_QRV_FACE_EXPANSION

template void ExpandFacesToTriangles<uint32_t>(std::span<const uint32_t>, std::vector<uint32_t>&);
template void ExpandFacesToTriangles<int32_t>(std::span<const uint32_t>, std::vector<int32_t>&);

} // namespace AlembicImporter
