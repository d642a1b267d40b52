// Triangle order for the vertex cache, with its cost bounded where one vertex is used by very
// many triangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Orvalo::QRV::Compression {

// The most triangles of one vertex that the vertex cache optimiser sees as they are. Ordinary
// meshes stay far below it (valences rarely pass a few dozen; the poles of very fine spheres
// reach a few hundred); the centre of a fan-triangulated polygon of many corners does not.
inline constexpr uint32_t kMaxCacheValence = 1024;

// How many of a crowded vertex's uses each of its copies takes.
inline constexpr uint32_t kCopyValence = 64;

// meshopt_optimizeVertexCache on the indices in place, every index below vertexCount. Each
// triangle the optimiser emits makes it rescan all live triangles of every cached vertex, so
// a vertex that k triangles use costs k squared. A vertex used by more than kMaxCacheValence
// triangles is therefore given to it as a fresh copy for every kCopyValence of its uses in
// index order, and the copies become the vertex again afterwards: the work stays within a
// constant per index. Where no vertex passes the bound, the order is meshoptimizer's own.
void OptimizeVertexCache(std::span<uint32_t> indices, size_t vertexCount);

} // namespace Orvalo::QRV::Compression
