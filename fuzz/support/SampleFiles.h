// Well-formed pieces of .qrvm files that several targets seed their corpus with.
#pragma once

#include "file/format/FileHeader.h"
#include "file/format/HeaderChecksum.h"
#include "file/format/InitSegment.h"
#include "file/format/IntegerBlock.h"
#include "file/io/LittleEndian.h"
#include "file/io/StdStreamWrapper.h"
#include "file/writing/SequenceEncoder.h"

#include <deque>
#include <sstream>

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
    full.attributes
        = { { "position", 3, 0.25f, 0 }, { "normal", 2, 0.5f, 0 }, { "uv", 2, 1.0f, 0 }, { "id", 1, 0.0f, 1 } };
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
    StoreU64LE(
        bytes.data() + kHeaderChecksumOffset, HeaderChecksum(std::span<const uint8_t>(bytes.data(), headerRegionSize)));
    return bytes;
}

// A whole file from the container writer: one part, position only, an empty frame, two
// mesh frames (their sections are patterns: the container does not look inside them)
// with metadata, and a frame that reuses the first mesh frame's sections.
inline std::vector<uint8_t> SampleSequenceFile()
{
    using namespace Encoding;
    SequenceEncoderDescriptor descriptor;
    descriptor.playbackInfo = { 24, 1, 1 };
    descriptor.meshletTriangleLimit = 64;
    descriptor.meshletVertexLimit = 64;
    descriptor.attributes = { { "position", 3, 1.0f, 0 } };
    descriptor.materials = { { "m", 0 } };
    descriptor.geometryNames = { "g" };
    descriptor.parts = { { 0, 0 } };
    descriptor.socketNames = { "s" };
    descriptor.metadata = { { "k", "v" } };
    SequenceEncoder encoder;
    if (encoder.Initialize(descriptor) != ResultCode::Success)
        return {};

    std::deque<std::vector<uint8_t>> storage;
    auto keep = [&](size_t size, uint8_t seed) -> std::span<const uint8_t> {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(seed + 7 * i);
        storage.push_back(std::move(bytes));
        return storage.back();
    };
    auto frame = [&](bool mesh, uint8_t seed) {
        FrameHeader header;
        FrameSections sections;
        header.partMeshletCounts = { mesh ? 1u : 0u };
        header.partTriangleCounts = { mesh ? 2u : 0u };
        sections.components.resize(3);
        sections.dynamicComponents.resize(3);
        // One row per channel: a translated identity, stored without prediction.
        std::vector<uint32_t> row = { 0x3F800000u, 0, 0, 0, 0x3F800000u, 0, 0, 0, 0x3F800000u, seed, 0, 0 };
        storage.push_back(EncodeIntegerBlock(0, row, row.size()));
        sections.geometryTransforms.bytes = storage.back();
        row[10] = 0x3F800000u;
        storage.push_back(EncodeIntegerBlock(0, row, row.size()));
        sections.socketTransforms.bytes = storage.back();
        if (mesh) {
            header.summary.meshletCount = 1;
            header.summary.triangleCount = 2;
            header.summary.vertexCount = 4;
            header.summary.attributeMask = 1;
            header.summary.boundsMin = { -1.0f, -2.0f, -3.0f };
            header.summary.boundsMax = { 1.0f, 2.0f, 3.0f };
            header.metadata = { { "frame", std::to_string(seed) } };
            sections.topology.bytes = { keep(8, seed), keep(4, seed + 2), keep(4, seed + 3) };
            for (uint8_t c = 0; c < 3; ++c)
                sections.components[c].bytes[0] = keep(4, uint8_t(seed + 10 + c));
            sections.componentStats.bytes = keep(12, seed + 20);
            sections.meshletMetadata.bytes = keep(6, seed + 30);
        }
        return std::pair(header, sections);
    };

    auto [emptyHeader, emptySections] = frame(false, 0x40);
    auto [firstHeader, firstSections] = frame(true, 0x50);
    auto [secondHeader, secondSections] = frame(true, 0x60);
    auto [reuseHeader, reuseSections] = frame(true, 0x50);
    reuseSections.topology = TripleInput();
    reuseSections.topology.sourceFrame = 1;
    for (TripleInput& component : reuseSections.components) {
        component = TripleInput();
        component.sourceFrame = 1;
    }
    for (SectionInput* section : { &reuseSections.componentStats, &reuseSections.meshletMetadata }) {
        *section = SectionInput();
        section->sourceFrame = 1;
    }
    if (encoder.AddFrame(0, emptyHeader, emptySections) != ResultCode::Success
        || encoder.AddFrame(1, firstHeader, firstSections) != ResultCode::Success
        || encoder.AddFrame(2, secondHeader, secondSections) != ResultCode::Success
        || encoder.AddFrame(5, reuseHeader, reuseSections) != ResultCode::Success)
        return {};

    std::ostringstream out(std::ios::binary);
    Orvalo::STDOStreamWrapper stream(&out);
    FileHeaderRecord record;
    record.fileId = { 7 };
    record.writerVersion = { 1, 0, 0, 0 };
    if (encoder.Finish(&stream, record) != ResultCode::Success)
        return {};
    const std::string bytes = out.str();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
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
    StoreU64LE(
        file.data() + kHeaderChecksumOffset, HeaderChecksum(std::span<const uint8_t>(file.data(), headerRegionSize)));
}

} // namespace Orvalo::QRV::Fuzzing
