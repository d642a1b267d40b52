// The check of a new compressor's settings and playback info.
#include "compression/engine/GeometrySequenceCompressor.h"

#include "codec/values/AttributeVocabulary.h"
#include "compression/intake/GeometryTransforms.h"

namespace Orvalo::QRV::Compression {

ResultCode GeometrySequenceCompressor::ValidateSettings(std::string& message)
{
    const PlaybackInfo& playback = options.playbackInfo;
    if (playback.framerateNumerator == 0 || playback.framerateDenominator == 0
        || playback.sequenceIndexIncrement == 0) {
        message = "Playback info framerate numerator, denominator and sequence index increment must be non-zero.";
        return ResultCode::InvalidArguments;
    }
    if (const ResultCode code = ValidateQualities(settings, message); code != ResultCode::Success)
        return code;
    if (const ResultCode code = ValidateMeshletSizes(settings, message); code != ResultCode::Success)
        return code;
    // Every geometry and socket transform of the file is composed with it: it is held to the
    // rule of the host's own transforms.
    switch (FindTransformFault(TransformView(settings.sequenceTransform))) {
    case TransformFault::NonFinite:
        message = "The sequence transform is not finite.";
        return ResultCode::InvalidArguments;
    case TransformFault::Projective:
        message = "The sequence transform is projective; its last column must be 0, 0, 0, 1.";
        return ResultCode::InvalidArguments;
    case TransformFault::None:
        break;
    }
    // Velocities and normals are derived from the archive's own data only by the Alembic
    // importer; a host passes them as attributes.
    if (settings.velocityMode == ORVALO_QRV_GENERATE_VELOCITIES) {
        message = "Velocity generation is only available for Alembic compression; pass velocities as a VELOCITY "
                  "attribute.";
        return ResultCode::Unsupported;
    }
    if (settings.recomputeNormals) {
        message = "Normal recomputation is only available for Alembic compression; pass normals as a NORMAL "
                  "attribute.";
        return ResultCode::Unsupported;
    }
    if (settings.forceOneSmoothingGroupPerObject)
        Log(LogSeverity::Info, "forceOneSmoothingGroupPerObject only applies to Alembic compression and is ignored");
    if (settings.flipU || settings.flipV)
        Log(LogSeverity::Info, "flipU and flipV only apply to Alembic compression and are ignored");
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
