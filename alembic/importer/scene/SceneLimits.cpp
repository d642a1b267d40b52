// The checks of the scene limits.
#include "importer/scene/SceneLimits.h"

namespace AlembicImporter {

using Orvalo::QRV::ResultCode;

// On failure the frame count is left untouched and only the error text is set.
ResultCode FrameCountOfReference(const TimeSampledSource& reference, uint32_t& frameCount, std::string& errorText)
{
    // Exactly 4194304 samples still pass.
    if (reference.sampleCount > kMaxFrameCount) {
        errorText = "Alembic: " + reference.name + " has " + std::to_string(reference.sampleCount)
            + " samples, more than the " + std::to_string(kMaxFrameCount) + " frames a sequence may have.";
        return ResultCode::IOError;
    }
    // Zero samples or one give a single frame, so success never yields a count of 0. The limit
    // above makes the narrowing to 32 bits lossless.
    frameCount = reference.sampleCount >= 2 ? static_cast<uint32_t>(reference.sampleCount) : 1;
    return ResultCode::Success;
}

// Rounding down in the division does not shift the limit: at 4194304 frames the quotient is 256,
// so 256 meshes fit exactly and 257 fail. A frame count of zero needs no table and passes.
ResultCode CheckVisibilityTableSize(uint64_t meshCount, uint32_t frameCount, std::string& errorText)
{
    // Divided rather than multiplied: the mesh count is not bounded here.
    if (frameCount != 0 && meshCount > kMaxVisibilityTableBytes / frameCount) {
        errorText = "Alembic: the visibility of " + std::to_string(meshCount) + " meshes over "
            + std::to_string(frameCount) + " frames needs more than the " + std::to_string(kMaxVisibilityTableBytes)
            + " bytes a scene may use for it.";
        return ResultCode::IOError;
    }
    return ResultCode::Success;
}

} // namespace AlembicImporter
