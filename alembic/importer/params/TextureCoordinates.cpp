// Texture coordinates: V2f params, flat float layouts and flips.
#include "importer/params/TextureCoordinates.h"

#include "importer/params/ExpandByScope.h"
#include "importer/params/FaceExpansion.h"
#include "importer/params/IndexExpansion.h"
#include "importer/params/ParamLabel.h"
#include "importer/params/WarningLines.h"

#include <cstring>

namespace AlembicImporter {

// Produces one coordinate pair per triangle corner from two kinds of source. ReadUVParam follows
// the indices and scope of a param, while ReadUVs hands a flat float array to ExpandFlatFloatUVs,
// which has no scope to go by and matches the float count against the mesh's counts. Each match
// becomes a candidate already expanded to corners; the first is taken when all agree, and a
// disagreement drops the set with a warning. Flips are applied last.
void FlipUVs(std::vector<Imath::V2f>& pairs, bool flipU, bool flipV)
{
    if (!flipU && !flipV) {
        return;
    }
    for (Imath::V2f& pair : pairs) {
        if (flipU) {
            pair.x = -pair.x;
        }
        if (flipV) {
            pair.y = -pair.y;
        }
    }
}

bool ReadUVParam(const GeomParamReader<Alembic::AbcGeom::IV2fGeomParam>& reader,
    const Alembic::Abc::ISampleSelector& selector, std::vector<Imath::V2f>& target,
    std::span<const uint32_t> triangleIndices, bool needsFan, std::span<const uint32_t> faceCounts,
    uint64_t vertexCount, bool flipU, bool flipV, ParamWarnings& warnings, std::string& errorText)
{
    const auto values = reader.values.GetSample(selector);
    // Without values target stays as passed in, which is why it has to arrive empty.
    if (values && values->size() > 0) {
        target.assign(values->get(), values->get() + values->size());
    }
    const std::string label = ParamLabel(reader.name);
    if (reader.indices.valid()) {
        const auto indices = reader.indices.GetSample(selector);
        if (!indices || indices->size() == 0) {
            // Without indices this frame the scope cannot be applied: the pairs as read, fitted
            // to the corners.
            target.resize(triangleIndices.size(), Imath::V2f(0.0f, 0.0f));
            FlipUVs(target, flipU, flipV);
            return true;
        }
        const std::span<const uint32_t> list(indices->get(), indices->size());
        // The limit is the number of values in this frame, so a filled index list over no values
        // is an error and does not reach the empty test below.
        if (!ExpandIndexedValues(list, target.size(), label, target, errorText)) {
            return false;
        }
    }
    // No values and no index property: the set has no coordinates in this frame, which is not an
    // error.
    if (target.empty()) {
        return true;
    }
    if (!ExpandByScope(
            triangleIndices, faceCounts, needsFan, vertexCount, target, reader.scope, label, warnings, errorText)) {
        return false;
    }
    FlipUVs(target, flipU, flipV);
    return true;
}

bool TryFlatFloatLayout(const float* floats, uint64_t floatCount, uint64_t elementCount, uint32_t floatsPerElement,
    const char* what, std::vector<FlatUvCandidate>& candidates)
{
    // elementCount comes from the mesh's counts: compare without forming a product that wraps.
    if (floatsPerElement < 2 || floatCount % floatsPerElement != 0 || floatCount / floatsPerElement != elementCount) {
        return false;
    }
    FlatUvCandidate candidate;
    candidate.pairs.resize(elementCount);
    for (uint64_t k = 0; k < elementCount; ++k) {
        // A third float is skipped: with 3 floats per element, element 2 takes floats 6 and 7.
        candidate.pairs[k] = Imath::V2f(floats[k * floatsPerElement], floats[k * floatsPerElement + 1]);
    }
    candidate.description = "the " + std::to_string(elementCount) + " " + what + " with "
        + std::to_string(floatsPerElement) + " components";
    candidates.push_back(std::move(candidate));
    return true;
}

namespace {

    bool SamePairs(const std::vector<Imath::V2f>& a, const std::vector<Imath::V2f>& b)
    {
        // Compares bits, so 0 and -0 count as different and NaNs with equal bits as the same. The
        // empty test keeps null pointers away from memcmp.
        return a.size() == b.size()
            && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Imath::V2f)) == 0);
    }

} // namespace

void ExpandFlatFloatUVs(std::span<const float> floats, const std::string& name, std::vector<Imath::V2f>& target,
    std::span<const uint32_t> triangleIndices, bool needsFan, std::span<const uint32_t> faceCounts,
    uint64_t vertexCount, bool flipU, bool flipV, bool& used, ParamWarnings& warnings)
{
    used = false;
    if (floats.size() < 2) {
        return;
    }
    const uint64_t floatCount = floats.size();
    const uint64_t faceCorners = FaceCornerCount(faceCounts);
    std::vector<FlatUvCandidate> candidates;
    for (uint32_t width : { 3u, 2u }) {
        // A match has just been appended, so back() is the candidate to expand. Without the fan,
        // face corners already are triangle corners.
        if (TryFlatFloatLayout(floats.data(), floatCount, faceCorners, width, "face corners", candidates) && needsFan) {
            FanExpandCorners(faceCounts, candidates.back().pairs);
        }
    }
    for (uint32_t width : { 3u, 2u }) {
        if (TryFlatFloatLayout(floats.data(), floatCount, vertexCount, width, "vertices", candidates)) {
            // Each triangle corner takes the pair of its vertex. An index beyond the vertices
            // would empty this candidate.
            GatherByIndex(triangleIndices, candidates.back().pairs);
        }
    }
    for (uint32_t width : { 3u, 2u }) {
        if (TryFlatFloatLayout(floats.data(), floatCount, faceCounts.size(), width, "faces", candidates)) {
            ExpandFacesToCorners(faceCounts, candidates.back().pairs);
        }
    }
    // With every face a triangle, triangle corners are the face corners tried above.
    if (needsFan && candidates.empty()) {
        // Tried only when nothing else fits. A cube of six quads has 24 face corners and 36
        // triangle corners, so 72 floats are read as 24 x 3 and never as 36 x 2.
        TryFlatFloatLayout(floats.data(), floatCount, triangleIndices.size(), 2, "triangle corners", candidates);
    }

    if (candidates.empty()) {
        WriteWarningLine("[AlembicImporter] WARNING: flat-float UV '" + name + "' has unrecognized size ("
            + std::to_string(floatCount) + " floats); skipping");
        target.clear();
        return;
    }
    used = true;
    // Several layouts can fit one size: a tetrahedron has 4 vertices and 4 faces, so 8 floats
    // match both with 2 components. Since the candidates are compared after expansion, layouts
    // that give the same corners are no conflict, and comparing each with the first is enough.
    for (size_t i = 1; i < candidates.size(); ++i) {
        if (!SamePairs(candidates[i].pairs, candidates[0].pairs)) {
            std::vector<std::string> descriptions;
            for (const FlatUvCandidate& candidate : candidates) {
                descriptions.push_back(candidate.description);
            }
            warnings.push_back({ ParamLabel(name),
                "has " + std::to_string(floatCount) + " floats that match " + JoinNames(descriptions)
                    + ", which give different values" });
            target.clear();
            return;
        }
    }
    target = std::move(candidates[0].pairs);
    FlipUVs(target, flipU, flipV);
}

void ReadUVs(const CachedArrayReader<Alembic::Abc::IFloatArrayProperty>& flatValues, const std::string& name,
    const Alembic::Abc::ISampleSelector& selector, std::vector<Imath::V2f>& target,
    std::span<const uint32_t> triangleIndices, bool needsFan, std::span<const uint32_t> faceCounts,
    uint64_t vertexCount, bool flipU, bool flipV, bool& used, ParamWarnings& warnings)
{
    // Set before the early returns, which report an unused set and leave target as it was.
    used = false;
    if (!flatValues.valid()) {
        return;
    }
    const auto sample = flatValues.GetSample(selector);
    if (!sample || sample->size() < 2) {
        return;
    }
    // The span only borrows the sample's memory, so the local sample has to stay alive until the
    // call returns.
    ExpandFlatFloatUVs(std::span<const float>(sample->get(), sample->size()), name, target, triangleIndices, needsFan,
        faceCounts, vertexCount, flipU, flipV, used, warnings);
}

} // namespace AlembicImporter
