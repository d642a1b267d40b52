// Mesh sections of the .qrvm payload: what the writer and the reader share about
// how an OrvaloMesh and the dynamic part of a frame are stored (section tags,
// size limits, the per-mesh and per-frame section records, the content hash).
//
// A frame's mesh is stored as one stream triple (data, Huffman, offsets) for the
// topology and for each component, then the component stats (12 bytes per
// component) and the meshlet descriptors (3 words per meshlet). A dynamic frame
// adds one triple per base component its dynamic mesh carries, the dynamic
// stats and descriptors, and the meshlet partition bitset.
#pragma once

#include "file/format/SectionTriple.h"
#include "file/io/ByteRange.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace OrvaloQRVFile {

using Orvalo::QRV::Encoding::ByteRange;
using Orvalo::QRV::Encoding::SectionTriple;

// A stored section is reused only for a section with the same tag.
using SectionTag = uint64_t;

inline constexpr SectionTag kTopologyTripleTag = 0;
inline constexpr SectionTag kComponentTripleKind = 1;
inline constexpr SectionTag kDynamicTripleKind = 2;
inline constexpr SectionTag kComponentStatsTag = SectionTag(3) << 32;
inline constexpr SectionTag kDynamicStatsTag = SectionTag(4) << 32;
inline constexpr SectionTag kMeshletMetadataTag = SectionTag(5) << 32;
inline constexpr SectionTag kDynamicMetadataTag = SectionTag(6) << 32;
inline constexpr SectionTag kMeshletPartitionTag = SectionTag(7) << 32;

// kind 1 for a mesh's component triple, 2 for a dynamic one (whose type and
// index are those of the base component it replaces).
inline constexpr SectionTag ComponentSectionTag(SectionTag kind, uint32_t attributeType, uint32_t indexInAttribute)
{
    return (kind << 32) | (SectionTag(attributeType) << 16) | SectionTag(indexInAttribute);
}

// Sections (all parts of a triple together) of at least this many bytes are
// stored once per identical content and tag; smaller ones are always appended.
inline constexpr uint64_t kSectionReuseMinBytes = 4096;
// A topology triple up to this size is compared with the first such triple to
// tell whether every mesh of the file shares one topology.
inline constexpr uint64_t kSmallTopologyMaxBytes = 4095;
// Entries of the writer's mesh cache before the first purge of dead meshes.
inline constexpr size_t kMeshCacheInitialPurgeThreshold = 16;

// A coded bitstream is ceil(bits / 32) + 1 words: 2^32 bits and the zero word.
inline constexpr uint64_t kMaxStreamDataBytes = 0x20000004ull;
inline constexpr uint32_t kStatsStride = 12; // float min, float max, float bits
inline constexpr uint32_t kNoDynamicComponent = 0xFFFFFFFFu;

// One per stored OrvaloMesh, shared by every frame that refers to that object.
struct MeshSections {
    uint32_t meshletCount = 0;
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;
    std::array<float, 6> bounds
        = { 3.4028235e38f, 3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f, -3.4028235e38f };
    // Only meshes with per-meshlet component masks get per-geometry attribute
    // masks in the frame's part counts block.
    bool hasComponentMasks = false;
    std::vector<uint32_t> componentTypes;
    std::vector<uint32_t> componentIntegerFlags; // 1 for an int32 component
    // (largest part id + 1) entries each.
    std::vector<uint32_t> partMeshletCounts;
    std::vector<uint32_t> partTriangleCounts;
    std::vector<uint64_t> partTypeMasks; // attribute types carried by the part's meshlets
    SectionTriple topology;
    std::vector<SectionTriple> components;
    ByteRange componentStats;
    ByteRange meshletMetadata;
};

// What the writer keeps per frame. Ranges count from the payload's first byte.
struct FrameSectionRecord {
    std::shared_ptr<const MeshSections> sections; // none for a frame without a mesh
    uint32_t dynamic = 0; // 1 when a dynamic part is stored
    uint32_t dynamicMeshletCount = 0;
    ByteRange frameData; // payload bytes appended while the frame was stored
    std::vector<uint32_t> dynamicComponentMapping; // per base component, or kNoDynamicComponent
    std::vector<SectionTriple> dynamicTriples; // per base component
    ByteRange dynamicStats;
    ByteRange dynamicMetadata;
    ByteRange meshletPartition;
};

// FNV-1a over the spans, 8 bytes per step: each span's length, its whole
// little-endian u64 groups, then its remaining bytes. Stable across platforms.
uint64_t HashSpans(std::span<const std::span<const uint8_t>> spans);
// HashSpans with the tag mixed in by one more step: the section store's key.
uint64_t HashTaggedSpans(SectionTag tag, std::span<const std::span<const uint8_t>> spans);

} // namespace OrvaloQRVFile
