// The payload of a .qrvm file being written: sections appended at 4-aligned
// offsets to a pair of streams (memory by default, or the payload temp file),
// read back, and copied to the output file in one pass.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/FrameDirectory.h"
#include "file/format/SectionTriple.h"
#include "file/io/ByteRange.h"
#include "file/io/MemoryCacheStream.h"
#include "file/io/Stream.h"

#include <array>
#include <cstdint>
#include <span>

namespace Orvalo::QRV::Encoding {

// Payload sections start at multiples of this from the payload's start.
inline constexpr uint64_t kPayloadAlignment = 4;
// Where a section appended when the payload has `size` bytes starts.
inline uint64_t AlignedPayloadOffset(uint64_t size)
{
    return (size + kPayloadAlignment - 1) / kPayloadAlignment * kPayloadAlignment;
}
// Chunk in which the payload is copied to the output.
inline constexpr uint64_t kPayloadCopyChunk = 0x400000;

// True when each span is whole u32 words below 2^32 bytes: what AppendTriple takes.
bool FitsTriple(const std::array<std::span<const uint8_t>, 3>& bytes);

class PayloadStore {
public:
    PayloadStore() = default;
    PayloadStore(const PayloadStore&) = delete;
    PayloadStore& operator=(const PayloadStore&) = delete;

    // Appends one section below 2^32 bytes at a 4-aligned offset; an empty
    // section takes no bytes and gets an empty range. InvalidArguments for a
    // larger section, IOError for a failed write.
    ResultCode AppendSection(std::span<const uint8_t> bytes, ByteRange& range);
    // Appends three sections back to back from a 4-aligned offset; three empty
    // ones get empty ranges. InvalidArguments unless FitsTriple.
    ResultCode AppendTriple(const std::array<std::span<const uint8_t>, 3>& bytes, SectionTriple& triple);

    // True when the range is the right way round and lies within the payload.
    bool Holds(const ByteRange& range) const { return range.begin <= range.end && range.end <= size; }
    // Reads a range the payload holds into a list of its size; InvalidArguments otherwise.
    ResultCode Read(const ByteRange& range, std::span<uint8_t> bytes);
    // Copies every payload byte to `out` from its current position.
    ResultCode CopyTo(Orvalo::OStream* out);

    uint64_t Size() const { return size; }

    // Replaces the streams (two faces of one store, not owned): InvalidArguments
    // for a missing stream, ApiMisuse once a byte is stored.
    ResultCode SetStreams(Orvalo::OStream* out, Orvalo::IStream* in);

private:
    ResultCode Align();
    ResultCode Write(std::span<const uint8_t> bytes);

    Orvalo::MemoryCacheStream memory;
    Orvalo::OStream* out = &memory;
    Orvalo::IStream* in = &memory;
    uint64_t size = 0;
};

} // namespace Orvalo::QRV::Encoding
