// Deciding whether a frame continues the current run, and making the weld the run shares.
#include "compression/runs/RunContinuation.h"

#include "compression/engine/Run.h"
#include "compression/intake/FrameLabel.h"
#include "compression/preparation/FrameVertexWeld.h"

#include <algorithm>
#include <cstring>

namespace Orvalo::QRV::Compression {

// Decides whether a new frame may join the current run by testing it against the run's anchor
// frame. ContinuesRun first rejects a frame whose topology differs, then checks that vertices the
// anchor's weld merges are still equal in the new frame. The weld is made on first need and kept
// in the run, so later frames are tested against the same one.
bool SameTopology(const RawFrame& anchor, const RawFrame& frame)
{
    if (anchor.triangles.size() != frame.triangles.size())
        return false;
    if (VertexCount(anchor) != VertexCount(frame))
        return false;
    if (anchor.attributes.size() != frame.attributes.size())
        return false;
    for (size_t i = 0; i < frame.attributes.size(); ++i) {
        if (anchor.attributes[i].type != frame.attributes[i].type
            || anchor.attributes[i].components != frame.attributes[i].components)
            return false;
    }
    // The indices are compared as raw bytes; the empty test keeps memcmp from being handed the
    // null pointers an empty vector may return.
    if (!frame.triangles.empty()
        && std::memcmp(anchor.triangles.data(), frame.triangles.data(), frame.triangles.size() * sizeof(Triangle)) != 0)
        return false;
    return anchor.triangleParts == frame.triangleParts && anchor.partAttributeMasks == frame.partAttributeMasks
        && anchor.sourceVertexIds == frame.sourceVertexIds && anchor.pieceIds == frame.pieceIds;
}

bool MatchesAnchorWeld(const RawFrame& frame, const VertexRemap& remap)
{
    const uint64_t vertexCount = VertexCount(frame);
    if (vertexCount != remap.vertexCount)
        return false;
    // Per new index, the first frame vertex that maps to it.
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    // With a remap of {0, 1, 0, 2}, vertices 0, 1 and 3 become representatives and only vertex 2
    // is compared, against vertex 0.
    std::vector<uint32_t> representative(remap.uniqueCount, kNone);
    const uint64_t mapped = std::min<uint64_t>(vertexCount, remap.remap.size());
    for (uint64_t i = 0; i < mapped; ++i) {
        const uint32_t index = remap.remap[i];
        if (index == kNone || index >= representative.size())
            continue;
        if (representative[index] == kNone) {
            representative[index] = static_cast<uint32_t>(i);
            continue;
        }
        const uint64_t first = representative[index];
        for (size_t a = 0; a < frame.attributes.size(); ++a) {
            const uint64_t components = frame.attributes[a].components;
            const std::vector<float>& data = frame.attributeData[a];
            // Since first is below i, this one bound covers both reads.
            if (data.size() < (i + 1) * components)
                continue;
            // Bitwise, so 0.0 and -0.0 count as different while identical NaN patterns count as
            // equal.
            if (std::memcmp(data.data() + first * components, data.data() + i * components, components * sizeof(float))
                != 0)
                return false;
        }
    }
    return true;
}

bool GeometrySequenceCompressor::ContinuesRun(int32_t frameNumber, const RawFrame& frame)
{
    if (!currentAnchorFrame || !currentRun)
        return false;
    if (!SameTopology(*currentAnchorFrame, frame))
        return false;
    // Tested last, so that no weld is made for a run until a frame of the same topology arrives.
    if (MatchesAnchorWeld(frame, RunVertexRemap()))
        return true;
    Log(LogSeverity::Info,
        FrameLabel(frameNumber) + "vertices that are welded in frame " + std::to_string(currentRun->anchorFrameNumber)
            + ", its run anchor, differ here; the frame starts a new run.");
    return false;
}

const VertexRemap& GeometrySequenceCompressor::RunVertexRemap()
{
    VertexRemap& remap = currentRun->vertexRemap;
    // Needs both currentRun and currentAnchorFrame set. The weld comes from the anchor's values
    // alone, never from the frame under test.
    if (!remap.valid) {
        const RawFrame& anchor = *currentAnchorFrame;
        remap = GenerateVertexRemap(anchor, anchor.sourceVertexIds.empty() ? nullptr : &anchor.sourceVertexIds);
    }
    return remap;
}

} // namespace Orvalo::QRV::Compression
