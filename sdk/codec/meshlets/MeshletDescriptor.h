// Meshlet bounds and the packed three-word meshlet descriptor: a bounding
// sphere quantised inside the mesh's position box, the triangle and vertex
// counts, and a cone bounding the directions of the face normals.
//
// The descriptor words are stored in files unchanged, so their layout and
// every rounding step are part of the file format.
#pragma once

#include "codec/values/Quantization.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV {

// Word layout (bit 0 is the least significant bit):
//   word 0: centre x (bits 0-10), centre y (11-21), centre z (22-31, one bit fewer)
//   word 1: radius (0-13), triangle count (14-22), vertex count (23-31)
//   word 2: cone axis x, y, z as signed bytes (0-7, 8-15, 16-23), cone cutoff (24-31)
inline constexpr uint32_t kMeshletDescriptorWords = 3;
inline constexpr uint32_t kDescriptorCentreLevelsXY = 2047;
inline constexpr uint32_t kDescriptorCentreLevelsZ = 1023;
inline constexpr uint32_t kDescriptorRadiusLevels = 16383;
inline constexpr uint32_t kDescriptorMaxCutoff = 127;

inline uint32_t MeshletDescriptorTriangleCount(const uint32_t* words) { return (words[1] >> 14) & 0x1FFu; }

inline uint32_t MeshletDescriptorVertexCount(const uint32_t* words) { return words[1] >> 23; }

// Quantised positions: the u32 values of up to three position components;
// a null axis counts as 0. Values are read as signed 32-bit integers.
struct QuantizedPositions {
    const uint32_t* axis[3] = { nullptr, nullptr, nullptr };
};

// Unit normal of every triangle of non-zero area, in triangle order. Corner
// ids (3 per triangle) must be below vertexCount; an axis is dequantised with
// componentStats[k] and counts as 0 when its pointer is null or it has no
// statistics.
std::vector<std::array<float, 3>> ComputeFaceNormals(const QuantizedPositions& positions,
    std::span<const ComponentStats> componentStats, std::span<const uint32_t> triangles, uint32_t vertexCount);
// The same into `normals`, with `points` as scratch (both keep their storage).
void ComputeFaceNormals(const QuantizedPositions& positions, std::span<const ComponentStats> componentStats,
    std::span<const uint32_t> triangles, uint32_t vertexCount, std::vector<std::array<float, 3>>& points,
    std::vector<std::array<float, 3>>& normals);

// Centroid sphere (centre x, y, z, radius): contains every point, not minimal.
std::array<float, 4> ComputeBoundingSphere(std::span<const std::array<float, 3>> points);

// Min x, y, z, max x, y, z of the quantised values over all triangle corners;
// empty (min at the largest finite float, max at its negative) without triangles.
std::array<float, 6> ComputeMeshletBox(const QuantizedPositions& positions, std::span<const uint32_t> triangles);

// The box descriptors are quantised in: per axis the component's minimum and
// extent, axes from positionComponentCount on at 0.
struct PositionQuantizationBox {
    std::array<float, 3> min = { 0.0f, 0.0f, 0.0f };
    std::array<float, 3> extent = { 0.0f, 0.0f, 0.0f };
    float diagonal = 0.0f;

    PositionQuantizationBox() = default;
    PositionQuantizationBox(std::span<const ComponentStats> componentStats, uint32_t positionComponentCount);
};

// A meshlet's quantised box (ComputeMeshletBox) in position units: each value
// truncated to int32 and dequantised with its axis' statistics; axes from
// positionComponentCount on are 0.
std::array<float, 6> MeshletBoxInPositionUnits(std::span<const ComponentStats> componentStats,
    const std::array<float, 6>& quantizedBox, uint32_t positionComponentCount);

// Appends one meshlet's three descriptor words. boxMin/boxMax are the
// meshlet's box in position units; normalSphere bounds its unit face normals.
// The counts must be 1 to 256 (the encoder refuses larger meshlets first).
void PackMeshletDescriptor(std::span<const ComponentStats> componentStats, std::vector<uint32_t>& descriptors,
    const std::array<float, 3>& boxMin, const std::array<float, 3>& boxMax, const std::array<float, 4>& normalSphere,
    uint32_t triangleCount, uint32_t vertexCount, uint32_t positionComponentCount);

} // namespace Orvalo::QRV
