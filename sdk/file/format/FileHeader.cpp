// File header: field-by-field little-endian layout and the probe a reader runs first.
#include "file/format/FileHeader.h"

#include "file/io/ByteWriter.h"

namespace Orvalo::QRV::Encoding {

namespace {

    // Converts the 388-byte header between a FileHeader and bytes, and tests the start of a
    // stream. WriteFileHeader appends the fields in offset order and ReadFileHeader loads them
    // back from the same fixed offsets, so a layout change has to reach both, and the probe's
    // offsets below as well. ProbeFileHeader works on a stream instead of a cursor and fills no
    // FileHeader: it reads 80 bytes in two steps and judges identity before sizes. Neither the
    // writer nor the reader computes or judges a value.
    constexpr uint64_t kMagicOffset = 0;
    constexpr uint64_t kTextModeGuardOffset = 8;
    constexpr uint64_t kFormatVersionOffset = 12;
    constexpr uint64_t kTotalSizeOffset = 40;
    constexpr uint64_t kHeaderRegionSizeOffset = 48;

} // namespace

// Nothing seeks or pads here: a field lands at its offset only because the widths before it add up
// to it. For example, 8 + 4 + 4 x 2 + 4 + 16 = 40 puts totalSize where the probe looks for it.
void WriteFileHeader(const FileHeader& header, std::vector<uint8_t>& out)
{
    AppendU64(out, header.magic);
    AppendU32(out, header.textModeGuard);
    for (uint16_t v : header.formatVersion)
        AppendU16(out, v);
    AppendU32(out, header.reserved20);
    AppendBytes(out, header.fileId);
    AppendU64(out, header.totalSize);
    AppendU64(out, header.headerRegionSize);
    for (uint16_t v : header.writerVersion)
        AppendU16(out, v);
    AppendBytes(out, header.writerCodes);
    AppendBytes(out, header.reserved66);
    AppendU64(out, header.frameInfoSegmentSize);
    AppendBytes(out, header.reserved80);
    AppendU64(out, header.checksum);
    AppendU32(out, header.reserved344);
    AppendU32(out, header.reserved348);
    const FileMaxima& m = header.maxima;
    for (uint32_t v :
        { m.maxTopologyDataBytes, m.maxTopologyHuffmanBytes, m.maxComponentDataBytes, m.maxComponentHuffmanBytes,
            m.maxDynamicDataBytes, m.maxDynamicHuffmanBytes, m.maxMeshletCount, m.maxVertexCount, m.maxTriangleCount })
        AppendU32(out, v);
}

bool ReadFileHeader(ByteCursor& cursor, FileHeader& header)
{
    // This one length check covers all fixed-offset loads below; the last ends at 352 + 4 x 9 =
    // 388.
    if (cursor.remaining() < kFileHeaderSize)
        return false;
    const uint8_t* p = cursor.Current();
    header.magic = LoadU64LE(p + 0);
    header.textModeGuard = LoadU32LE(p + 8);
    for (int i = 0; i < 4; ++i)
        header.formatVersion[i] = LoadU16LE(p + 12 + 2 * i);
    header.reserved20 = LoadU32LE(p + 20);
    std::memcpy(header.fileId.data(), p + 24, 16);
    header.totalSize = LoadU64LE(p + 40);
    header.headerRegionSize = LoadU64LE(p + 48);
    for (int i = 0; i < 4; ++i)
        header.writerVersion[i] = LoadU16LE(p + 56 + 2 * i);
    std::memcpy(header.writerCodes.data(), p + 64, 2);
    std::memcpy(header.reserved66.data(), p + 66, 6);
    header.frameInfoSegmentSize = LoadU64LE(p + 72);
    std::memcpy(header.reserved80.data(), p + 80, 256);
    header.checksum = LoadU64LE(p + 336);
    header.reserved344 = LoadU32LE(p + 344);
    header.reserved348 = LoadU32LE(p + 348);
    // Same order as the list in WriteFileHeader, since entry i is loaded from 352 + 4 x i;
    // maxTriangleCount, entry 8, comes from 384.
    uint32_t* maxima[] = { &header.maxima.maxTopologyDataBytes, &header.maxima.maxTopologyHuffmanBytes,
        &header.maxima.maxComponentDataBytes, &header.maxima.maxComponentHuffmanBytes,
        &header.maxima.maxDynamicDataBytes, &header.maxima.maxDynamicHuffmanBytes, &header.maxima.maxMeshletCount,
        &header.maxima.maxVertexCount, &header.maxima.maxTriangleCount };
    for (int i = 0; i < 9; ++i)
        *maxima[i] = LoadU32LE(p + 352 + 4 * i);
    cursor.Skip(kFileHeaderSize);
    return true;
}

// A failing path leaves *outHeaderRegionSize untouched.
ResultCode ProbeFileHeader(Orvalo::IStream* stream, uint64_t* outHeaderRegionSize)
{
    if (stream == nullptr || outHeaderRegionSize == nullptr)
        return ResultCode::InvalidArguments;

    uint8_t bytes[kProbeIdentityBytes + kProbeSizeBytes];
    // Identity is judged before more bytes are demanded, so a 60-byte stream with another format
    // version gives IncompatibleVersion, not InvalidFile.
    stream->read(std::span<uint8_t>(bytes, kProbeIdentityBytes));
    if (stream->fail())
        return ResultCode::InvalidFile;
    if (LoadU64LE(bytes + kMagicOffset) != kFileMagic)
        return ResultCode::InvalidFile;
    // The magic has no line-break byte and survives a text-mode copy, while the guard's CR and LF
    // do not. A good magic with a bad guard therefore points to a converted file rather than a
    // foreign one.
    if (LoadU32LE(bytes + kTextModeGuardOffset) != kTextModeGuard)
        return ResultCode::CorruptedByTextMode;
    for (size_t i = 0; i < kFormatVersion.size(); ++i) {
        if (LoadU16LE(bytes + kFormatVersionOffset + 2 * i) != kFormatVersion[i])
            return ResultCode::IncompatibleVersion;
    }

    // Continues right behind the first part so that header offsets still index the buffer:
    // totalSize ends at byte 47, headerRegionSize starts at byte 48.
    stream->read(std::span<uint8_t>(bytes + kProbeIdentityBytes, kProbeSizeBytes));
    if (stream->fail())
        return ResultCode::InvalidFile;
    const uint64_t totalSize = LoadU64LE(bytes + kTotalSizeOffset);
    const uint64_t headerRegionSize = LoadU64LE(bytes + kHeaderRegionSizeOffset);
    if (headerRegionSize < kFileHeaderSize || headerRegionSize >= totalSize)
        return ResultCode::FileCorrupted;

    // The file must really be as long as it declares (totalSize is above 388 here).
    uint8_t last = 0;
    stream->seekg(totalSize - 1);
    stream->read(std::span<uint8_t>(&last, 1));
    if (stream->fail())
        return ResultCode::FileCorrupted;

    *outHeaderRegionSize = headerRegionSize;
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Encoding
