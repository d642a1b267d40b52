// One unit of work for a compressor's workers: a frame to prepare and encode, whole or
// against its run's anchor.
#pragma once

#include "compression/engine/GeometrySequenceCompressor.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace Orvalo::QRV::Compression {

// Made by the thread that adds the frame; owned by heldAnchorJob or the queue, then by the
// worker that encodes it. Plain data.
struct FrameJob {
    // The frame's position among all added frames, from 0.
    uint32_t sequenceIndex = 0;
    int32_t frameNumber = 0;
    std::shared_ptr<GeometrySequenceCompressor::RawFrame> rawFrame;
    std::shared_ptr<GeometrySequenceCompressor::Run> run;
    // The run's first frame, encoded whole.
    bool isRunAnchor = false;
    // The run has more than one frame: every follower, and an anchor released because a
    // follower (or a frame repeating its mesh) arrived.
    bool inMultiFrameRun = false;
    // Followers only: bit t set when the attribute of type t holds exactly the anchor's values.
    uint64_t equalAttributeMask = 0;
    // Followers only, while the run's piece changes are in use: a copy of them.
    std::optional<PieceChangeMap> pieceChanges;
};

} // namespace Orvalo::QRV::Compression
