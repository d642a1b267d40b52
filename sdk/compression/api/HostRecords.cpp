// Copies of the host's configuration records, bool fields read as bytes.
#include "compression/api/HostRecords.h"

#include <cstddef>
#include <cstring>

namespace Orvalo::QRV::Compression {
namespace {

    bool ByteFlag(const unsigned char* record, size_t offset) { return record[offset] != 0; }

} // namespace

CompressionSettings CopyHostSettings(const CompressionSettings& host)
{
    // Only the bytes of the host's record are read; its bool members never are.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&host);
    CompressionSettings copy;
    std::memcpy(&copy, bytes, sizeof(copy));
    copy.optimizeMesh = ByteFlag(bytes, offsetof(CompressionSettings, optimizeMesh));
    copy.predictFromPreviousVertex = ByteFlag(bytes, offsetof(CompressionSettings, predictFromPreviousVertex));
    copy.recomputeNormals = ByteFlag(bytes, offsetof(CompressionSettings, recomputeNormals));
    copy.forceOneSmoothingGroupPerObject
        = ByteFlag(bytes, offsetof(CompressionSettings, forceOneSmoothingGroupPerObject));
    copy.flipU = ByteFlag(bytes, offsetof(CompressionSettings, flipU));
    copy.flipV = ByteFlag(bytes, offsetof(CompressionSettings, flipV));
    copy.removeDuplicateTriangles = ByteFlag(bytes, offsetof(CompressionSettings, removeDuplicateTriangles));
    copy.bakeTangents = ByteFlag(bytes, offsetof(CompressionSettings, bakeTangents));
    copy.trimEmptyFrames = ByteFlag(bytes, offsetof(CompressionSettings, trimEmptyFrames));
    copy.partialMeshletDedup = ByteFlag(bytes, offsetof(CompressionSettings, partialMeshletDedup));
    copy.bakeGeometryTransforms = ByteFlag(bytes, offsetof(CompressionSettings, bakeGeometryTransforms));
    return copy;
}

CompressorOptions CopyHostOptions(const SequenceCompressorOptions& host)
{
    CompressorOptions options;
    options.threadCount = host.threadCount;
    options.expectedFrameCount = host.expectedFrameCount;
    options.playbackInfo = host.playbackInfo;
    if (host.logCallback != nullptr) {
        // LogThunk: two pointers, small enough to live inside the std::function.
        options.log = [callback = host.logCallback, userData = host.logUserData](LogSeverity severity,
                          const std::string& text) { callback(severity, text.c_str(), userData); };
    }
    return options;
}

} // namespace Orvalo::QRV::Compression
