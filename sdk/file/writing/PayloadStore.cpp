// Payload appends at 4-aligned offsets, reads of stored ranges and the copy to the output.
#include "file/writing/PayloadStore.h"

#include "file/io/ResultForwarding.h"

#include <algorithm>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Sections reach the output stream through one write path, which alone advances the byte count.
// That count serves as the next section's offset, as the bound for reads and as the length of the
// final copy. Appends pad first and then record where their bytes begin and end; reads and the
// copy seek the input stream to find them again.
bool FitsTriple(const std::array<std::span<const uint8_t>, 3>& bytes)
{
    for (const std::span<const uint8_t>& span : bytes) {
        if (span.size() > kMaxSection32Size || span.size() % 4 != 0)
            return false;
    }
    return true;
}

ResultCode PayloadStore::SetStreams(Orvalo::OStream* newOut, Orvalo::IStream* newIn)
{
    if (newOut == nullptr || newIn == nullptr)
        return ResultCode::InvalidArguments;
    // Ranges already handed out are offsets into the current streams, so a swap is possible only
    // while the payload is empty.
    if (size != 0)
        return ResultCode::ApiMisuse;
    out = newOut;
    in = newIn;
    return ResultCode::Success;
}

ResultCode PayloadStore::Write(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return ResultCode::Success;
    out->write(bytes);
    if (out->fail())
        return ResultCode::IOError;
    // Counted only after the stream accepts the bytes; a failed write leaves the size unchanged.
    size += bytes.size();
    return ResultCode::Success;
}

ResultCode PayloadStore::Align()
{
    static constexpr uint8_t kZeros[kPayloadAlignment] = {};
    const uint64_t misalignment = size % kPayloadAlignment;
    if (misalignment == 0)
        return ResultCode::Success;
    // With size 10 the misalignment is 2, so two zeros bring the size to 12.
    return Write(std::span<const uint8_t>(kZeros, kPayloadAlignment - misalignment));
}

ResultCode PayloadStore::AppendSection(std::span<const uint8_t> bytes, ByteRange& range)
{
    range = {};
    if (bytes.empty())
        return ResultCode::Success;
    if (bytes.size() > kMaxSection32Size)
        return ResultCode::InvalidArguments;
    ORVALO_QRV_RETURN_IF_FAILED(Align());
    // Taken after the padding, so the zeros belong to no range.
    const uint64_t begin = size;
    ORVALO_QRV_RETURN_IF_FAILED(Write(bytes));
    range = { begin, size };
    return ResultCode::Success;
}

ResultCode PayloadStore::AppendTriple(const std::array<std::span<const uint8_t>, 3>& bytes, SectionTriple& triple)
{
    triple = {};
    if (!FitsTriple(bytes))
        return ResultCode::InvalidArguments;
    if (bytes[0].empty() && bytes[1].empty() && bytes[2].empty())
        return ResultCode::Success;
    ORVALO_QRV_RETURN_IF_FAILED(Align());
    // Whole-word sizes keep every part aligned without padding between them. From offset 12, parts
    // of 8, 0 and 4 bytes get 12-20, 20-20 and 20-24.
    for (int i = 0; i < 3; ++i) {
        const uint64_t begin = size;
        ORVALO_QRV_RETURN_IF_FAILED(Write(bytes[i]));
        triple.ranges[i] = { begin, size };
    }
    return ResultCode::Success;
}

ResultCode PayloadStore::Read(const ByteRange& range, std::span<uint8_t> bytes)
{
    // The bounds check comes first, so a reversed range is refused before its size is compared.
    if (!Holds(range) || bytes.size() != range.Size())
        return ResultCode::InvalidArguments;
    if (range.Empty())
        return ResultCode::Success;
    in->seekg(range.begin);
    in->read(bytes);
    if (in->fail() || in->gcount() != bytes.size())
        return ResultCode::IOError;
    return ResultCode::Success;
}

ResultCode PayloadStore::CopyTo(Orvalo::OStream* target)
{
    in->seekg(0);
    if (size == 0)
        return ResultCode::Success;
    std::vector<uint8_t> buffer(std::min(size, kPayloadCopyChunk));
    uint64_t remaining = size;
    while (remaining != 0) {
        // The last piece may be shorter: 9 MiB goes out as 4, 4 and 1 MiB.
        const uint64_t chunk = std::min(remaining, kPayloadCopyChunk);
        const std::span<uint8_t> piece(buffer.data(), chunk);
        in->read(piece);
        if (in->fail() || in->gcount() != chunk)
            return ResultCode::IOError;
        target->write(std::span<const uint8_t>(piece));
        if (target->fail())
            return ResultCode::IOError;
        remaining -= chunk;
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Encoding
