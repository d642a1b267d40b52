// Vertex remap over any number of attribute streams: vertices whose bytes are
// equal in every stream share one new index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Orvalo::QRV {

// One attribute stream of a vertex array: `size` bytes of every vertex take
// part in the comparison, vertex v starts at data + v × stride. Same layout as
// meshoptimizer's meshopt_Stream, so the two can be swapped.
struct VertexStream {
    const void* data;
    size_t size;
    size_t stride;
};

// What the remap holds for a vertex that no index reaches.
inline constexpr uint32_t kUnreachedVertex = 0xFFFFFFFF;

// The largest vertex count a remap can number: new indices must stay below
// kUnreachedVertex.
inline constexpr uint64_t kMaxRemapVertices = 0xFFFFFFFF;

// Fills remap (one entry per vertex, remap.size() is the vertex count) and
// returns the number of distinct vertices. Two vertices are equal when all
// their stream bytes are (0.0 and -0.0 differ, equal NaN patterns merge); new
// indices follow the order in which `indices` first reaches each vertex, and
// vertices that no index reaches map to kUnreachedVertex. This is the result
// of meshopt_generateVertexRemapMulti for the same indexed input, without its
// limit of 16 streams. Every stream must hold remap.size() vertices.
//
// Refuses (std::nullopt, remap then unspecified) an index not below the vertex
// count, a vertex count above kMaxRemapVertices, a stream whose size exceeds
// its stride, and a stream without data while there are vertices to read.
std::optional<size_t> GenerateVertexStreamRemap(
    std::span<uint32_t> remap, std::span<const uint32_t> indices, std::span<const VertexStream> streams);

} // namespace Orvalo::QRV
