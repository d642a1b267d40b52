// Face set and string param materials.
#include "importer/mesh/ReadMaterials.h"

#include <unordered_map>

namespace AlembicImporter {

using namespace Alembic::Abc;

// Turns a mesh's face sets or its material string param into one material index per face. Both
// functions write into an array that the caller has already sized and filled with default indices.
// The face set reader overwrites entries as it goes, while the param reader checks scope and
// counts first and writes only once they fit.
void ReadFaceSetMaterials(const std::vector<CachedArrayReader<IInt32ArrayProperty>>& faceSets,
    const ISampleSelector& selector, std::vector<int32_t>& materialIndices)
{
    for (size_t set = 0; set < faceSets.size(); ++set) {
        const Int32ArraySamplePtr faces = faceSets[set].GetSample(selector);
        if (!faces) {
            continue;
        }
        for (size_t i = 0; i < faces->size(); ++i) {
            const int32_t face = (*faces)[i];
            // The sign is tested before the cast, which would turn -1 into a huge index.
            if (face >= 0 && static_cast<uint64_t>(face) < materialIndices.size()) {
                materialIndices[static_cast<size_t>(face)] = static_cast<int32_t>(set);
            }
        }
    }
}

bool ReadMaterialParam(const Alembic::AbcGeom::IStringGeomParam& param, const ISampleSelector& selector,
    std::vector<int32_t>& materialIndices, std::vector<std::string>& names, uint64_t faceCount)
{
    if (!param.valid() || param.getMetaData().get("geoScope") != "uni") {
        return false;
    }
    StringArraySamplePtr strings;
    param.getValueProperty().get(strings, selector);
    if (!strings || materialIndices.size() < faceCount) {
        return false;
    }
    if (param.isIndexed()) {
        UInt32ArraySamplePtr indices;
        param.getIndexProperty().get(indices, selector);
        // The indices, not the strings, must number one per face: 2 strings can serve 6 faces.
        if (!indices || indices->size() != faceCount) {
            return false;
        }
        names.assign(strings->get(), strings->get() + strings->size());
        for (size_t face = 0; face < faceCount; ++face) {
            const uint32_t index = (*indices)[face];
            materialIndices[face] = index < strings->size() ? static_cast<int32_t>(index) : 0;
        }
        return true;
    }
    if (strings->size() != faceCount) {
        return false;
    }
    std::unordered_map<std::string, int32_t> indexOfName;
    for (size_t face = 0; face < faceCount; ++face) {
        const std::string& name = (*strings)[face];
        // try_emplace leaves the index of a known name alone: with names empty at first, faces
        // wood, steel, wood get 0, 1, 0.
        const auto [entry, isNew] = indexOfName.try_emplace(name, static_cast<int32_t>(names.size()));
        if (isNew) {
            names.push_back(name);
        }
        materialIndices[face] = entry->second;
    }
    return true;
}

} // namespace AlembicImporter
