// Container writer of one .qrvm file.
//
// Mesh sections go to the payload stream as they arrive; the frame directory and
// the frame info segment stay in memory. Finish writes header region, frame info
// segment and a copy of the payload to the output in one pass. Ranges inside the
// encoder count from the first byte of the frame info segment or of the payload;
// Finish makes them absolute.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/FileHeader.h"
#include "file/format/FrameDirectory.h"
#include "file/format/FrameInfo.h"
#include "file/format/InitSegment.h"
#include "file/io/Stream.h"
#include "file/writing/FrameSections.h"
#include "file/writing/PayloadStore.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Frame info blocks start at multiples of this from the segment's start.
inline constexpr uint64_t kFrameInfoAlignment = 4;

class SequenceEncoder {
public:
    SequenceEncoder() = default;
    SequenceEncoder(const SequenceEncoder&) = delete;
    SequenceEncoder& operator=(const SequenceEncoder&) = delete;

    // Replaces the payload storage (two faces of one store, not owned); only before
    // the first payload byte.
    ResultCode SetPayloadStreams(Orvalo::OStream* out, Orvalo::IStream* in);

    // Checks and keeps the description of a new file. ApiMisuse once initialised or
    // finished; InvalidArguments for a refused description, which leaves the
    // encoder exactly as it was.
    ResultCode Initialize(const SequenceEncoderDescriptor& descriptor);

    // Appends one section (any size up to 2^32 - 1) at a 4-aligned payload offset.
    ResultCode AppendSection(std::span<const uint8_t> bytes, ByteRange* range);
    // Appends three sections back to back; each size a multiple of 4 below 2^32.
    ResultCode AppendSections(const std::array<std::span<const uint8_t>, 3>& bytes, std::array<ByteRange, 3>* ranges);
    ResultCode ReadPayload(const ByteRange& range, std::span<uint8_t> bytes);
    uint64_t GetPayloadSize() const { return payload.Size(); }

    // Checks and records one frame, completely or not at all.
    ResultCode AddFrame(int32_t frameNumber, const FrameHeader& header, const FrameSections& sections);
    // Writes the whole file to `out` from its current position, without seeking.
    ResultCode Finish(Orvalo::OStream* out, const FileHeaderRecord& record);

    bool IsInitialized() const { return initialized; }
    bool IsFinished() const { return finished; }
    bool IsFailed() const { return failed; }
    const SequenceEncoderDescriptor& GetDescriptor() const { return descriptor; }
    // Sum of the attributes' components: the component section triples of every frame.
    uint32_t GetComponentCount() const { return componentCount; }
    const FrameDirectory& GetFrameDirectory() const { return directory; }
    const FileMaxima& GetFileMaxima() const { return maxima; }
    const std::vector<uint8_t>& GetFrameInfoSegment() const { return frameInfo; }

private:
    struct BaseFrame {
        uint32_t frameIndex = 0;
        std::vector<uint32_t> partMeshletCounts;
        std::vector<uint32_t> partTriangleCounts;
    };

    ByteRange AppendToFrameInfo(std::span<const uint8_t> bytes);

    ResultCode CheckFrameInputs(int32_t frameNumber, const FrameHeader& header, const FrameSections& sections) const;
    bool CheckFrameConsistency(const FrameSummary& summary, const FrameDirectoryEntry& entry) const;
    ResultCode EncodeFrame(
        int32_t frameNumber, const FrameHeader& header, const FrameSections& sections, uint32_t baseFrame);
    // `referenced` is the source frame's triple or range when the input is a reference.
    ResultCode ResolveTriple(const TripleInput& input, const SectionTriple* referenced, uint32_t& maxData,
        uint32_t& maxHuffman, SectionTriple& out);
    ResultCode ResolveSection(const SectionInput& input, const ByteRange* referenced, ByteRange& out);

    SequenceEncoderDescriptor descriptor;
    bool initialized = false;
    uint32_t componentCount = 0;
    PayloadStore payload;
    std::vector<uint8_t> frameInfo;
    std::vector<uint8_t> lastPartCountsBlock;
    // std::vector compares element by element as unsigned values, a prefix first.
    std::map<std::vector<uint64_t>, BaseFrame> baseFrames;
    FrameDirectory directory;
    FileMaxima maxima;
    bool finished = false;
    bool failed = false;
};

} // namespace Orvalo::QRV::Encoding
