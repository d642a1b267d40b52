// Parallel vertex welder: merges the vertices of an indexed mesh that are bitwise
// equal in every attribute their geometry compares, numbered by first use.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Decompression {

struct WeldRemap {
    // The welded vertex of every index position.
    std::vector<uint32_t> indices;
    // Per welded vertex, in welded order, the input vertex it was made from:
    // the vertex of its group that the index list uses first.
    std::vector<uint32_t> sourceVertices;
};

// Welds the vertices the index list uses and renumbers the index list.
// - indices: vertex indices, each below vertexGeometries.size().
// - attributes: attribute j's values begin at its dataBegin, `components`
//   32-bit values per vertex, vertex after vertex; int32 attributes are passed
//   there too and compared by the same bit patterns. Only the first 64 take part.
// - vertexGeometries: one geometry index per vertex; its length is the vertex count.
// - weldMasks: one mask per geometry index; bit j selects attribute j.
// Two vertices merge when their geometry indices are equal and every component
// of every attribute in that geometry's mask has the same 32-bit pattern
// (+0.0 and -0.0 differ, equal NaN patterns match). Vertices the index list
// never uses are dropped; welded vertices are numbered in order of first use.
// The result does not depend on the thread count. Safe to call from several
// threads at once and from inside a parallel loop.
// Throws std::invalid_argument when an index names no vertex, a used vertex's
// geometry has no mask, or an attribute some mask selects holds fewer than
// vertex count x components values; std::length_error for an index list of
// 0xFFFFFFFF entries or more, whose positions do not fit the first-use marks.
WeldRemap WeldVertices(std::span<const uint32_t> indices, std::span<const AttributeDesc> attributes,
    std::span<const uint32_t> vertexGeometries, std::span<const uint64_t> weldMasks);

// The 64-bit hash that buckets `vertex` of geometry `geometry` under `weldMask`;
// equal vertices hash equally. Tests use it to check inputs built to collide.
uint64_t HashWeldVertex(
    std::span<const AttributeDesc> attributes, uint64_t weldMask, uint32_t geometry, uint32_t vertex);

namespace Detail {

    // WeldVertices with the final mixing step of the vertex hash replaced by
    // `mix`, so that tests can force any number of vertices into one hash.
    WeldRemap WeldVerticesWithHashMix(std::span<const uint32_t> indices, std::span<const AttributeDesc> attributes,
        std::span<const uint32_t> vertexGeometries, std::span<const uint64_t> weldMasks, uint64_t (*mix)(uint64_t));

} // namespace Detail

} // namespace Orvalo::QRV::Decompression
