// Container reader: the parsed form of a .qrvm file's header region.
//
// Open parses and checks header, init segment and frame directory: everything that
// can be checked without the frame info segment and the payload. Afterwards the
// decoder does not change, reads no file bytes and may be used from several threads.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/FileHeader.h"
#include "file/format/FrameDirectory.h"
#include "file/format/FrameInfo.h"
#include "file/format/InitSegment.h"
#include "file/io/ByteCursor.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace Orvalo::QRV::Encoding {

// The header fields a reader exposes besides identity and maxima.
struct HeaderFields {
    uint64_t headerRegionSize = 0;
    std::array<uint16_t, 4> writerVersion = {};
    std::array<uint8_t, 2> writerCodes = {};
    uint64_t frameInfoSegmentSize = 0;
};

class SequenceDecoder {
public:
    // Parses and checks the header region; `cursor` covers exactly the
    // headerRegionSize bytes read from offset 0. The first failure ends it and leaves
    // the decoder not open (its members partly filled).
    ResultCode Open(ByteCursor cursor);
    bool IsOpen() const { return open; }

    // Parses and checks an init segment from the cursor's position and leaves the
    // cursor after it. Every failure is FileCorrupted; the record is then partly
    // filled and must be discarded. In InitSegmentParser.cpp.
    static ResultCode ParseInitSegment(ByteCursor& cursor, InitSegmentRecord& record);

    // The frame of exactly this number (binary search): NotFound when there is none.
    ResultCode FindFrame(int32_t frameNumber, uint32_t* index) const;
    ResultCode GetFrameNumber(uint32_t index, int32_t* number) const;
    ResultCode GetFrameDirectoryEntry(uint32_t index, FrameDirectoryEntry* out) const;
    // Decodes the frame's header from the bytes of its frame metadata block and its
    // part counts block, which the caller reads.
    ResultCode DecodeFrameHeader(uint32_t index, std::span<const uint8_t> frameMetadataBlock,
        std::span<const uint8_t> partCountsBlock, FrameHeader* header) const;
    // True unless the frame names a base frame that is not an earlier, non-dynamic
    // frame with the same mesh.
    bool CheckDynamicBase(uint32_t index) const;

    uint32_t GetFrameCount() const { return static_cast<uint32_t>(directory.entries.size()); }
    // (first, last) frame number; (0, 0) when not open.
    std::pair<int32_t, int32_t> GetFrameRange() const;
    ByteRange GetFrameInfoSegmentRange() const;
    HeaderFields GetHeaderFields() const;
    const FileHeader& GetFileHeader() const { return header; }
    const InitSegmentRecord& GetInitSegment() const { return init; }
    const FrameDirectory& GetFrameDirectory() const { return directory; }

private:
    // The checks of every per-frame accessor, in this order: output, open file, index.
    ResultCode CheckFrameAccess(const void* out, uint32_t index, size_t frameCount) const;

    ResultCode CheckFrameRanges(uint32_t index) const;

    bool open = false;
    FileHeader header;
    InitSegmentRecord init;
    FrameDirectory directory;
};

} // namespace Orvalo::QRV::Encoding
