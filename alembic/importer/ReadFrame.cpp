// Seam: reading the meshes of a frame is not built yet. Until it is, a frame is reset as frame
// reading resets it (identity transforms, no geometry values) and every mesh is marked hidden
// or not read: the frame comes out without geometry.
#include "importer/ReadFrame.h"

#include <algorithm>

namespace AlembicImporter {

Orvalo::QRV::ResultCode ReadFrame(const SceneInfo& scene, uint32_t frameIndex, ImportedFrame& frame, std::string&)
{
    const ImporterState& state = *scene.state;
    frame.indices.clear();
    frame.partIds.clear();
    frame.partAttributeMasks.clear();
    frame.geometryValueMasks.clear();
    frame.geometryValues.clear();
    frame.vertexAttributes.clear();
    frame.sourceVertexIds.clear();
    frame.readTransforms.assign(state.parts.GeometryNameCount(), kIdentityMatrix);
    frame.meshStatuses.assign(state.meshes.size(), kMeshNotRead);
    if (state.anyHidden && state.visibilityStride != 0) {
        const uint64_t column = std::min<uint64_t>(frameIndex, state.visibilityStride - 1);
        for (size_t m = 0; m < state.meshes.size(); ++m) {
            if (state.visibility[m * uint64_t { state.visibilityStride } + column] == 0) {
                frame.meshStatuses[m] = kMeshHidden;
            }
        }
    }
    return Orvalo::QRV::ResultCode::Success;
}

} // namespace AlembicImporter
