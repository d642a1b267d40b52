// Scene material names.
#include "importer/scene/MaterialNames.h"

#include <algorithm>
#include <mutex>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // The scene index of every name, appending names not seen before. The caller holds the
    // material mutex.
    void Intern(ImporterState& state, const std::string& name, uint32_t* index = nullptr)
    {
        const auto [entry, added]
            = state.materialIndex.try_emplace(name, static_cast<uint32_t>(state.materialNames.size()));
        if (added) {
            state.materialNames.push_back(name);
        }
        if (index != nullptr) {
            *index = entry->second;
        }
    }

    // The strings a uniform material param holds over the frames, in the order frame reading
    // would meet them.
    void InternParamNames(ImporterState& state, const IStringGeomParam& param, uint32_t frameCount)
    {
        if (!param.valid() || param.getMetaData().get("geoScope") != "uni") {
            return;
        }
        const IStringArrayProperty& values = param.getValueProperty();
        // Samples after the last stored change repeat it: a constant param has one to read,
        // whatever the frame count or the sample count its header declares.
        const uint64_t samples
            = std::min<uint64_t>({ values.getNumSamples(), frameCount, uint64_t { values.getLastChangedIndex() } + 1 });
        for (uint64_t s = 0; s < samples; ++s) {
            StringArraySamplePtr strings;
            values.get(strings, ISampleSelector(static_cast<index_t>(s)));
            if (!strings) {
                continue;
            }
            for (size_t i = 0; i < strings->size(); ++i) {
                Intern(state, (*strings)[i]);
            }
        }
    }

} // namespace

void RegisterSceneMaterialNames(ImporterState& state, uint32_t frameCount)
{
    std::lock_guard<std::mutex> lock(state.materialMutex);
    for (const MeshReader& reader : state.meshReaders) {
        if (!reader.faceSets.empty()) {
            for (const std::string& name : reader.faceSetNames) {
                Intern(state, name);
            }
        } else {
            InternParamNames(state, reader.materialParam, frameCount);
        }
    }
}

void MapToSceneMaterials(
    ImporterState& state, const std::vector<std::string>& names, std::vector<int32_t>& materialIndices)
{
    if (names.empty()) {
        return;
    }
    std::vector<uint32_t> sceneIndex(names.size());
    {
        std::lock_guard<std::mutex> lock(state.materialMutex);
        for (size_t i = 0; i < names.size(); ++i) {
            Intern(state, names[i], &sceneIndex[i]);
        }
    }
    for (int32_t& index : materialIndices) {
        if (index >= 0 && static_cast<uint64_t>(index) < names.size()) {
            index = static_cast<int32_t>(sceneIndex[static_cast<size_t>(index)]);
        }
    }
}

} // namespace AlembicImporter
