// The compressed form of one indexed triangle mesh: entropy-coded topology and
// component streams with per-meshlet start bits, quantisation statistics,
// packed meshlet descriptors, part ids and component masks.
//
// Filled once (by the encoder, or assembled by the file reader) and read-only
// afterwards: frames, runs and the reader's cache share it through shared
// pointers and decode it from many threads at once. It holds no lock and no
// cache, so nothing may write it once it has been shared.
#pragma once

#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/topology/MeshletRecord.h"
#include "codec/values/Quantization.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Min x, y, z, max x, y, z; empty when every min is the largest finite float
// and every max its negative.
using MeshBounds = std::array<float, 6>;
inline constexpr MeshBounds kEmptyMeshBounds = { FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX };

// Components are numbered over all attributes in attribute order; component i
// is carried by a meshlet when bit (i mod 64) of its mask is set.
class OrvaloMesh {
public:
    Orvalo::QRV::Encoding::TopologyStreams topology;
    // Per meshlet, where its topology symbols begin; empty when the topology
    // is not coded (a mesh encoded against base meshlets given by index).
    std::vector<uint32_t> topologyStartBits;
    std::vector<Orvalo::QRV::Encoding::ComponentStreams> componentStreams;
    // [component][meshlet]: where the meshlet's values of the component begin.
    std::vector<std::vector<uint32_t>> componentStartBits;
    // Encoder only: sum over earlier meshlets of vertices x componentCount.
    std::vector<uint32_t> meshletFirstValue;
    // Encoder only: sum of the triangle counts of earlier meshlets.
    std::vector<uint32_t> meshletFirstTriangle;
    std::vector<Orvalo::QRV::ComponentStats> componentStats;
    std::vector<uint32_t> componentTypes; // AttributeType (internal slot types for custom attributes)
    std::vector<uint32_t> componentDataTypes; // AttributeDataType
    uint32_t meshletCount = 0;
    uint32_t triangleCount = 0;
    // A vertex shared by several meshlets counts once per meshlet.
    uint32_t vertexCount = 0;
    // Encoder only: sum over the meshlets of ceil(strip references / 4).
    uint32_t stripReferenceWords = 0;
    uint32_t componentCount = 0;
    // Empty after a successful encoding, the failure text otherwise.
    std::string error;
    // Encoder only: sum over the meshlets of vertices x componentCount.
    uint32_t valueCount = 0;
    bool predictFromPreviousVertex = false;
    MeshBounds bounds = kEmptyMeshBounds;
    // Three words per meshlet (see MeshletDescriptor.h).
    std::vector<uint32_t> meshletDescriptors;
    // Non-decreasing: the encoder sorts meshlets by part.
    std::vector<uint32_t> meshletPartIds;
    // One per meshlet, or empty when every meshlet carries every component; a
    // meshlet past the end of the list carries every component.
    std::vector<uint64_t> meshletComponentMasks;
    // Kept, on request, for a later encoding that reuses these meshlets.
    std::vector<std::vector<uint32_t>> keptTriangleLists;
    std::vector<Orvalo::QRV::MeshletRecord> keptMeshletRecords;
};

// Bits 0 to componentCount - 1; all 64 bits for 64 components or more.
inline uint64_t FullComponentMask(uint32_t componentCount)
{
    return componentCount >= 64 ? ~uint64_t(0) : (uint64_t(1) << componentCount) - 1;
}

// A mesh rebuilt from stored parts. Stream sets, start bits, statistics and
// descriptors are moved in, types copied; every member not listed stays empty
// or 0. The caller sets the part ids and component masks before sharing it.
std::unique_ptr<OrvaloMesh> AssembleOrvaloMesh(Orvalo::QRV::Encoding::TopologyStreams&& topology,
    std::vector<Orvalo::QRV::Encoding::ComponentStreams>&& componentStreams, std::vector<uint32_t>&& topologyStartBits,
    std::vector<std::vector<uint32_t>>&& componentStartBits, std::vector<Orvalo::QRV::ComponentStats>&& componentStats,
    const std::vector<uint32_t>& componentTypes, const std::vector<uint32_t>& componentDataTypes, uint32_t meshletCount,
    uint32_t triangleCount, uint32_t vertexCount, uint32_t componentCount, const MeshBounds& bounds,
    std::vector<uint32_t>&& meshletDescriptors, bool predictFromPreviousVertex);

// Gives the first counts[0] meshlets part 0, the next counts[1] part 1, and so
// on. False, with the mesh unchanged, unless the counts add up to
// meshletCount exactly.
bool SetMeshletPartIds(OrvaloMesh& mesh, std::span<const uint32_t> meshletCountsPerPart);

// The attribute types (bit type mod 64) of the components set in the mask.
uint64_t ComponentMaskToTypeMask(const OrvaloMesh& mesh, uint64_t componentMask);

// Per slot, the attribute types its meshlets carry. partSlots maps a part id
// to its slot; meshlets whose part has no entry, or whose slot is not below
// slotCount, are skipped.
std::vector<uint64_t> ComputePartTypeMasks(
    const OrvaloMesh& mesh, std::span<const uint32_t> partSlots, uint32_t slotCount);
