// A small container computed by hand, byte for byte, and read back.
#include "../ContainerFixture.h"

#include "file/io/SectionReader.h"

#include <gtest/gtest.h>

using namespace ContainerFixture;

namespace {

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end)
{
    return std::vector<uint8_t>(bytes.begin() + begin, bytes.begin() + end);
}

void AppendRange32(std::vector<uint8_t>& out, uint64_t start, uint32_t size)
{
    AppendU64(out, start);
    AppendU32(out, size);
}

void AppendTriple(std::vector<uint8_t>& out, uint64_t start, uint32_t a, uint32_t b, uint32_t c)
{
    AppendU64(out, start);
    AppendU32(out, a);
    AppendU32(out, b);
    AppendU32(out, c);
}

} // namespace

// Init segment: 88 + 8 (attribute) + 8 (part) + a 32-byte name block ("position" 16,
// "m" 8, "g" 8) = 136 bytes at 388. Directory: 120 + 44 + 3 x 20 = 224 bytes at 524.
// 388 + 136 + 224 = 748, so the header region is 768 bytes with 20 bytes of padding.
// Frame info: metadata block [0, 20), part counts [20, 48), geometry block [48, 56),
// padded to 64. Payload at 832: topology [0, 16), components [16, 28), stats [28, 40),
// meshlet metadata [40, 46); 878 bytes in all.
TEST(ContainerLayout, OneMeshFrameByHand)
{
    SequenceEncoder encoder;
    ASSERT_EQ(encoder.Initialize(HandDescriptor()), ResultCode::Success);
    const FrameInput frame = HandMeshFrame(7);
    ASSERT_EQ(Add(encoder, frame), ResultCode::Success);
    EXPECT_EQ(encoder.GetPayloadSize(), 46u);
    const std::vector<uint8_t> file = FinishToBytes(encoder);
    ASSERT_EQ(file.size(), 878u);

    // Header fields.
    EXPECT_EQ(LoadU64LE(file.data() + 0), kFileMagic);
    EXPECT_EQ(LoadU64LE(file.data() + 40), 878u);
    EXPECT_EQ(LoadU64LE(file.data() + 48), 768u);
    EXPECT_EQ(LoadU16LE(file.data() + 56), 1u);
    EXPECT_EQ(file[64], 0u);
    EXPECT_EQ(file[65], 3u);
    EXPECT_EQ(LoadU64LE(file.data() + 72), 64u);
    EXPECT_EQ(LoadU64LE(file.data() + 336), HeaderChecksum(Slice(file, 0, 768)));
    const uint32_t maxima[9] = { 8, 4, 4, 0, 0, 0, 1, 4, 2 };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(LoadU32LE(file.data() + 352 + 4 * i), maxima[i]) << "maximum " << i;
    EXPECT_EQ(LoadU32LE(file.data() + 388), 1u); // frameCount

    // The frame directory entry.
    std::vector<uint8_t> entry;
    AppendI32(entry, 7);
    AppendU32(entry, 0);
    AppendU32(entry, 1);
    AppendU32(entry, 2);
    AppendU32(entry, 4);
    AppendU64(entry, 1);
    for (float v : { -1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 3.0f })
        AppendF32(entry, v);
    AppendU64(entry, 832); // frame data
    AppendU64(entry, 46);
    AppendRange32(entry, 768, 20); // frame metadata
    AppendRange32(entry, 788, 28); // part counts
    AppendU64(entry, 816); // geometry transforms
    AppendU64(entry, 8);
    AppendRange32(entry, 0, 0); // socket transforms
    AppendTriple(entry, 832, 8, 4, 4); // topology
    AppendRange32(entry, 860, 12); // component stats
    AppendRange32(entry, 872, 6); // meshlet metadata
    AppendTriple(entry, 848, 4, 0, 0);
    AppendTriple(entry, 852, 4, 0, 0);
    AppendTriple(entry, 856, 4, 0, 0);
    EXPECT_EQ(Slice(file, 524, 748), entry);
    EXPECT_EQ(Slice(file, 748, 768), std::vector<uint8_t>(20, 0));

    // The frame info segment.
    std::vector<uint8_t> info;
    AppendU32(info, 1); // one metadata pair
    AppendU32(info, 4);
    AppendBytes(info, std::vector<uint8_t> { 'k', 0, 0, 0 });
    AppendU32(info, 4);
    AppendBytes(info, std::vector<uint8_t> { 'v', 0, 0, 0 });
    AppendU32(info, 1); // meshlet counts: one value of width 1
    AppendU32(info, 1);
    AppendU32(info, 1);
    AppendU32(info, 1); // triangle counts: one value of width 2
    AppendU32(info, 2);
    AppendU32(info, 2);
    AppendU32(info, 0); // no vertex attribute masks
    AppendBytes(info, Pattern(8, 0x40));
    AppendZeros(info, 8);
    EXPECT_EQ(Slice(file, 768, 832), info);

    // The payload, in append order.
    std::vector<uint8_t> payload;
    for (const auto& [size, seed] : std::vector<std::pair<size_t, uint8_t>> {
             { 8, 1 }, { 4, 2 }, { 4, 3 }, { 4, 10 }, { 4, 11 }, { 4, 12 }, { 12, 20 }, { 6, 30 } })
        AppendBytes(payload, Pattern(size, seed));
    EXPECT_EQ(Slice(file, 832, 878), payload);

    // And back.
    SequenceDecoder decoder;
    ASSERT_EQ(OpenFile(file, decoder), ResultCode::Success);
    EXPECT_EQ(decoder.GetFrameDirectory().entries, encoder.GetFrameDirectory().entries);
    EXPECT_EQ(decoder.GetFrameRange(), (std::pair<int32_t, int32_t>(7, 7)));
    EXPECT_EQ(decoder.GetFrameInfoSegmentRange(), (ByteRange { 768, 832 }));
    const HeaderFields fields = decoder.GetHeaderFields();
    EXPECT_EQ(fields.headerRegionSize, 768u);
    EXPECT_EQ(fields.frameInfoSegmentSize, 64u);
    EXPECT_EQ(fields.writerCodes, (std::array<uint8_t, 2> { 0, 3 }));
    EXPECT_EQ(decoder.GetInitSegment().frameCount, 1u);
    EXPECT_EQ(decoder.GetInitSegment().boundsMin, (std::array<float, 3> { -1.0f, -2.0f, -3.0f }));
    EXPECT_EQ(decoder.GetFileHeader().maxima.maxTopologyDataBytes, 8u);

    Orvalo::MemoryCacheStream stream;
    stream.write(std::span<const uint8_t>(file));
    FrameDirectoryEntry found;
    ASSERT_EQ(decoder.GetFrameDirectoryEntry(0, &found), ResultCode::Success);
    std::vector<uint8_t> metadataBlock;
    std::vector<uint8_t> countsBlock;
    ASSERT_EQ(ReadStreamRange(&stream, found.frameMetadataRange, &metadataBlock), ResultCode::Success);
    ASSERT_EQ(ReadStreamRange(&stream, found.partCountsRange, &countsBlock), ResultCode::Success);
    FrameHeader header;
    ASSERT_EQ(decoder.DecodeFrameHeader(0, metadataBlock, countsBlock, &header), ResultCode::Success);
    EXPECT_EQ(header.summary, frame.header.summary);
    EXPECT_EQ(header.metadata, frame.header.metadata);
    EXPECT_EQ(header.partTriangleCounts, frame.header.partTriangleCounts);
    std::vector<uint8_t> stats;
    ASSERT_EQ(ReadStreamRange(&stream, found.componentStatsRange, &stats), ResultCode::Success);
    EXPECT_EQ(stats, Pattern(12, 20));
}

// A frame without a mesh is its base block alone: 388 + 120 + 120 = 628, a 640-byte
// header region; the 20-byte part counts block pads to a 64-byte frame info segment;
// no payload. The sequence bounds stay the empty box.
TEST(ContainerLayout, FrameWithoutMeshByHand)
{
    SequenceEncoderDescriptor descriptor = HandDescriptor();
    descriptor.geometryNames.clear();
    descriptor.parts.clear();
    SequenceEncoder encoder;
    ASSERT_EQ(encoder.Initialize(descriptor), ResultCode::Success);
    FrameInput frame = HandEmptyFrame(-3);
    frame.header.partMeshletCounts.clear();
    frame.header.partTriangleCounts.clear();
    frame.sections.geometryTransforms = {};
    ASSERT_EQ(Add(encoder, frame), ResultCode::Success);
    const std::vector<uint8_t> file = FinishToBytes(encoder);
    ASSERT_EQ(file.size(), 704u);
    EXPECT_EQ(LoadU64LE(file.data() + 48), 640u);
    EXPECT_EQ(LoadU64LE(file.data() + 40), 704u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LoadU32LE(file.data() + 388 + 20 + 4 * i), 0x7F7FFFFFu);
        EXPECT_EQ(LoadU32LE(file.data() + 388 + 32 + 4 * i), 0xFF7FFFFFu);
    }
    std::vector<uint8_t> counts;
    for (int i = 0; i < 5; ++i)
        AppendU32(counts, 0);
    AppendZeros(counts, 44);
    EXPECT_EQ(Slice(file, 640, 704), counts);
    EXPECT_EQ(LoadU64LE(file.data() + 508 + 80), 640u); // part counts start
    EXPECT_EQ(LoadU32LE(file.data() + 508 + 88), 20u);

    SequenceDecoder decoder;
    ASSERT_EQ(OpenFile(file, decoder), ResultCode::Success);
    EXPECT_EQ(decoder.GetFrameRange(), (std::pair<int32_t, int32_t>(-3, -3)));
}
