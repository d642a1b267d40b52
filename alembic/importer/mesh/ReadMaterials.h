// Material indices of a mesh's faces at one frame, from its face sets or from a string param.
#pragma once

#include "importer/params/CachedArrayReader.h"

#include "archive/GeomParam.h"

#include <cstdint>
#include <string>
#include <vector>

namespace AlembicImporter {

// Face set i gives index i to every face it lists that has an entry in materialIndices; a face
// in several sets ends with the last, a face in none keeps its index.
void ReadFaceSetMaterials(const std::vector<CachedArrayReader<Alembic::Abc::IInt32ArrayProperty>>& faceSets,
    const Alembic::Abc::ISampleSelector& selector, std::vector<int32_t>& materialIndices);

// A valid string param of uniform scope ("uni") with one entry per face (faceCount) names the
// materials: an indexed param gives its strings as the names and its indices (0 for an index
// past the strings), a plain one its distinct strings in order of first use. True when it set
// materials; false leaves materialIndices and names untouched.
bool ReadMaterialParam(const Alembic::AbcGeom::IStringGeomParam& param, const Alembic::Abc::ISampleSelector& selector,
    std::vector<int32_t>& materialIndices, std::vector<std::string>& names, uint64_t faceCount);

} // namespace AlembicImporter
