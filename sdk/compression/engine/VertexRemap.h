// A weld's vertex remap, made from one frame and shared by the frames of its run.
#pragma once

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

struct VertexRemap {
    // Per vertex of the frame it was made from: the new index, 0xFFFFFFFF when no triangle
    // uses the vertex.
    std::vector<uint32_t> remap;
    uint64_t vertexCount = 0;
    // Distinct vertices: the new vertex count.
    uint64_t uniqueCount = 0;
    // False when made from a frame without triangles or attributes.
    bool valid = false;
};

} // namespace Orvalo::QRV::Compression
