// Transforms of a frame that repeats an earlier frame's mesh.
#include "importer/frames/RepeatEarlierFrame.h"

#include "importer/scene/WorldTransform.h"

namespace AlembicImporter {

// Walks the meshes once, pairing each earlier status with the mesh of the same index, and writes
// the world transform of each read mesh into its geometry's slot. It stops at the first mesh that
// rules out a repeat, so after false the transforms may be partly filled.
bool RepeatEarlierFrame(const SceneInfo& scene, uint32_t frameIndex, std::span<const uint8_t> earlierStatuses,
    std::vector<FloatMatrix>& transforms)
{
    const ImporterState& state = *scene.state;
    if (earlierStatuses.size() != state.meshes.size() || state.settings.bakeGeometryTransforms) {
        return false;
    }
    // A geometry with only hidden meshes keeps this identity.
    transforms.assign(state.parts.GeometryNameCount(), kIdentityMatrix);
    const Alembic::Abc::ISampleSelector selector { static_cast<Alembic::Abc::index_t>(frameIndex) };
    for (size_t m = 0; m < state.meshes.size(); ++m) {
        if (earlierStatuses[m] == kMeshHidden) {
            continue;
        }
        const uint32_t geometry = state.meshGeometryIndex[m];
        if (earlierStatuses[m] != kMeshRead || geometry >= transforms.size()) {
            return false;
        }
        if (!ToFloatMatrix(WorldTransform(state.meshParentChains[m], selector), transforms[geometry].data())) {
            return false;
        }
    }
    return true;
}

} // namespace AlembicImporter
