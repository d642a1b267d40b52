// The meshlet decoder's working memory: one per thread, sized once for the
// largest meshlet a header can describe, so decoding never allocates after a
// thread's first meshlet and no stream content can make it index outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV {

struct MeshletDecodeScratch {
    // Header symbols are 12-bit: fewer than this many triangles, vertices,
    // new-vertex bits and strip references.
    static constexpr size_t kMaxCount = 4096;
    // Slots of a strip walk: three per triangle at most.
    static constexpr size_t kMaxSlots = 3 * kMaxCount;
    // Components whose values are decoded side by side.
    static constexpr size_t kMaxLanes = 3;

    // The topology symbols after a meshlet's header: up to 2 * 512 strip
    // bytes, 512 new-vertex bytes and 4095 reference deltas.
    std::vector<uint32_t> topologySymbols = std::vector<uint32_t>(3 * (kMaxCount / 8) + kMaxCount);
    // Flip and restart bits, one per triangle after the first.
    std::vector<uint32_t> flipBits = std::vector<uint32_t>(kMaxCount / 32 + 1);
    std::vector<uint32_t> restartBits = std::vector<uint32_t>(kMaxCount / 32 + 1);
    // New-vertex bits, one per slot after the first three. Sized for every
    // slot a damaged walk can reach, which reads what stands here and fails.
    std::vector<uint32_t> newVertexBits = std::vector<uint32_t>(kMaxSlots / 32 + 1);
    // Strip references; a damaged walk may look up any slot number.
    std::vector<uint32_t> stripRefs = std::vector<uint32_t>(kMaxSlots);
    // Where triangles go when the caller wants none: 3 local vertex ids each.
    std::vector<uint32_t> triangles = std::vector<uint32_t>(kMaxCount * 3);
    // Per vertex the prediction references p | q << 16 | r << 32; a damaged
    // walk may count a new vertex in every slot.
    std::vector<uint64_t> predictionRefs = std::vector<uint64_t>(kMaxSlots + 1);
    // Per vertex the values of up to four lanes, kValueStride apart, for V
    // vertices and the slack that run codes write past them: up to three
    // vertices past a code that ends at V - 1, and one more code read when
    // its lane's values ended one code before.
    static constexpr size_t kValueStride = 4;
    std::vector<uint32_t> values = std::vector<uint32_t>((kMaxCount + 8) * kValueStride);
    // Decoded integers, laid out as the values, for V + 1 vertices: vertex V
    // is the constant 0 a prediction may name.
    std::vector<uint32_t> decoded = std::vector<uint32_t>((kMaxCount + 1) * kValueStride);
};

// This thread's scratch. Nothing that holds it may start a parallel loop: a
// thread waiting in one could run another task that takes the same scratch.
MeshletDecodeScratch& ThreadDecodeScratch();

} // namespace Orvalo::QRV
