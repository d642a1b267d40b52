// Socket transforms of a frame.
#include "importer/frames/SocketTransforms.h"

#include "importer/frames/FrameDescription.h"
#include "importer/params/WarningLines.h"
#include "importer/scene/WorldTransform.h"

namespace AlembicImporter {

// Evaluates each socket's chain at the sample selected by the frame index and stores the result at
// the socket's own index, so the order matches socketChains. A bad transform costs a warning, not
// the frame.
std::vector<FloatMatrix> SocketTransforms(const SceneInfo& scene, uint32_t frameIndex)
{
    const ImporterState& state = *scene.state;
    const Alembic::Abc::ISampleSelector selector { static_cast<Alembic::Abc::index_t>(frameIndex) };
    std::vector<FloatMatrix> transforms(state.socketChains.size());
    for (size_t socket = 0; socket < state.socketChains.size(); ++socket) {
        if (!ToFloatMatrix(WorldTransform(state.socketChains[socket], selector), transforms[socket].data())) {
            WriteWarningLine("Warning: " + FrameDescription(scene, frameIndex) + ": socket "
                + state.socketXforms[socket].getFullName()
                + " has a non-finite transform, it is stored as the identity");
            // The whole matrix is replaced, so nothing a failed conversion wrote into it remains.
            transforms[socket] = kIdentityMatrix;
        }
    }
    return transforms;
}

} // namespace AlembicImporter
