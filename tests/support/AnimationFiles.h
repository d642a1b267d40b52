// A reader for the baked animations of the shared data (.seq): one topology, optional
// texture coordinates, and the positions of every frame. Every count is checked against
// the file's size before anything is read.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Orvalo::TestSupport {

struct LoadedAnimation {
    uint32_t vertexCount = 0;
    float framesPerSecond = 0.0f;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<float> texcoords; // 2 per vertex, or empty
    std::vector<std::vector<float>> framePositions; // per frame, 3 per vertex
    std::string error; // empty when the file was read
};

// Layout, little-endian: "PAS1", u32 vertex count V, triangle count T, frame count F,
// flags (bit 1: texture coordinates follow the indices), f32 frames per second, T x 3 u32
// indices, V x 2 f32 texture coordinates when flagged, then F x V x 3 f32 positions.
inline LoadedAnimation LoadAnimation(const std::string& path)
{
    LoadedAnimation animation;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in.good()) {
        animation.error = "cannot read " + path;
        return animation;
    }
    uint64_t at = 0;
    const auto take = [&](void* out, uint64_t size) {
        if (size > bytes.size() - at)
            return false;
        std::memcpy(out, bytes.data() + at, size);
        at += size;
        return true;
    };
    char magic[4] = {};
    uint32_t header[4] = {};
    if (bytes.size() < 24 || !take(magic, 4) || std::memcmp(magic, "PAS1", 4) != 0 || !take(header, 16)
        || !take(&animation.framesPerSecond, 4)) {
        animation.error = "not an animation file: " + path;
        return animation;
    }
    const uint64_t vertexCount = header[0];
    const uint64_t triangleCount = header[1];
    const uint64_t frameCount = header[2];
    const bool hasTexcoords = (header[3] & 2u) != 0;
    // Each count is at most 2^32 - 1, so frameCount * vertexCount fits in 64 bits; the byte
    // counts are compared by division to stay clear of the product's overflow.
    const uint64_t left = bytes.size() - at;
    const uint64_t headBytes = triangleCount * 12 + (hasTexcoords ? vertexCount * 8 : 0);
    const uint64_t frameValues = frameCount * vertexCount;
    if (headBytes > left || (left - headBytes) % 12 != 0 || (left - headBytes) / 12 != frameValues) {
        animation.error = "sizes do not match the file: " + path;
        return animation;
    }
    animation.vertexCount = static_cast<uint32_t>(vertexCount);
    animation.triangles.resize(triangleCount);
    take(animation.triangles.data(), triangleCount * 12);
    for (const std::array<uint32_t, 3>& triangle : animation.triangles) {
        for (uint32_t v : triangle) {
            if (v >= vertexCount) {
                animation.error = "an index out of range in " + path;
                return animation;
            }
        }
    }
    if (hasTexcoords) {
        animation.texcoords.resize(vertexCount * 2);
        take(animation.texcoords.data(), vertexCount * 8);
    }
    animation.framePositions.assign(frameCount, std::vector<float>(vertexCount * 3));
    for (std::vector<float>& positions : animation.framePositions)
        take(positions.data(), vertexCount * 12);
    return animation;
}

} // namespace Orvalo::TestSupport
