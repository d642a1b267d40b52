// Trimming the empty frames at the ends of an in-memory sequence, by the rule the file
// writer uses for a streamed one.
#include "compression/runs/FrameTrimming.h"

#include "file/writing/SequenceFileWriter.h"

#include <algorithm>

namespace Orvalo::QRV::Compression {

bool IsTrimmableFrame(const std::vector<EncodedFrame>& frames, uint64_t index)
{
    return FrameHasNoMesh(frames[index]) && frames[index].socketTransforms.empty();
}

uint32_t TrimEmptyFrames(std::vector<EncodedFrame>& frames, std::vector<int32_t>& meshSourceIndices)
{
    const uint64_t count = frames.size();
    const auto [first, end]
        = OrvaloQRVFile::FindNonEmptyRange(count, [&frames](uint64_t i) { return IsTrimmableFrame(frames, i); });

    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(end), frames.end());
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
    if (meshSourceIndices.size() > end)
        meshSourceIndices.resize(end);
    meshSourceIndices.erase(meshSourceIndices.begin(),
        meshSourceIndices.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(first, meshSourceIndices.size())));
    for (size_t i = 0; i < meshSourceIndices.size(); ++i) {
        const int64_t source = int64_t(meshSourceIndices[i]) - int64_t(first);
        // A dropped frame is no index a host could look up.
        const bool named = source >= 0 && source < int64_t(frames.size());
        meshSourceIndices[i] = named ? static_cast<int32_t>(source) : static_cast<int32_t>(i);
    }
    return static_cast<uint32_t>(count - frames.size());
}

} // namespace Orvalo::QRV::Compression
