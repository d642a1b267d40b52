// Playback info and first frame number of a scene.
#include "importer/scene/ScenePlayback.h"

#include "codec/values/NumberText.h"

#include <cmath>

namespace AlembicImporter {

using Orvalo::QRV::ResultCode;

namespace {

    // The text of an SDK error, which is released here; empty when there is none.
    std::string TakeMessage(Orvalo::QRV::Error* error)
    {
        if (error == nullptr) {
            return std::string();
        }
        std::string text = error->GetMessage();
        error->Release();
        return text;
    }

} // namespace

ResultCode DeriveScenePlayback(
    const TimeSampledSource& reference, uint32_t frameCount, ScenePlayback& playback, std::string& errorText)
{
    if (!reference.timeSampling) {
        return ResultCode::Success;
    }
    const Alembic::AbcCoreAbstract::TimeSampling& sampling = *reference.timeSampling;
    const Alembic::AbcCoreAbstract::TimeSamplingType& type = sampling.getTimeSamplingType();
    const double timePerCycle = type.getTimePerCycle();
    if (type.isAcyclic() || !(timePerCycle > 0.0)) {
        return ResultCode::Success;
    }

    Orvalo::QRV::Error* error = nullptr;
    const ResultCode code
        = Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(timePerCycle, &playback.playbackInfo, &error);
    if ((static_cast<uint32_t>(code) & 0x80000000u) != 0) {
        // Taken before the text is composed, so that the error is released on every path.
        const std::string sdkText = TakeMessage(error);
        errorText = "Alembic: the time sampling of " + reference.name + " is not supported: " + sdkText;
        return code;
    }
    TakeMessage(error);

    const double firstTime = sampling.getSampleTime(0);
    // std::round rounds halves away from zero. A NaN fails both tests.
    const double start = std::round(firstTime / timePerCycle);
    if (start >= -2147483648.0 && double(frameCount) - 1.0 + start <= 2147483647.0) {
        playback.secondsPerFrame = static_cast<float>(timePerCycle);
        playback.startFrame = static_cast<int32_t>(start);
        return ResultCode::Success;
    }
    errorText = "Alembic: the time sampling of " + reference.name + " starts at " + Orvalo::QRV::FormatFixed6(firstTime)
        + " seconds, its frame numbers do not fit in 32 bits.";
    return ResultCode::Unsupported;
}

} // namespace AlembicImporter
