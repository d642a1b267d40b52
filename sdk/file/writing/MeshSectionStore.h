// The mesh section store of the sequence file writer: an OrvaloMesh and the
// dynamic part of a frame become payload sections. A whole mesh is stored once
// per mesh object (the mesh cache, which holds weak references only), and a large
// section once per identical content (found by hash, confirmed by comparing the
// stored bytes).
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/EncodedFrame.h"
#include "file/format/MeshSections.h"
#include "file/writing/SequenceEncoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class OrvaloMesh;

namespace OrvaloQRVFile {

class MeshSectionStore {
public:
    // Appends to and reads back from the encoder's payload; the encoder outlives the store.
    explicit MeshSectionStore(Orvalo::QRV::Encoding::SequenceEncoder& payloadEncoder);
    MeshSectionStore(const MeshSectionStore&) = delete;
    MeshSectionStore& operator=(const MeshSectionStore&) = delete;

    // The sections of a mesh: those already stored for the same live mesh object,
    // or new ones. frameIndex names the frame in the messages of refused meshes.
    Orvalo::QRV::ResultCode StoreMesh(const std::shared_ptr<const OrvaloMesh>& mesh, uint32_t frameIndex,
        std::shared_ptr<const MeshSections>& sections, std::string& error);
    // Stores the dynamic part of a frame whose mesh is stored and fills the
    // record's dynamic fields.
    Orvalo::QRV::ResultCode StoreDynamicPart(
        const Orvalo::QRV::EncodedFrame& frame, uint32_t frameIndex, FrameSectionRecord& record, std::string& error);

    // Stores one or three spans (three: data, Huffman, offsets back to back), or
    // finds an identical copy already stored under the same tag.
    Orvalo::QRV::ResultCode StoreSection(SectionTag tag, std::span<const std::span<const uint8_t>> spans,
        std::span<ByteRange> ranges, bool& newlyStored, std::string& error);

    // Topologies stored so far that differ from one another; equal small ones count once.
    uint32_t TopologyCount() const { return topologyCount; }
    // The largest meshlet of every mesh stored so far.
    uint32_t LargestMeshletTriangleCount() const { return largestMeshletTriangleCount; }
    uint32_t LargestMeshletVertexCount() const { return largestMeshletVertexCount; }
    size_t MeshCacheSize() const { return meshCache.size(); }
    size_t MeshCachePurgeThreshold() const { return meshCachePurgeThreshold; }

private:
    struct MeshCacheEntry {
        std::weak_ptr<const OrvaloMesh> mesh;
        std::shared_ptr<const MeshSections> sections;
    };
    struct StoredSection {
        SectionTag tag = 0;
        std::array<ByteRange, 3> ranges;
        size_t rangeCount = 0;
    };

    Orvalo::QRV::ResultCode StoreSectionTriple(SectionTag tag, std::span<const uint32_t> data,
        std::span<const uint32_t> huffman, std::span<const uint32_t> offsets, SectionTriple& triple, bool& newlyStored,
        std::string& error);
    // True when a small topology equals the first small one stored; the first is kept.
    bool MatchesFirstTopology(const std::array<std::span<const uint8_t>, 3>& parts);

    Orvalo::QRV::Encoding::SequenceEncoder& encoder;
    std::unordered_map<uint64_t, std::vector<StoredSection>> storedSections;
    std::vector<uint8_t> readBackScratch;
    std::unordered_map<const OrvaloMesh*, MeshCacheEntry> meshCache;
    size_t meshCachePurgeThreshold = kMeshCacheInitialPurgeThreshold;
    std::array<std::vector<uint8_t>, 3> firstSmallTopology;
    bool hasFirstSmallTopology = false;
    uint32_t topologyCount = 0;
    uint32_t largestMeshletTriangleCount = 0;
    uint32_t largestMeshletVertexCount = 0;
};

} // namespace OrvaloQRVFile
