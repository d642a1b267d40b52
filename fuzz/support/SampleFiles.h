// Well-formed pieces of .qrvm files that several targets seed their corpus with.
#pragma once

#include "file/FileHeader.h"
#include "file/HeaderChecksum.h"
#include "file/InitSegment.h"
#include "file/LittleEndian.h"
#include "file/SequenceEncoder.h"

#include <cmath>
#include <string>
#include <vector>

namespace Orvalo::QRV::Fuzzing {

// An init segment with every list in use, and one with the least a file holds.
inline std::vector<Encoding::InitSegmentRecord> SampleInitRecords()
{
    using namespace Encoding;
    SequenceEncoderDescriptor full;
    full.playbackInfo = { 30000, 1001, 2 };
    full.initFlags = kInitFlagPredictFromPreviousVertex;
    full.meshletTriangleLimit = 124;
    full.meshletVertexLimit = 64;
    full.attributes = { { "position", 3, 0.25f, 0 }, { "normal", 2, 0.5f, 0 }, { "uv", 2, 1.0f, 0 },
        { "id", 1, 0.0f, 1 } };
    full.materials = { { "skin", 0 }, { "cloth", 1 } };
    full.geometryNames = { "body", "coat" };
    full.parts = { { 0, 0 }, { 1, 1 }, { 1, 0 } };
    full.socketNames = { "hand.L", "hand.R" };
    full.geometryAttributes = { { "visibility", 1, 0 }, { "tag", 4, 1 } };
    full.metadata = { { "author", "someone" }, { "note", "" } };

    SequenceEncoderDescriptor minimal;
    minimal.playbackInfo = { 24, 1, 1 };
    minimal.initFlags = kInitFlagSingleTopology;
    minimal.attributes = { { "position", 3, 0.5f, 0 } };

    std::vector<InitSegmentRecord> records;
    for (const SequenceEncoderDescriptor& descriptor : { full, minimal }) {
        SequenceEncoder encoder;
        if (encoder.Initialize(descriptor) != ResultCode::Success)
            continue;
        InitSegmentRecord record = BuildInitRecord(encoder.GetDescriptor(), encoder.GetComponentCount());
        record.frameCount = 12;
        record.boundsMin = { -1.0f, -2.0f, -0.5f };
        record.boundsMax = { 1.0f, 2.0f, 0.5f };
        records.push_back(std::move(record));
    }
    return records;
}

// The start of a .qrvm file: header and init segment in a header region padded to the
// segment alignment, then `payloadBytes` bytes, with the header checksum set.
inline std::vector<uint8_t> SampleFileStart(const Encoding::InitSegmentRecord& record, uint64_t payloadBytes)
{
    using namespace Encoding;
    std::vector<uint8_t> bytes;
    FileHeader header;
    header.fileId = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    header.writerVersion = { 1, 0, 0, 0 };
    WriteFileHeader(header, bytes);
    WriteInitSegment(record, bytes);
    bytes.resize((bytes.size() + kSegmentAlignment - 1) / kSegmentAlignment * kSegmentAlignment, 0);
    const uint64_t headerRegionSize = bytes.size();
    bytes.resize(headerRegionSize + payloadBytes, 0xA5);
    StoreU64LE(bytes.data() + 40, bytes.size());
    StoreU64LE(bytes.data() + 48, headerRegionSize);
    StoreU64LE(bytes.data() + kHeaderChecksumOffset,
        HeaderChecksum(std::span<const uint8_t>(bytes.data(), headerRegionSize)));
    return bytes;
}

// For targets that read past the header: when the bytes hold a header whose region size
// fits in them, store the checksum that region hashes to, so mutations reach the frames
// instead of stopping at the checksum check.
inline void RepairHeaderChecksum(std::vector<uint8_t>& file)
{
    using namespace Encoding;
    if (file.size() < kFileHeaderSize)
        return;
    const uint64_t headerRegionSize = LoadU64LE(file.data() + 48);
    if (headerRegionSize < kFileHeaderSize || headerRegionSize > file.size())
        return;
    StoreU64LE(file.data() + kHeaderChecksumOffset,
        HeaderChecksum(std::span<const uint8_t>(file.data(), headerRegionSize)));
}

} // namespace Orvalo::QRV::Fuzzing
