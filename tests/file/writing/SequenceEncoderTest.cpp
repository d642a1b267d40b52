// Container writer: payload appends, every ordered refusal of AddFrame, all-or-nothing
// recording, failed payload writes and Finish.
#include "../ContainerFixture.h"

#include "file/io/SectionReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace ContainerFixture;

namespace {

// Payload storage whose writes fail once more than `limit` bytes were written.
class FailingStream final : public Orvalo::OStream, public Orvalo::IStream {
public:
    explicit FailingStream(uint64_t writeLimit)
        : limit(writeLimit)
    {
    }
    void write(const std::span<const uint8_t>& bytes) override
    {
        written += bytes.size();
        if (written > limit)
            failed = true;
        else
            store.write(bytes);
    }
    bool fail() override { return failed || store.fail(); }
    uint64_t tellp() override { return store.tellp(); }
    Orvalo::OStream& seekp(uint64_t position) override
    {
        store.seekp(position);
        return *this;
    }
    void read(const std::span<uint8_t>& bytes) override { store.read(bytes); }
    bool good() override { return !failed && store.good(); }
    bool bad() override { return false; }
    bool eof() override { return store.eof(); }
    Orvalo::IStream& seekg(uint64_t position) override
    {
        store.seekg(position);
        return *this;
    }
    uint64_t tellg() override { return store.tellg(); }
    uint64_t gcount() override { return store.gcount(); }

private:
    Orvalo::MemoryCacheStream store;
    uint64_t limit;
    uint64_t written = 0;
    bool failed = false;
};

std::span<const uint8_t> Span(const std::vector<uint8_t>& bytes) { return bytes; }

// What a refused frame must leave exactly as it was.
struct EncoderState {
    explicit EncoderState(const SequenceEncoder& e)
        : frames(e.GetFrameDirectory().entries.size())
        , payloadSize(e.GetPayloadSize())
        , frameInfo(e.GetFrameInfoSegment())
        , maxima(e.GetFileMaxima())
        , failed(e.IsFailed())
    {
    }
    bool operator==(const EncoderState&) const = default;

    size_t frames;
    uint64_t payloadSize;
    std::vector<uint8_t> frameInfo;
    FileMaxima maxima;
    bool failed;
};

} // namespace

TEST(SequenceEncoderPayload, AppendsAlignEveryNonEmptySection)
{
    SequenceEncoder encoder; // appending needs no Initialize
    const std::vector<uint8_t> six = Pattern(6, 1);
    ByteRange range { 99, 99 };
    ASSERT_EQ(encoder.AppendSection(Span(six), &range), ResultCode::Success);
    EXPECT_EQ(range, (ByteRange { 0, 6 }));

    // An empty section writes nothing, not even alignment.
    ASSERT_EQ(encoder.AppendSection({}, &range), ResultCode::Success);
    EXPECT_EQ(range, (ByteRange { 0, 0 }));
    EXPECT_EQ(encoder.GetPayloadSize(), 6u);

    // A triple's sections are whole words.
    std::array<ByteRange, 3> ranges;
    EXPECT_EQ(encoder.AppendSections({ Span(six), {}, {} }, &ranges), ResultCode::InvalidArguments);
    EXPECT_EQ(encoder.GetPayloadSize(), 6u);

    const std::vector<uint8_t> four = Pattern(4, 2);
    const std::vector<uint8_t> eight = Pattern(8, 3);
    ASSERT_EQ(encoder.AppendSections({ Span(four), {}, Span(eight) }, &ranges), ResultCode::Success);
    EXPECT_EQ(ranges[0], (ByteRange { 8, 12 }));
    EXPECT_EQ(ranges[1], (ByteRange { 12, 12 }));
    EXPECT_EQ(ranges[2], (ByteRange { 12, 20 }));
    EXPECT_EQ(encoder.GetPayloadSize(), 20u);

    ASSERT_EQ(encoder.AppendSections({ std::span<const uint8_t>(), {}, {} }, &ranges), ResultCode::Success);
    EXPECT_EQ(ranges, (std::array<ByteRange, 3> {}));
    EXPECT_EQ(encoder.GetPayloadSize(), 20u);

    std::vector<uint8_t> back(20);
    ASSERT_EQ(encoder.ReadPayload({ 0, 20 }, back), ResultCode::Success);
    std::vector<uint8_t> expected = six;
    AppendZeros(expected, 2);
    AppendBytes(expected, four);
    AppendBytes(expected, eight);
    EXPECT_EQ(back, expected);

    EXPECT_EQ(encoder.AppendSection(Span(six), nullptr), ResultCode::InvalidArguments);
    EXPECT_EQ(encoder.AppendSections({ Span(four), {}, {} }, nullptr), ResultCode::InvalidArguments);
    std::vector<uint8_t> two(2);
    EXPECT_EQ(encoder.ReadPayload({ 4, 2 }, {}), ResultCode::InvalidArguments);
    EXPECT_EQ(encoder.ReadPayload({ 19, 21 }, two), ResultCode::InvalidArguments);
    EXPECT_EQ(encoder.ReadPayload({ 0, 4 }, two), ResultCode::InvalidArguments);
    EXPECT_EQ(encoder.ReadPayload({ 20, 20 }, {}), ResultCode::Success);

    // Streams are replaced only before the first payload byte.
    Orvalo::MemoryCacheStream other;
    EXPECT_EQ(encoder.SetPayloadStreams(&other, &other), ResultCode::ApiMisuse);
    SequenceEncoder fresh;
    EXPECT_EQ(fresh.SetPayloadStreams(nullptr, &other), ResultCode::InvalidArguments);
    EXPECT_EQ(fresh.SetPayloadStreams(&other, &other), ResultCode::Success);
    ASSERT_EQ(fresh.AppendSection(Span(six), &range), ResultCode::Success);
    EXPECT_EQ(other.GetSize(), 6u);
}

TEST(SequenceEncoderPayload, FailedWriteMakesTheEncoderFailed)
{
    FailingStream stream(10);
    SequenceEncoder encoder;
    ASSERT_EQ(encoder.SetPayloadStreams(&stream, &stream), ResultCode::Success);
    ASSERT_EQ(encoder.Initialize(HandDescriptor()), ResultCode::Success);
    // The frame's 46 payload bytes do not fit: the frame is refused and the encoder failed.
    const EncoderState before(encoder);
    EXPECT_EQ(Add(encoder, HandMeshFrame(0)), ResultCode::IOError);
    EXPECT_TRUE(encoder.IsFailed());
    EXPECT_EQ(encoder.GetFrameDirectory().entries.size(), 0u);
    EXPECT_EQ(encoder.GetFrameInfoSegment(), before.frameInfo);
    EXPECT_EQ(encoder.GetFileMaxima(), before.maxima);

    ByteRange range;
    EXPECT_EQ(encoder.AppendSection(Span(Pattern(4, 0)), &range), ResultCode::ApiMisuse);
    EXPECT_EQ(Add(encoder, HandEmptyFrame(1)), ResultCode::ApiMisuse);
    Orvalo::MemoryCacheStream out;
    EXPECT_EQ(encoder.Finish(&out, SampleRecord()), ResultCode::ApiMisuse);

    FailingStream direct(3);
    SequenceEncoder appender;
    ASSERT_EQ(appender.SetPayloadStreams(&direct, &direct), ResultCode::Success);
    EXPECT_EQ(appender.AppendSection(Span(Pattern(4, 0)), &range), ResultCode::IOError);
    EXPECT_TRUE(appender.IsFailed());
}

TEST(SequenceEncoderAddFrame, OrderedRefusalsChangeNothing)
{
    using Mutation = std::function<void(FrameInput&)>;
    struct Case {
        const char* what;
        Mutation mutate;
    };
    const auto bytes = [](FrameInput& f, size_t n) { return f.Keep(Pattern(n, 5)); };
    const Case cases[] = {
        { "base frame given", [](FrameInput& f) { f.header.summary.baseFrame = 0; } },
        { "same frame number", [](FrameInput& f) { f.number = 10; } },
        { "lower frame number", [](FrameInput& f) { f.number = -1; } },
        { "two component inputs", [](FrameInput& f) { f.sections.components.resize(2); } },
        { "four dynamic inputs", [](FrameInput& f) { f.sections.dynamicComponents.resize(4); } },
        { "attribute bit past the attributes", [](FrameInput& f) { f.header.summary.attributeMask = 0b11; } },
        { "part counts do not add up", [](FrameInput& f) { f.header.partMeshletCounts = { 2 }; } },
        { "one vertex mask too many",
            [](FrameInput& f) {
                f.header.vertexAttributeMasks = { 1, 1 };
            } },
        { "metadata with an empty key",
            [](FrameInput& f) {
                f.header.metadata = { { "", "v" } };
            } },
        { "metadata keys repeat",
            [](FrameInput& f) {
                f.header.metadata = { { "a", "1" }, { "a", "2" } };
            } },
        { "topology names this frame", [](FrameInput& f) { f.sections.topology.sourceFrame = 1; } },
        { "topology bytes of 6", [&](FrameInput& f) { f.sections.topology.bytes[0] = bytes(f, 6); } },
        { "topology range past the payload",
            [](FrameInput& f) {
                f.sections.topology = {};
                f.sections.topology.rangesGiven = true;
                f.sections.topology.ranges.ranges = { ByteRange { 0, 16 }, ByteRange { 16, 44 }, ByteRange { 44, 48 } };
            } },
        { "topology ranges apart",
            [](FrameInput& f) {
                f.sections.topology = {};
                f.sections.topology.rangesGiven = true;
                f.sections.topology.ranges.ranges = { ByteRange { 0, 8 }, ByteRange { 12, 16 }, ByteRange { 16, 16 } };
            } },
        { "topology range unaligned",
            [](FrameInput& f) {
                f.sections.topology = {};
                f.sections.topology.rangesGiven = true;
                f.sections.topology.ranges.ranges = { ByteRange { 2, 10 }, ByteRange { 10, 14 }, ByteRange { 14, 14 } };
            } },
        { "topology size unaligned",
            [](FrameInput& f) {
                f.sections.topology = {};
                f.sections.topology.rangesGiven = true;
                f.sections.topology.ranges.ranges = { ByteRange { 0, 6 }, ByteRange { 6, 6 }, ByteRange { 6, 6 } };
            } },
        { "component names a later frame", [](FrameInput& f) { f.sections.components[1].sourceFrame = 7; } },
        { "stats name a later frame", [](FrameInput& f) { f.sections.componentStats.sourceFrame = 1; } },
        { "stats range past the payload",
            [](FrameInput& f) {
                f.sections.componentStats = {};
                f.sections.componentStats.rangesGiven = true;
                f.sections.componentStats.range = { 40, 48 };
            } },
        { "stats range unaligned",
            [](FrameInput& f) {
                f.sections.componentStats = {};
                f.sections.componentStats.rangesGiven = true;
                f.sections.componentStats.range = { 2, 6 };
            } },
        { "meshlet metadata above 2^32 bytes",
            [](FrameInput& f) {
                f.sections.meshletMetadata.bytes
                    = std::span<const uint8_t>(f.Keep(Pattern(1, 0)).data(), size_t(1) << 32);
            } },
        { "geometry block as a range",
            [](FrameInput& f) {
                f.sections.geometryTransforms = {};
                f.sections.geometryTransforms.rangesGiven = true;
                f.sections.geometryTransforms.range = { 0, 4 };
            } },
        { "frame data past the payload",
            [](FrameInput& f) {
                f.sections.frameData = { 0, 47 };
            } },
        { "frame data unaligned",
            [](FrameInput& f) {
                f.sections.frameData = { 2, 6 };
            } },
        { "frame data backwards",
            [](FrameInput& f) {
                f.sections.frameData = { 8, 4 };
            } },
        { "frame data beside bytes",
            [](FrameInput& f) {
                f.sections.frameData = { 0, 16 };
            } },
        { "components on a frame without a mesh",
            [](FrameInput& f) {
                f.header.summary = FrameSummary {};
                f.header.partMeshletCounts = { 0 };
                f.header.partTriangleCounts = { 0 };
            } },
        { "no geometry block", [](FrameInput& f) { f.sections.geometryTransforms = {}; } },
        { "socket block without socket names",
            [&](FrameInput& f) { f.sections.socketTransforms.bytes = bytes(f, 4); } },
        { "mesh without topology", [](FrameInput& f) { f.sections.topology = {}; } },
        { "dynamic meshlets on a frame that is not dynamic",
            [](FrameInput& f) { f.header.summary.dynamicMeshletCount = 1; } },
        { "dynamic stats on a frame that is not dynamic",
            [&](FrameInput& f) { f.sections.dynamicStats.bytes = bytes(f, 4); } },
        { "dynamic triple on a frame that is not dynamic",
            [&](FrameInput& f) { f.sections.dynamicComponents[0].bytes[0] = bytes(f, 4); } },
        { "dynamic frame with bytes to append",
            [&](FrameInput& f) {
                f.sections.meshletPartition.bytes = bytes(f, 4);
                f.sections.dynamicComponents[0].bytes[0] = bytes(f, 4);
                f.header.summary.dynamicMeshletCount = 1;
            } },
        { "dynamic frame without a base",
            [](FrameInput& f) {
                f.sections.topology.bytes = {};
                f.sections.topology.rangesGiven = true;
                f.sections.topology.ranges.ranges = { ByteRange { 0, 8 }, ByteRange { 8, 8 }, ByteRange { 8, 8 } };
                for (TripleInput& c : f.sections.components)
                    c.sourceFrame = 0;
                f.sections.componentStats.sourceFrame = 0;
                f.sections.meshletMetadata.sourceFrame = 0;
                f.sections.meshletPartition.rangesGiven = true;
                f.sections.meshletPartition.range = { 16, 20 };
                f.sections.dynamicComponents[0].rangesGiven = true;
                f.sections.dynamicComponents[0].ranges.ranges
                    = { ByteRange { 20, 24 }, ByteRange { 24, 24 }, ByteRange { 24, 24 } };
                f.header.summary.dynamicMeshletCount = 1;
            } },
    };

    for (const Case& c : cases) {
        SequenceEncoder encoder;
        ASSERT_EQ(encoder.Initialize(HandDescriptor()), ResultCode::Success);
        ASSERT_EQ(Add(encoder, HandMeshFrame(10)), ResultCode::Success);
        FrameInput frame = HandMeshFrame(11);
        c.mutate(frame);
        const EncoderState before(encoder);
        EXPECT_EQ(Add(encoder, frame), ResultCode::InvalidArguments) << c.what;
        EXPECT_TRUE(EncoderState(encoder) == before) << c.what;
        // The refusal left the encoder usable.
        EXPECT_EQ(Add(encoder, HandMeshFrame(11)), ResultCode::Success) << c.what;
    }

    SequenceEncoder uninitialized;
    EXPECT_EQ(Add(uninitialized, HandMeshFrame(0)), ResultCode::ApiMisuse);
}

TEST(SequenceEncoderAddFrame, FrameNumbersReferencesAndFrameData)
{
    SequenceEncoder encoder;
    ASSERT_EQ(encoder.Initialize(HandDescriptor()), ResultCode::Success);
    ASSERT_EQ(Add(encoder, HandMeshFrame(-5)), ResultCode::Success);
    ASSERT_EQ(Add(encoder, HandMeshFrame(3)), ResultCode::Success);
    EXPECT_EQ(Add(encoder, HandMeshFrame(3)), ResultCode::InvalidArguments);

    // Every section a reference or a range and no frame data: an empty frame data range.
    FrameInput frame = HandMeshFrame(4);
    const FrameDirectoryEntry first = encoder.GetFrameDirectory().entries[0];
    frame.sections.topology = {};
    frame.sections.topology.sourceFrame = 1;
    for (TripleInput& c : frame.sections.components) {
        c = {};
        c.sourceFrame = 0;
    }
    frame.sections.componentStats = {};
    frame.sections.componentStats.rangesGiven = true;
    frame.sections.componentStats.range = first.componentStatsRange;
    frame.sections.meshletMetadata = {};
    frame.sections.meshletMetadata.sourceFrame = 0;
    frame.sections.geometryTransforms = {};
    frame.sections.geometryTransforms.sourceFrame = 0;
    const uint64_t payloadBefore = encoder.GetPayloadSize();
    ASSERT_EQ(Add(encoder, frame), ResultCode::Success);
    EXPECT_EQ(encoder.GetPayloadSize(), payloadBefore);
    const FrameDirectoryEntry& entry = encoder.GetFrameDirectory().entries[2];
    EXPECT_TRUE(entry.frameDataRange.Empty());
    EXPECT_EQ(entry.topologyTriple, encoder.GetFrameDirectory().entries[1].topologyTriple);
    EXPECT_EQ(entry.componentTriples, first.componentTriples);
    EXPECT_EQ(entry.geometryTransformsRange, first.geometryTransformsRange);
    // Frames whose part counts repeat share one block.
    EXPECT_EQ(entry.partCountsRange, first.partCountsRange);

    // Sections the caller appended itself, with the frame data range it gives.
    FrameInput own = HandMeshFrame(5);
    std::array<ByteRange, 3> topology;
    ASSERT_EQ(encoder.AppendSections(own.sections.topology.bytes, &topology), ResultCode::Success);
    own.sections.topology = {};
    own.sections.topology.rangesGiven = true;
    own.sections.topology.ranges.ranges = topology;
    for (TripleInput& c : own.sections.components) {
        c = {};
        c.sourceFrame = 0;
    }
    for (SectionInput* s : { &own.sections.componentStats, &own.sections.meshletMetadata }) {
        ByteRange range;
        ASSERT_EQ(encoder.AppendSection(s->bytes, &range), ResultCode::Success);
        *s = {};
        s->rangesGiven = true;
        s->range = range;
    }
    own.sections.frameData = { topology[0].begin, encoder.GetPayloadSize() };
    ASSERT_EQ(Add(encoder, own), ResultCode::Success);
    EXPECT_EQ(encoder.GetFrameDirectory().entries[3].frameDataRange, own.sections.frameData);
}

TEST(SequenceEncoderAddFrame, PartCountsBlocksAreSharedWithThePreviousFrameOnly)
{
    SequenceEncoderDescriptor descriptor = HandDescriptor();
    descriptor.parts.push_back({ 0, 0 });
    descriptor.socketNames = { "hand" };
    SequenceEncoder encoder;
    ASSERT_EQ(encoder.Initialize(descriptor), ResultCode::Success);
    const auto frameWith = [](int32_t number, uint32_t first, std::vector<uint8_t> socket = Pattern(4, 9)) {
        FrameInput f = HandMeshFrame(number);
        f.header.partMeshletCounts = { first, 1 - first };
        f.header.partTriangleCounts = { 2 * first, 2 - 2 * first };
        f.sections.socketTransforms.bytes = f.Keep(std::move(socket));
        return f;
    };
    ASSERT_EQ(Add(encoder, frameWith(0, 1)), ResultCode::Success);
    ASSERT_EQ(Add(encoder, frameWith(1, 1)), ResultCode::Success);
    ASSERT_EQ(Add(encoder, frameWith(2, 0)), ResultCode::Success);
    ASSERT_EQ(Add(encoder, frameWith(3, 1)), ResultCode::Success);
    const auto& entries = encoder.GetFrameDirectory().entries;
    EXPECT_EQ(entries[1].partCountsRange, entries[0].partCountsRange);
    EXPECT_NE(entries[2].partCountsRange, entries[1].partCountsRange);
    EXPECT_NE(entries[3].partCountsRange, entries[0].partCountsRange);
    EXPECT_NE(entries[3].partCountsRange, entries[2].partCountsRange);

    // A socket block above 2^32 bytes is refused after the frame's part counts block
    // was stored; the block goes with the refused frame, and the next frame with the
    // same counts stores its own instead of pointing at the previous frame's.
    FrameInput huge = frameWith(4, 0);
    huge.sections.socketTransforms.bytes
        = std::span<const uint8_t>(huge.sections.socketTransforms.bytes.data(), size_t(1) << 32);
    const EncoderState before(encoder);
    EXPECT_EQ(Add(encoder, huge), ResultCode::InvalidArguments);
    EXPECT_TRUE(EncoderState(encoder) == before);
    ASSERT_EQ(Add(encoder, frameWith(5, 0)), ResultCode::Success);
    EXPECT_NE(entries[4].partCountsRange, entries[3].partCountsRange);

    const std::vector<uint8_t> file = FinishToBytes(encoder);
    SequenceDecoder decoder;
    ASSERT_EQ(OpenFile(file, decoder), ResultCode::Success);
    Orvalo::MemoryCacheStream stream;
    stream.write(std::span<const uint8_t>(file));
    for (uint32_t i = 0; i < decoder.GetFrameCount(); ++i) {
        FrameDirectoryEntry entry;
        ASSERT_EQ(decoder.GetFrameDirectoryEntry(i, &entry), ResultCode::Success);
        std::vector<uint8_t> metadata;
        std::vector<uint8_t> counts;
        ASSERT_EQ(ReadStreamRange(&stream, entry.frameMetadataRange, &metadata), ResultCode::Success);
        ASSERT_EQ(ReadStreamRange(&stream, entry.partCountsRange, &counts), ResultCode::Success);
        FrameHeader header;
        ASSERT_EQ(decoder.DecodeFrameHeader(i, metadata, counts, &header), ResultCode::Success) << i;
        const uint32_t first = i == 2 || i == 4 ? 0 : 1;
        EXPECT_EQ(header.partMeshletCounts, (std::vector<uint32_t> { first, 1 - first })) << i;
    }
}

TEST(SequenceEncoderAddFrame, DynamicFramesNeedTheirBaseMesh)
{
    SequenceEncoderDescriptor descriptor = HandDescriptor();
    descriptor.parts.push_back({ 0, 0 });
    SequenceEncoder encoder;
    ASSERT_EQ(encoder.Initialize(descriptor), ResultCode::Success);
    FrameInput base = HandMeshFrame(0);
    base.header.summary.meshletCount = 2;
    base.header.summary.triangleCount = 5;
    base.header.partMeshletCounts = { 1, 1 };
    base.header.partTriangleCounts = { 2, 3 };
    ASSERT_EQ(Add(encoder, base), ResultCode::Success);
    FrameInput meshlessFrame = HandEmptyFrame(1);
    meshlessFrame.header.partMeshletCounts = { 0, 0 };
    meshlessFrame.header.partTriangleCounts = { 0, 0 };
    ASSERT_EQ(Add(encoder, meshlessFrame), ResultCode::Success);

    const auto dynamicFrame = [&](int32_t number, uint32_t baseIndex) {
        FrameInput f = HandMeshFrame(number);
        f.header.summary.meshletCount = 2;
        f.header.summary.triangleCount = 5;
        f.header.summary.dynamicMeshletCount = 1;
        f.header.partMeshletCounts = { 1, 1 };
        f.header.partTriangleCounts = { 2, 3 };
        f.sections.topology = {};
        f.sections.topology.sourceFrame = baseIndex;
        for (TripleInput& c : f.sections.components) {
            c = {};
            c.sourceFrame = baseIndex;
        }
        f.sections.componentStats = {};
        f.sections.componentStats.sourceFrame = baseIndex;
        f.sections.meshletMetadata = {};
        f.sections.meshletMetadata.sourceFrame = baseIndex;
        ByteRange partition;
        EXPECT_EQ(encoder.AppendSection(f.Keep(Pattern(4, 70)), &partition), ResultCode::Success);
        std::array<ByteRange, 3> triple;
        EXPECT_EQ(encoder.AppendSections({ f.Keep(Pattern(8, 71)), {}, {} }, &triple), ResultCode::Success);
        f.sections.meshletPartition.rangesGiven = true;
        f.sections.meshletPartition.range = partition;
        f.sections.dynamicComponents[2].rangesGiven = true;
        f.sections.dynamicComponents[2].ranges.ranges = triple;
        f.sections.frameData = { partition.begin, triple[2].end };
        return f;
    };

    FrameInput dynamic = dynamicFrame(2, 0);
    ASSERT_EQ(Add(encoder, dynamic), ResultCode::Success);
    EXPECT_EQ(encoder.GetFrameDirectory().summaries[2].baseFrame, 0u);

    // Per-part triangle counts that differ from the base's.
    FrameInput other = dynamicFrame(3, 0);
    other.header.partTriangleCounts = { 3, 2 };
    EXPECT_EQ(Add(encoder, other), ResultCode::InvalidArguments);
    // References to a frame without a mesh give no topology.
    FrameInput meshless = dynamicFrame(3, 1);
    EXPECT_EQ(Add(encoder, meshless), ResultCode::InvalidArguments);
    // A dynamic frame's mesh ranges are its base's, but it is no base itself.
    FrameInput onDynamic = dynamicFrame(3, 2);
    ASSERT_EQ(Add(encoder, onDynamic), ResultCode::Success);
    EXPECT_EQ(encoder.GetFrameDirectory().summaries[3].baseFrame, 0u);

    const std::vector<uint8_t> file = FinishToBytes(encoder);
    SequenceDecoder decoder;
    ASSERT_EQ(OpenFile(file, decoder), ResultCode::Success);
    EXPECT_TRUE(decoder.CheckDynamicBase(2));
    EXPECT_TRUE(decoder.CheckDynamicBase(3));
    EXPECT_EQ(decoder.GetFrameDirectory().entries[3].dynamicTriples[2].ranges[0].Size(), 8u);
}

TEST(SequenceEncoderFinish, RefusalsAndBounds)
{
    Orvalo::MemoryCacheStream out;
    SequenceEncoder encoder;
    EXPECT_EQ(encoder.Finish(&out, SampleRecord()), ResultCode::ApiMisuse); // not initialised
    ASSERT_EQ(encoder.Initialize(HandDescriptor()), ResultCode::Success);
    EXPECT_EQ(encoder.Finish(nullptr, SampleRecord()), ResultCode::InvalidArguments);
    EXPECT_EQ(encoder.Finish(&out, SampleRecord()), ResultCode::ApiMisuse); // no frame

    FrameInput a = HandMeshFrame(0);
    a.header.summary.boundsMin = { std::nanf(""), 5.0f, -1.0f };
    a.header.summary.boundsMax = { 1.0f, std::nanf(""), 1.0f };
    FrameInput b = HandMeshFrame(1);
    b.header.summary.boundsMin = { -4.0f, 6.0f, 0.0f };
    b.header.summary.boundsMax = { 0.0f, 7.0f, 2.0f };
    ASSERT_EQ(Add(encoder, a), ResultCode::Success);
    ASSERT_EQ(Add(encoder, b), ResultCode::Success);
    ASSERT_EQ(Add(encoder, HandEmptyFrame(2)), ResultCode::Success);

    // A zero file id is refused before the encoder is finished.
    EXPECT_EQ(encoder.Finish(&out, FileHeaderRecord {}), ResultCode::InvalidArguments);
    EXPECT_FALSE(encoder.IsFinished());
    ASSERT_EQ(encoder.Finish(&out, SampleRecord()), ResultCode::Success);
    EXPECT_EQ(encoder.Finish(&out, SampleRecord()), ResultCode::ApiMisuse);
    EXPECT_EQ(Add(encoder, HandMeshFrame(3)), ResultCode::ApiMisuse);
    std::vector<uint8_t> four(4);
    EXPECT_EQ(encoder.ReadPayload({ 0, 4 }, four), ResultCode::ApiMisuse);

    const std::vector<uint8_t> file = StreamBytes(out);
    SequenceDecoder decoder;
    ASSERT_EQ(OpenFile(file, decoder), ResultCode::Success);
    EXPECT_EQ(decoder.GetInitSegment().boundsMin, (std::array<float, 3> { -4.0f, 5.0f, -1.0f }));
    EXPECT_EQ(decoder.GetInitSegment().boundsMax, (std::array<float, 3> { 1.0f, 7.0f, 2.0f }));

    // An output that fails: IOError, and the encoder stays finished.
    SequenceEncoder second;
    ASSERT_EQ(second.Initialize(HandDescriptor()), ResultCode::Success);
    ASSERT_EQ(Add(second, HandMeshFrame(0)), ResultCode::Success);
    FailingStream failing(100);
    EXPECT_EQ(second.Finish(&failing, SampleRecord()), ResultCode::IOError);
    EXPECT_EQ(second.Finish(&out, SampleRecord()), ResultCode::ApiMisuse);
    // The payload copy failing: the header region and frame info fit, the payload does not.
    SequenceEncoder third;
    ASSERT_EQ(third.Initialize(HandDescriptor()), ResultCode::Success);
    ASSERT_EQ(Add(third, HandMeshFrame(0)), ResultCode::Success);
    FailingStream shortOutput(832);
    EXPECT_EQ(third.Finish(&shortOutput, SampleRecord()), ResultCode::IOError);
}
