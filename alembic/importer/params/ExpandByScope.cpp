// Scope checks, rate inference and the expansion of geometry params to triangle corners.
#include "importer/params/ExpandByScope.h"

#include "importer/params/FaceExpansion.h"
#include "importer/params/IndexExpansion.h"
#include "importer/params/ParamLabel.h"

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>

#include <cstring>

namespace AlembicImporter {

namespace {

    // Face-corner values are triangle-corner values already when every face is a triangle.
    template <class T>
    void ExpandFaceCorners(std::span<const uint32_t> faceCounts, bool needsFan, std::vector<T>& values)
    {
        // Without a fan each face has 3 corners and its only triangle is (c, c + 1, c + 2), so
        // expansion would just copy the values in the same order.
        if (needsFan) {
            FanExpandCorners(faceCounts, values);
        }
    }

    // Compares bits, not numbers: NaNs with the same bits are equal, while 0.0 and -0.0 differ.
    // The empty test keeps memcmp from getting the null pointer that data() may return for an
    // empty vector.
    template <class T> bool SameBytes(const std::vector<T>& a, const std::vector<T>& b)
    {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
    }

} // namespace

// Take one quad with 4 values a, b, c, d, which fit both its 4 vertices and its 4 face corners.
// With face indices 0 1 2 3 both readings give a b c a c d, so the result is kept. With indices 3
// 2 1 0 the vertex reading gives d c b d b a, and the param is dropped unless the values happen to
// coincide.
template <class T>
void ResolveAmbiguousScope(std::span<const uint32_t> triangleIndices, std::span<const uint32_t> faceCounts,
    bool needsFan, uint64_t vertexCount, ScopeReadings readings, std::vector<T>& values, const ParamScope& scope,
    const std::string& label, ParamWarnings& warnings)
{
    std::vector<std::vector<T>> candidates;
    std::vector<std::string> descriptions;
    // Each reading expands its own copy, because the helpers work in place and the next reading
    // needs the original values. descriptions grows in step with candidates, for the warning text.
    if (readings.vertices) {
        candidates.push_back(values);
        GatherByIndex(triangleIndices, candidates.back());
        descriptions.push_back("the " + std::to_string(vertexCount) + " vertices");
    }
    if (readings.faces) {
        candidates.push_back(values);
        ExpandFacesToCorners(faceCounts, candidates.back());
        descriptions.push_back("the " + std::to_string(faceCounts.size()) + " faces");
    }
    if (readings.faceCorners) {
        candidates.push_back(values);
        ExpandFaceCorners(faceCounts, needsFan, candidates.back());
        descriptions.push_back("the " + std::to_string(FaceCornerCount(faceCounts)) + " face corners");
    }
    // Comparing each candidate with the first is enough, since equality of bytes carries over
    // between the others.
    for (size_t i = 1; i < candidates.size(); ++i) {
        if (!SameBytes(candidates[i], candidates[0])) {
            // The message needs the original value count, so it is built before the values are
            // emptied.
            warnings.push_back({ label,
                "has " + ScopeDescription(scope) + " and its " + std::to_string(values.size()) + " values match "
                    + JoinNames(descriptions) + ", which give different values" });
            values.clear();
            return;
        }
    }
    if (!candidates.empty()) {
        values = std::move(candidates[0]);
    }
}

template <class T>
bool ExpandByScope(std::span<const uint32_t> triangleIndices, std::span<const uint32_t> faceCounts, bool needsFan,
    uint64_t vertexCount, std::vector<T>& values, const ParamScope& scope, const std::string& label,
    ParamWarnings& warnings, std::string& errorText)
{
    // Taken before anything is expanded, because the expansion replaces values and changes its
    // size.
    const uint64_t count = values.size();
    const uint64_t faces = faceCounts.size();
    const uint64_t faceCorners = FaceCornerCount(faceCounts);

    // These scopes fix the count exactly, so a mismatch is a hard error before any value is
    // touched. Constant and unrecognised scopes have no expected count here and are settled
    // further down.
    bool hasExpectedCount = true;
    uint64_t expectedCount = 0;
    switch (scope.scope) {
    case kUniformScope:
        expectedCount = faces;
        break;
    case kVaryingScope:
    case kVertexScope:
        expectedCount = vertexCount;
        break;
    case kFacevaryingScope:
        expectedCount = faceCorners;
        break;
    default:
        hasExpectedCount = false;
        break;
    }
    if (hasExpectedCount && count != expectedCount) {
        errorText = label + " has " + std::to_string(count) + " values, its " + ScopeDescription(scope) + " requires "
            + std::to_string(expectedCount);
        return false;
    }

    switch (scope.scope) {
    case kFacevaryingScope:
        ExpandFaceCorners(faceCounts, needsFan, values);
        return true;
    case kUniformScope:
        ExpandFacesToCorners(faceCounts, values);
        return true;
    case kVaryingScope:
    case kVertexScope:
        GatherByIndex(triangleIndices, values);
        return true;
    case kConstantScope:
        // Unlike the mismatches above, this one is soft: the param is emptied with a warning and
        // the call still returns true. A single value leaves the switch and is spread by the code
        // below.
        if (count != 1) {
            warnings.push_back({ label, "has constant scope and " + std::to_string(count) + " values" });
            values.clear();
            return true;
        }
        break;
    default:
        break;
    }

    // A constant value, or no usable scope: the count decides.
    if (count == 1) {
        const T value = values[0]; // assign must not be handed one of the vector's own elements
        values.assign(triangleIndices.size(), value);
        return true;
    }
    // A cube with 8 vertices, 6 faces and 24 face corners tells the readings apart: 8, 6 or 24
    // values each fit one. A tetrahedron has 4 vertices and 4 faces, so 4 values fit two readings
    // and go to ResolveAmbiguousScope.
    ScopeReadings readings;
    readings.vertices = count == vertexCount;
    readings.faces = count == faces;
    readings.faceCorners = count == faceCorners;
    const int fits = int { readings.vertices } + int { readings.faces } + int { readings.faceCorners };
    if (fits > 1) {
        ResolveAmbiguousScope(
            triangleIndices, faceCounts, needsFan, vertexCount, readings, values, scope, label, warnings);
        return true;
    }
    // At most one reading is set from here on, so the order of these three tests does not matter.
    if (readings.vertices) {
        GatherByIndex(triangleIndices, values);
        return true;
    }
    if (readings.faces) {
        ExpandFacesToCorners(faceCounts, values);
        return true;
    }
    if (readings.faceCorners) {
        ExpandFaceCorners(faceCounts, needsFan, values);
        return true;
    }
    // Nothing fits, for example 12 values on that cube, and without a fixed scope there is no rate
    // to fall back on.
    errorText = label + " has " + ScopeDescription(scope) + " and " + std::to_string(count)
        + " values, but the mesh has " + std::to_string(vertexCount) + " vertices, " + std::to_string(faces)
        + " faces and " + std::to_string(faceCorners) + " face corners";
    return false;
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here. A further value type needs its own line below.
#define ORVALO_QRV_EXPAND_BY_SCOPE(T)                                                                                  \
    template bool ExpandByScope<T>(std::span<const uint32_t>, std::span<const uint32_t>, bool, uint64_t,               \
        std::vector<T>&, const ParamScope&, const std::string&, ParamWarnings&, std::string&);                         \
    template void ResolveAmbiguousScope<T>(std::span<const uint32_t>, std::span<const uint32_t>, bool, uint64_t,       \
        ScopeReadings, std::vector<T>&, const ParamScope&, const std::string&, ParamWarnings&);

ORVALO_QRV_EXPAND_BY_SCOPE(uint32_t)
ORVALO_QRV_EXPAND_BY_SCOPE(Imath::V2f)
ORVALO_QRV_EXPAND_BY_SCOPE(Imath::V3f)
ORVALO_QRV_EXPAND_BY_SCOPE(Imath::C4f)
#undef ORVALO_QRV_EXPAND_BY_SCOPE

} // namespace AlembicImporter
