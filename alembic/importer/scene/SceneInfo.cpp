// The scene's accessors that take a lock.
#include "importer/scene/SceneInfo.h"

namespace AlembicImporter {

std::vector<std::string> SceneInfo::CopyMaterialNames() const
{
    std::lock_guard<std::mutex> lock(state->materialMutex);
    return state->materialNames;
}

} // namespace AlembicImporter
