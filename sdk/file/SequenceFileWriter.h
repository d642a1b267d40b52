// The sequence file writer: turns the encoded frames of a sequence into one
// .qrvm file, either streamed (frames arrive one by one, their mesh sections go
// to the payload temp file at once and their compressed meshes are dropped) or
// in one pass from an in-memory list of frames.
//
// Used by one thread at a time; it takes no lock.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/EncodedFrame.h"
#include "file/MeshSections.h"
#include "file/PayloadFile.h"
#include "file/SequenceDescription.h"
#include "file/SequenceEncoder.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class OrvaloMesh;

namespace OrvaloQRVFile {

using Orvalo::QRV::EncodedFrame;
using Orvalo::QRV::ResultCode;
using Orvalo::QRV::SequenceDescription;

inline constexpr uint32_t kNoRepeat = 0xFFFFFFFFu;

class SequenceFileWriter {
public:
    SequenceFileWriter() = default;
    SequenceFileWriter(const SequenceFileWriter&) = delete;
    SequenceFileWriter& operator=(const SequenceFileWriter&) = delete;

    // Sends the payload to a temp file at `path`, which is deleted with the
    // writer. Only before the first payload byte.
    ResultCode OpenPayloadFile(const std::string& path, std::string& error);

    // Takes the frame whatever the result. Its mesh sections are stored at once
    // and its meshes released. repeatIndex names the earlier frame (counted in
    // the order frames were added) whose mesh this frame repeats, or kNoRepeat.
    ResultCode AddFrame(EncodedFrame&& frame, uint32_t repeatIndex, std::string& error);

    // The metadata of the storeIndex-th frame given to AddFrame; the caller
    // keeps storeIndex below the number of frames added.
    void SetFrameMetadata(uint32_t storeIndex, std::vector<Orvalo::QRV::Encoding::MetadataPair>&& pairs);

    // Drops frames without mesh and without socket transforms from both ends,
    // unless every frame is such a frame. Returns the number dropped.
    uint32_t TrimEmptyFrames();

    // Writes the file once; afterwards the writer only refuses.
    ResultCode Finish(const std::string& path, const SequenceDescription& description, std::string& error);

    // ---- Internals shared by the writing code of this subsystem

    // Records frame F (kept by reference) under the next frame index.
    ResultCode AddFrameRecord(const EncodedFrame& frame, uint32_t repeatIndex, std::string& error);
    ResultCode WriteFile(const std::string& path, const SequenceDescription& description, std::string& error);

    ResultCode BuildMeshSections(const std::shared_ptr<const OrvaloMesh>& mesh, uint32_t frameIndex,
        std::shared_ptr<const MeshSections>& sections, std::string& error);
    ResultCode BuildDynamicSections(
        const EncodedFrame& frame, uint32_t frameIndex, FrameSectionRecord& record, std::string& error);
    // Stores one or three spans (three: data, Huffman, offsets back to back), or
    // finds an identical copy already stored under the same tag.
    ResultCode StoreSection(SectionTag tag, std::span<const std::span<const uint8_t>> spans,
        std::span<ByteRange> ranges, bool& newlyStored, std::string& error);
    ResultCode StoreSectionTriple(SectionTag tag, std::span<const uint32_t> data, std::span<const uint32_t> huffman,
        std::span<const uint32_t> offsets, SectionTriple& triple, bool& newlyStored, std::string& error);
    bool MatchesFirstTopology(const std::array<std::span<const uint8_t>, 3>& parts);

    bool IsEmptyFrame(size_t frameIndex) const;

    const std::vector<const EncodedFrame*>& Frames() const { return frames; }
    const std::vector<FrameSectionRecord>& Records() const { return records; }
    uint32_t TopologyCount() const { return topologyCount; }
    const Orvalo::QRV::Encoding::SequenceEncoder& Encoder() const { return encoder; }
    size_t MeshCacheSize() const { return meshCache.size(); }
    size_t MeshCachePurgeThreshold() const { return meshCachePurgeThreshold; }
    bool IsFinished() const { return finished; }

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

    // Declared before the encoder so that it outlives it: the encoder reads and
    // writes through it.
    std::unique_ptr<PayloadFile> payloadFile;
    Orvalo::QRV::Encoding::SequenceEncoder encoder;
    std::deque<EncodedFrame> frameStore;
    std::vector<const EncodedFrame*> frames;
    std::vector<FrameSectionRecord> records;

    std::unordered_map<uint64_t, std::vector<StoredSection>> sectionStore;
    std::vector<uint8_t> readBackScratch;
    std::unordered_map<const OrvaloMesh*, MeshCacheEntry> meshCache;
    size_t meshCachePurgeThreshold = kMeshCacheInitialPurgeThreshold;
    std::array<std::vector<uint8_t>, 3> firstSmallTopology;
    bool hasFirstSmallTopology = false;
    uint32_t topologyCount = 0;
    uint32_t largestMeshletTriangleCount = 0;
    uint32_t largestMeshletVertexCount = 0;
    bool finished = false;
};

using SequenceFileWriterHandle = std::unique_ptr<SequenceFileWriter>;

// A new writer in its initial state: payload in memory, no frames.
void CreateSequenceFileWriter(SequenceFileWriterHandle& handle);

// Writes the caller's frames (read in place, never changed) as one file.
ResultCode WriteSequenceFile(const std::string& path, std::span<const EncodedFrame> frames,
    const SequenceDescription& description, std::string& error);

// The built-in name of a type; "custom" for 7 and 10 to 63; else "unknown".
const char* AttributeName(uint32_t type);

// [first, end): from the first element that is not empty to one past the last;
// (0, n) when every element is empty.
std::pair<uint64_t, uint64_t> FindNonEmptyRange(uint64_t count, const std::function<bool(uint64_t)>& isEmpty);

} // namespace OrvaloQRVFile
