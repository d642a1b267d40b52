// Texture coordinates at one frame, one (u, v) pair per triangle corner: from a V2f geometry
// param with its scope and indices, or from a flat float array whose layout is told by its size.
#pragma once

#include "importer/params/CachedArrayReader.h"
#include "importer/params/GeomParamReader.h"
#include "importer/params/ParamWarning.h"

#include "archive/GeomParam.h"

#include <Imath/ImathVec.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace AlembicImporter {

// Toggles the sign of u and/or v (so 0 becomes -0); no mirroring about 0.5.
void FlipUVs(std::vector<Imath::V2f>& pairs, bool flipU, bool flipV);

// Reads a V2f param into `target` (expected empty). False: a hard error in errorText (an
// index out of range, a count that fits neither the scope nor any reading). An empty index
// sample leaves the pairs as read, padded with (0, 0) or cut to the triangle corner count.
bool ReadUVParam(const GeomParamReader<Alembic::AbcGeom::IV2fGeomParam>& reader,
    const Alembic::Abc::ISampleSelector& selector, std::vector<Imath::V2f>& target,
    std::span<const uint32_t> triangleIndices, bool needsFan, std::span<const uint32_t> faceCounts,
    uint64_t vertexCount, bool flipU, bool flipV, ParamWarnings& warnings, std::string& errorText);

// One layout a flat float array fits, already expanded to triangle corners.
struct FlatUvCandidate {
    std::vector<Imath::V2f> pairs;
    std::string description; // "the 24 face corners with 2 components"
};

// When floatCount is elementCount x floatsPerElement (2 or more), appends the candidate made of the first
// two floats of every element and returns true.
bool TryFlatFloatLayout(const float* floats, uint64_t floatCount, uint64_t elementCount, uint32_t floatsPerElement,
    const char* what, std::vector<FlatUvCandidate>& candidates);

// Reads a flat float set ("uv1", "uv2") into `target`. `used` tells whether the set takes one
// of the two extra texture coordinate slots: false for a reader that is not valid, fewer than
// two floats, or a size that fits no layout (warned on standard error); true otherwise, also
// when an ambiguous size left the set without values (a warning pair).
void ReadUVs(const CachedArrayReader<Alembic::Abc::IFloatArrayProperty>& flatValues, const std::string& name,
    const Alembic::Abc::ISampleSelector& selector, std::vector<Imath::V2f>& target,
    std::span<const uint32_t> triangleIndices, bool needsFan, std::span<const uint32_t> faceCounts,
    uint64_t vertexCount, bool flipU, bool flipV, bool& used, ParamWarnings& warnings);

// ReadUVs once its sample is read: the layouts tried in order (face corners, vertices, faces
// with 3 then 2 floats, then triangle corners with 2 when faces need the fan), and the choice.
void ExpandFlatFloatUVs(std::span<const float> floats, const std::string& name, std::vector<Imath::V2f>& target,
    std::span<const uint32_t> triangleIndices, bool needsFan, std::span<const uint32_t> faceCounts,
    uint64_t vertexCount, bool flipU, bool flipV, bool& used, ParamWarnings& warnings);

} // namespace AlembicImporter
