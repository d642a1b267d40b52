// How many worker threads a compressor starts: a budget of free physical memory against an
// estimate of one frame's working memory, never more than the hardware threads.
#pragma once

#include "compression/engine/GeometrySequenceCompressor.h"
#include "platform/MachineResources.h"

#include <cstdint>

namespace Orvalo::QRV::Compression {

// The size of the first frame with geometry, from which the budget is made.
struct FrameFootprint {
    uint64_t triangles = 0;
    // Values of the first attribute (POSITION) divided by its components.
    uint64_t vertices = 0;
    uint64_t attributes = 0;
    // 12 per triangle, plus every per-triangle, vertex-attribute and geometry-attribute
    // array in 4-byte values.
    uint64_t bytes = 0;

    static FrameFootprint Of(const GeometrySequenceCompressor::RawFrame& frame);
};

struct ThreadChoice {
    uint32_t threads = 1;
    // Estimated working memory of one thread, in bytes.
    uint64_t perThreadEstimate = 0;
    // The free physical memory the choice was made from, in bytes (0: unknown).
    uint64_t availableMemory = 0;
};

// requested 0 lets memory decide; frameCount is the expected number of frames; multiplier
// counts how many times a frame's input one thread holds. All arithmetic is unsigned 64-bit
// with divisions rounding down; products that would not fit saturate.
ThreadChoice ChooseThreadCount(const FrameFootprint& footprint, uint64_t frameCount, uint32_t requested,
    uint64_t multiplier, const Platform::MachineResources& machine);

// Jobs queued or in encoding at most: two per worker, and never fewer than two.
uint32_t QueueCapacity(uint32_t workers);

// Frame-source frames loaded ahead at most: half the workers, and never fewer than one.
uint32_t ReadAhead(uint32_t workers);

} // namespace Orvalo::QRV::Compression
