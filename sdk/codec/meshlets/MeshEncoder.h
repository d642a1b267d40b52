// The mesh encoder: one indexed triangle mesh with its vertex attributes into
// an OrvaloMesh. Quantises the attributes, cuts meshlets (or takes them from
// an earlier encoding), orders them by part, emits their symbols and codes
// every stream set in parallel.
#pragma once

#include "codec/meshlets/MeshletEntries.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/topology/AdjacencyMesh.h"
#include "codec/values/Quantization.h"

#include "OrvaloQRVSDK.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV {

// Largest triangle total of one mesh: three indices of every triangle must
// stay addressable in 32 bits.
inline constexpr uint64_t kMaxEncodedTriangles = 0x55555555u;
inline constexpr uint64_t kMaxEncodedValues = 0xFFFFFFFFu;

// Encodes the mesh into `mesh`, which is reset first. Triangles index the
// attributes' vertices; the first attribute is the position (at most its
// first 3 components are coordinates). Every attribute's values are read
// through dataBegin/dataEnd as 32-bit words, int32 attributes included.
// partIds holds one part per triangle. grids, when not empty, holds one grid
// per component; partTypeMasks, when not empty, one attribute-type mask per
// part id. On return mesh.error is empty on success and holds the failure
// text otherwise, in which case the other members are unspecified.
void EncodeMesh(OrvaloMesh& mesh, std::span<const Triangle> triangles, std::span<const AttributeDesc> attributes,
    std::span<const uint32_t> partIds, const CompressionSettings& settings, const MeshletReuseInfo& reuse,
    std::span<const ComponentGrid> grids, std::span<const uint64_t> partTypeMasks);

// Per vertex the OR of the type masks of the parts whose triangles use it. A
// triangle without a part id counts as part 0, a part without a mask as all
// types; indices at or past vertexCount are skipped; unused vertices get 0.
std::vector<uint64_t> ComputeVertexDynamicMasks(std::span<const Triangle> triangles, std::span<const uint32_t> partIds,
    std::span<const uint64_t> partTypeMasks, uint64_t vertexCount);

// Meshlets per part of a stream set's symbols: parts are emitted and written
// on the thread pool (one part on one thread), and the parts of one set make
// the same bits whatever their number.
inline constexpr size_t kMeshletsPerStreamPart = 512;

// What the stream-set tasks of one encoding share: read-only results and
// masks, and the two failure values.
struct StreamSetJob {
    OrvaloMesh& mesh;
    const std::vector<MeshletResult>& results;
    // Only the topology task reads it: with base indices no topology is coded.
    bool codeTopology;
    uint64_t totalVertices;
    // Set when a set received a symbol it cannot code.
    std::atomic<bool> symbolOverflow { false };
    // A set whose bitstream would need 2^32 bits or more; -1 for none.
    std::atomic<int32_t> failingIndex { -1 };
};

// One task of the parallel stream-set phase: index componentCount codes the
// topology set, index c below it emits and codes component c's set. Writes
// only that set and its start bits.
void EncodeStreamSet(StreamSetJob& job, uint32_t index);

} // namespace Orvalo::QRV
