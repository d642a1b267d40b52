// Descriptors, frames and written containers shared by the container writer and reader tests.
#pragma once

#include "file/format/FileHeader.h"
#include "file/format/HeaderChecksum.h"
#include "file/io/ByteWriter.h"
#include "file/io/MemoryCacheStream.h"
#include "file/reading/SequenceDecoder.h"
#include "file/writing/SequenceEncoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace ContainerFixture {

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;

// One frame's inputs; owns the bytes its spans point at, so it moves but never copies.
struct FrameInput {
    FrameInput() = default;
    FrameInput(FrameInput&&) = default;
    FrameInput& operator=(FrameInput&&) = default;
    FrameInput(const FrameInput&) = delete;

    std::span<const uint8_t> Keep(std::vector<uint8_t> bytes)
    {
        storage.push_back(std::move(bytes));
        return storage.back();
    }

    int32_t number = 0;
    FrameHeader header;
    FrameSections sections;
    std::deque<std::vector<uint8_t>> storage;
};

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + 7 * i);
    return bytes;
}

// Position only, one material, one geometry, one part, no sockets.
inline SequenceEncoderDescriptor HandDescriptor()
{
    SequenceEncoderDescriptor d;
    d.playbackInfo = { 24, 1, 1 };
    d.meshletTriangleLimit = 64;
    d.meshletVertexLimit = 64;
    d.attributes = { { "position", 3, 1.0f, 0 } };
    d.materials = { { "m", 0 } };
    d.geometryNames = { "g" };
    d.parts = { { 0, 0 } };
    return d;
}

inline FileHeaderRecord SampleRecord()
{
    FileHeaderRecord record;
    for (int i = 0; i < 16; ++i)
        record.fileId[i] = static_cast<uint8_t>(i + 1);
    record.writerVersion = { 1, 0, 0, 0 };
    record.writerCodes = { 0, 3 };
    return record;
}

// A frame without a mesh for HandDescriptor: its part counts and a geometry block.
inline FrameInput HandEmptyFrame(int32_t number)
{
    FrameInput frame;
    frame.number = number;
    frame.header.partMeshletCounts = { 0 };
    frame.header.partTriangleCounts = { 0 };
    frame.sections.components.resize(3);
    frame.sections.dynamicComponents.resize(3);
    frame.sections.geometryTransforms.bytes = frame.Keep(Pattern(8, 0x40));
    return frame;
}

// A mesh frame for HandDescriptor, every section as bytes: topology 8 + 4 + 4 bytes,
// each position component 4 data bytes, 12 bytes of component stats and 6 bytes of
// meshlet metadata; one metadata pair and an 8-byte geometry block.
inline FrameInput HandMeshFrame(int32_t number)
{
    FrameInput frame = HandEmptyFrame(number);
    FrameSummary& s = frame.header.summary;
    s.meshletCount = 1;
    s.triangleCount = 2;
    s.vertexCount = 4;
    s.attributeMask = 1;
    s.boundsMin = { -1.0f, -2.0f, -3.0f };
    s.boundsMax = { 1.0f, 2.0f, 3.0f };
    frame.header.metadata = { { "k", "v" } };
    frame.header.partMeshletCounts = { 1 };
    frame.header.partTriangleCounts = { 2 };
    frame.sections.topology.bytes = { frame.Keep(Pattern(8, 1)), frame.Keep(Pattern(4, 2)), frame.Keep(Pattern(4, 3)) };
    for (int c = 0; c < 3; ++c)
        frame.sections.components[c].bytes[0] = frame.Keep(Pattern(4, static_cast<uint8_t>(10 + c)));
    frame.sections.componentStats.bytes = frame.Keep(Pattern(12, 20));
    frame.sections.meshletMetadata.bytes = frame.Keep(Pattern(6, 30));
    return frame;
}

// A dynamic frame on `base` (a HandMeshFrame): the base mesh by reference, a 4-byte
// meshlet partition and one dynamic triple for component 1, appended by the caller.
inline FrameInput HandDynamicFrame(SequenceEncoder& encoder, int32_t number, uint32_t base)
{
    FrameInput f = HandMeshFrame(number);
    f.header.summary.dynamicMeshletCount = 1;
    f.header.metadata.clear();
    f.sections.topology = {};
    f.sections.topology.sourceFrame = base;
    for (TripleInput& c : f.sections.components) {
        c = {};
        c.sourceFrame = base;
    }
    f.sections.componentStats = {};
    f.sections.componentStats.sourceFrame = base;
    f.sections.meshletMetadata = {};
    f.sections.meshletMetadata.sourceFrame = base;
    ByteRange partition;
    EXPECT_EQ(encoder.AppendSection(f.Keep(Pattern(4, 70)), &partition), ResultCode::Success);
    std::array<ByteRange, 3> triple;
    EXPECT_EQ(
        encoder.AppendSections({ f.Keep(Pattern(8, 71)), f.Keep(Pattern(4, 72)), {} }, &triple), ResultCode::Success);
    f.sections.meshletPartition.rangesGiven = true;
    f.sections.meshletPartition.range = partition;
    f.sections.dynamicComponents[1].rangesGiven = true;
    f.sections.dynamicComponents[1].ranges.ranges = triple;
    f.sections.frameData = { partition.begin, triple[2].end };
    return f;
}

inline ResultCode Add(SequenceEncoder& encoder, const FrameInput& frame)
{
    return encoder.AddFrame(frame.number, frame.header, frame.sections);
}

inline std::vector<uint8_t> StreamBytes(Orvalo::MemoryCacheStream& stream)
{
    std::vector<uint8_t> bytes(stream.GetSize());
    stream.seekg(0);
    stream.read(std::span<uint8_t>(bytes));
    return bytes;
}

// Finishes into memory and returns the file's bytes (empty when Finish fails).
inline std::vector<uint8_t> FinishToBytes(SequenceEncoder& encoder, const FileHeaderRecord& record = SampleRecord())
{
    Orvalo::MemoryCacheStream out;
    if (encoder.Finish(&out, record) != ResultCode::Success)
        return {};
    return StreamBytes(out);
}

inline uint64_t HeaderRegionSizeOf(const std::vector<uint8_t>& file) { return LoadU64LE(file.data() + 48); }

// Stores a fresh checksum, so that a changed header region reaches the checks behind it.
inline void Reseal(std::vector<uint8_t>& file, uint64_t regionSize)
{
    StoreU64LE(file.data() + kHeaderChecksumOffset, HeaderChecksum(std::span<const uint8_t>(file.data(), regionSize)));
}

// Opens `regionSize` bytes of the file from an allocation of exactly that size.
inline ResultCode OpenRegion(const std::vector<uint8_t>& file, uint64_t regionSize, SequenceDecoder& decoder)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[regionSize + 1]);
    std::copy(file.begin(), file.begin() + regionSize, exact.get());
    return decoder.Open(ByteCursor(exact.get(), regionSize));
}

inline ResultCode OpenFile(const std::vector<uint8_t>& file, SequenceDecoder& decoder)
{
    return OpenRegion(file, std::min<uint64_t>(HeaderRegionSizeOf(file), file.size()), decoder);
}

} // namespace ContainerFixture
