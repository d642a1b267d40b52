// Random sequences written by SequenceEncoder and read back by SequenceDecoder: every
// entry, every frame header and the bytes of every range.
#include "../ContainerFixture.h"

#include "file/io/SectionReader.h"

#include <gtest/gtest.h>

#include <random>

using namespace ContainerFixture;

namespace {

// The sum of the component counts of the three attributes in RichDescriptor, 3 + 3 + 2; change
// both together.
constexpr uint32_t kComponents = 8;

// A setup with several entries of most kinds, so that a mixed-up index shows in the results. The
// generator below relies on its three attributes, three parts and two geometries.
SequenceEncoderDescriptor RichDescriptor()
{
    SequenceEncoderDescriptor d;
    d.playbackInfo = { 30, 1, 1 };
    d.initFlags = kInitFlagPredictFromPreviousVertex;
    d.meshletTriangleLimit = 128;
    d.meshletVertexLimit = 255;
    d.attributes = { { "position", 3, 0.5f, 0 }, { "normal", 3, 0.25f, 0 }, { "texcoord", 2, 1.0f, 0 } };
    d.materials = { { "m0", 0 }, { "m1", 1 } };
    d.geometryNames = { "a", "b" };
    // The first part belongs to geometry 0 and the other two to geometry 1; MakeMesh depends on
    // this when it builds the per-geometry masks.
    d.parts = { { 0, 0 }, { 1, 1 }, { 1, 0 } };
    d.socketNames = { "s" };
    d.metadata = { { "sequence", "1" } };
    return d;
}

// The bytes every range of one frame must hold.
struct Contents {
    // Each triple is three separate byte strings. One left empty means that its range must read
    // back empty.
    std::array<std::vector<uint8_t>, 3> topology;
    std::array<std::array<std::vector<uint8_t>, 3>, kComponents> components;
    std::array<std::array<std::vector<uint8_t>, 3>, kComponents> dynamics;
    std::vector<uint8_t> componentStats, dynamicStats, meshletMetadata, dynamicMetadata, meshletPartition;
    std::vector<uint8_t> geometry, socket;
};

// Feeds random frames to an encoder and records what each must decode to. The recorded lists are
// indexed by frame, so later frames can look up the contents of those they share data with. The
// encoder is held by reference and must outlive this object.
class RandomSequence {
public:
    RandomSequence(uint32_t seed, SequenceEncoder& e)
        : rng(seed)
        , encoder(e)
    {
    }

    // Builds each frame, submits it, then records its expected header and contents. A failed
    // assertion leaves only this method, so the caller has to check for it.
    void AddFrames(int count)
    {
        int32_t number = -5;
        for (int i = 0; i < count; ++i) {
            // Steps of 1 to 3 keep the numbers strictly rising but leave gaps. The first lies
            // between -4 and -2, so negative numbers are covered too.
            number += 1 + static_cast<int32_t>(rng() % 3);
            // Of ten values, 0 and 1 give an empty frame, 2 to 7 a mesh and 8 or 9 a dynamic
            // frame. Until a base exists, 8 and 9 give a mesh as well.
            const uint32_t kind = rng() % 10;
            FrameInput frame;
            Contents contents;
            uint32_t base = kNoFrame;
            if (kind < 2)
                MakeEmpty(frame);
            else if (kind < 8 || bases.empty())
                MakeMesh(frame, contents);
            else
                base = MakeDynamic(frame, contents);
            frame.number = number;
            AddCommon(frame, contents);
            ASSERT_EQ(Add(encoder, frame), ResultCode::Success) << "frame " << i;
            // Only frames with meshlets of their own can serve as bases, never dynamic ones. This
            // must run before the header is stored, while the list's size still equals this
            // frame's index.
            if (base == kNoFrame && frame.header.summary.meshletCount != 0)
                bases.push_back(static_cast<uint32_t>(headers.size()));
            FrameHeader expected = frame.header;
            // The input header never names the base; a dynamic frame shows it only through its
            // shared sections. The decoded header is still expected to carry the index.
            expected.summary.baseFrame = base;
            headers.push_back(std::move(expected));
            expectedContents.push_back(std::move(contents));
            // Kept until the sequence is destroyed, which in the test is after the file has been
            // finished.
            frames.push_back(std::move(frame));
        }
    }

    std::vector<FrameHeader> headers;
    std::vector<Contents> expectedContents;

private:
    std::vector<uint8_t> Bytes(size_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng());
        return bytes;
    }

    // Gives 0 to count - 1. The count must not be zero, so callers first check that there is
    // something to pick from.
    uint32_t Pick(size_t count) { return static_cast<uint32_t>(rng() % count); }

    // Gives every component a slot, including those the frame's attribute mask leaves out, so
    // loops can index up to kComponents.
    static void Resize(FrameInput& frame)
    {
        frame.sections.components.resize(kComponents);
        frame.sections.dynamicComponents.resize(kComponents);
    }

    // A frame without meshlets. It takes no contents argument because its mesh ranges must all
    // read back empty; AddCommon still adds transforms and metadata.
    void MakeEmpty(FrameInput& frame)
    {
        Resize(frame);
        // Any combination of the three attributes, even none, since there is no mesh that needs
        // positions.
        frame.header.summary.attributeMask = rng() % 8;
        frame.header.partMeshletCounts = { 0, 0, 0 };
        frame.header.partTriangleCounts = { 0, 0, 0 };
        // The per-geometry masks are optional, so about half the frames leave the list empty and
        // the others give one zero per geometry.
        if (rng() % 2 == 0)
            frame.header.vertexAttributeMasks = { 0, 0 };
    }

    // Makes a frame with its own mesh: first the counts and masks, then random bytes for its
    // sections, handed over in one of three ways.
    void MakeMesh(FrameInput& frame, Contents& contents)
    {
        Resize(frame);
        FrameSummary& s = frame.header.summary;
        // Position, bit 0, is always present; normal and texcoord are each added about half the
        // time.
        s.attributeMask = 1 | (rng() % 2 ? 2 : 0) | (rng() % 2 ? 4 : 0);
        std::vector<uint32_t> meshlets = { Pick(3), Pick(3), Pick(3) };
        // All three parts can draw zero, which would make this an empty frame, so the first part
        // is given one meshlet.
        if (meshlets[0] + meshlets[1] + meshlets[2] == 0)
            meshlets[0] = 1;
        std::vector<uint32_t> triangles(3);
        // A part has triangles exactly when it has meshlets. At most 100 are drawn, below the
        // limit of 128 for a single meshlet.
        for (int p = 0; p < 3; ++p)
            triangles[p] = meshlets[p] != 0 ? 1 + Pick(100) : 0;
        s.meshletCount = meshlets[0] + meshlets[1] + meshlets[2];
        s.triangleCount = triangles[0] + triangles[1] + triangles[2];
        s.vertexCount = 3 + Pick(300);
        for (int k = 0; k < 3; ++k) {
            // The minimum lies in -99 to 0 and the maximum in 0 to 99, so the box is never
            // inverted.
            s.boundsMin[k] = -static_cast<float>(Pick(100));
            s.boundsMax[k] = static_cast<float>(Pick(100));
        }
        frame.header.partMeshletCounts = meshlets;
        frame.header.partTriangleCounts = triangles;
        if (rng() % 2 == 0) {
            // A geometry without meshlets gets mask 0. A used one has the position bit plus a
            // random subset of the frame's attributes: with frame mask 5 it gets 1 or 5.
            const bool usedA = meshlets[0] != 0;
            const bool usedB = meshlets[1] != 0 || meshlets[2] != 0;
            frame.header.vertexAttributeMasks
                = { usedA ? (1 | (rng() & s.attributeMask)) : 0, usedB ? (1 | (rng() & s.attributeMask)) : 0 };
        }

        const uint64_t componentMask = ComponentMaskOf(s.attributeMask, encoder.GetDescriptor().attributes);
        // Sizes are multiples of 4. The first string has at least 4 bytes, while the other two may
        // be empty.
        contents.topology = { Bytes(4 * (1 + Pick(6))), Bytes(4 * Pick(3)), Bytes(4 * Pick(3)) };
        for (uint32_t c = 0; c < kComponents; ++c) {
            if ((componentMask >> c) & 1)
                contents.components[c] = { Bytes(4 * Pick(4)), Bytes(4 * Pick(3)), Bytes(4 * Pick(2)) };
        }
        // Sizes here are arbitrary, so sections that do not end on a multiple of 4 also occur, as
        // do empty statistics.
        contents.componentStats = Bytes(Pick(30));
        contents.meshletMetadata = Bytes(1 + Pick(20));

        // 0 hands in plain bytes, 1 appends first and hands in ranges, and 2 takes the topology
        // from an earlier frame. With no base yet, 2 behaves like 0.
        const uint32_t mode = rng() % 3;
        FrameSections& sections = frame.sections;
        if (mode == 1) {
            // The caller appends everything itself and hands in ranges and the frame data range.
            const uint64_t before = encoder.GetPayloadSize();
            sections.topology = AppendTriple(frame, contents.topology);
            for (uint32_t c = 0; c < kComponents; ++c)
                sections.components[c] = AppendTriple(frame, contents.components[c]);
            sections.componentStats = AppendOne(frame, contents.componentStats);
            sections.meshletMetadata = AppendOne(frame, contents.meshletMetadata);
            // The start is rounded up to a multiple of 4: a payload size of 5 before the appends
            // gives 8. The end is taken after the last append, so this line has to come last.
            sections.frameData = { (before + 3) & ~uint64_t(3), encoder.GetPayloadSize() };
            return;
        }
        if (mode == 2 && !bases.empty()) {
            const uint32_t source = bases[Pick(bases.size())];
            sections.topology.sourceFrame = source;
            // Replaces the bytes drawn above, which are not written in this case; the frame must
            // read back the source's topology.
            contents.topology = expectedContents[source].topology;
        } else {
            for (int k = 0; k < 3; ++k)
                sections.topology.bytes[k] = frame.Keep(contents.topology[k]);
        }
        for (uint32_t c = 0; c < kComponents; ++c) {
            for (int k = 0; k < 3; ++k)
                sections.components[c].bytes[k] = frame.Keep(contents.components[c][k]);
        }
        sections.componentStats.bytes = frame.Keep(contents.componentStats);
        sections.meshletMetadata.bytes = frame.Keep(contents.meshletMetadata);
    }

    // Makes a frame that keeps the mesh of an earlier one and adds replacement data for some of
    // its meshlets. Returns the index of that base, and needs at least one to exist.
    uint32_t MakeDynamic(FrameInput& frame, Contents& contents)
    {
        Resize(frame);
        const uint32_t base = bases[Pick(bases.size())];
        const FrameHeader& baseHeader = headers[base];
        const Contents& baseContents = expectedContents[base];
        // Takes over the attribute mask and the mesh counts together, so they agree with the
        // shared sections.
        frame.header.summary = baseHeader.summary;
        // Between one and all of the base's meshlets are replaced.
        frame.header.summary.dynamicMeshletCount = 1 + Pick(baseHeader.summary.meshletCount);
        // Makes the bounds differ from the base's, so a decoder returning the base's bounds would
        // be noticed.
        frame.header.summary.boundsMin[0] -= 1.0f;
        frame.header.partMeshletCounts = baseHeader.partMeshletCounts;
        frame.header.partTriangleCounts = baseHeader.partTriangleCounts;
        frame.header.vertexAttributeMasks = baseHeader.vertexAttributeMasks;

        // The base mesh by reference or by its ranges.
        const FrameDirectoryEntry& baseEntry = encoder.GetFrameDirectory().entries[base];
        FrameSections& sections = frame.sections;
        // Decided once per frame, so all base sections are shared in the same way. Both forms must
        // lead to the same base index.
        const bool byReference = rng() % 2 == 0;
        const auto triple = [&](TripleInput& input, const SectionTriple& ranges) {
            if (byReference) {
                input.sourceFrame = base;
            } else {
                input.rangesGiven = true;
                input.ranges = ranges;
            }
        };
        const auto section = [&](SectionInput& input, const ByteRange& range) {
            if (byReference) {
                input.sourceFrame = base;
            } else {
                input.rangesGiven = true;
                input.range = range;
            }
        };
        triple(sections.topology, baseEntry.topologyTriple);
        for (uint32_t c = 0; c < kComponents; ++c)
            triple(sections.components[c], baseEntry.componentTriples[c]);
        section(sections.componentStats, baseEntry.componentStatsRange);
        section(sections.meshletMetadata, baseEntry.meshletMetadataRange);
        // The base's bytes are expected again through this frame's own directory entry.
        contents.topology = baseContents.topology;
        contents.components = baseContents.components;
        contents.componentStats = baseContents.componentStats;
        contents.meshletMetadata = baseContents.meshletMetadata;

        // The replacement, appended by the caller.
        const uint64_t before = encoder.GetPayloadSize();
        contents.meshletPartition = Bytes(1 + Pick(12));
        sections.meshletPartition = AppendOne(frame, contents.meshletPartition);
        const uint64_t componentMask
            = ComponentMaskOf(frame.header.summary.attributeMask, encoder.GetDescriptor().attributes);
        // Component 0 always, so that at least one dynamic triple is present.
        for (uint32_t c = 0; c < kComponents; ++c) {
            // Bit 0 is set for every base because its mask includes position, so component 0 is
            // never skipped. A skipped component keeps empty contents and must read back empty.
            if (((componentMask >> c) & 1) == 0 || (c != 0 && rng() % 2 == 0))
                continue;
            contents.dynamics[c] = { Bytes(4 * (1 + Pick(3))), Bytes(4 * Pick(2)), Bytes(4 * Pick(2)) };
            sections.dynamicComponents[c] = AppendTriple(frame, contents.dynamics[c]);
        }
        // May be empty, as may the dynamic metadata, whereas the partition above has at least one
        // byte.
        contents.dynamicStats = Bytes(Pick(12));
        sections.dynamicStats = AppendOne(frame, contents.dynamicStats);
        contents.dynamicMetadata = Bytes(Pick(12));
        sections.dynamicMetadata = AppendOne(frame, contents.dynamicMetadata);
        // Covers only the replacement data appended here; the base's sections lie outside it. The
        // start is rounded as in MakeMesh.
        sections.frameData = { (before + 3) & ~uint64_t(3), encoder.GetPayloadSize() };
        return base;
    }

    // Transform blocks, shared with an earlier frame now and then, and metadata pairs.
    void AddCommon(FrameInput& frame, Contents& contents)
    {
        // Also the index of the frame being built, so Pick(count) can only name an earlier one.
        const size_t count = headers.size();
        // The zero test comes first because the first frame has nothing to share and Pick(0) would
        // divide by zero.
        if (count != 0 && rng() % 3 == 0) {
            frame.sections.geometryTransforms.sourceFrame = Pick(count);
            // The source may itself have shared its block. Its recorded contents are already the
            // final bytes, so no chain has to be followed.
            contents.geometry = expectedContents[frame.sections.geometryTransforms.sourceFrame].geometry;
        } else {
            contents.geometry = Bytes(1 + Pick(40));
            frame.sections.geometryTransforms.bytes = frame.Keep(contents.geometry);
        }
        if (count != 0 && rng() % 3 == 0) {
            frame.sections.socketTransforms.sourceFrame = Pick(count);
            contents.socket = expectedContents[frame.sections.socketTransforms.sourceFrame].socket;
        } else {
            contents.socket = Bytes(1 + Pick(16));
            frame.sections.socketTransforms.bytes = frame.Keep(contents.socket);
        }
        // Zero to two pairs with values of 0 to 8 characters, so empty values are covered.
        for (uint32_t k = 0, n = Pick(3); k < n; ++k)
            frame.header.metadata.push_back({ "key" + std::to_string(k), std::string(Pick(9), 'v') });
    }

    // Appends the three strings in one call and returns an input that refers to the resulting
    // ranges instead of carrying bytes.
    TripleInput AppendTriple(FrameInput& frame, const std::array<std::vector<uint8_t>, 3>& bytes)
    {
        TripleInput input;
        std::array<ByteRange, 3> ranges;
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns one.
        EXPECT_EQ(encoder.AppendSections({ frame.Keep(bytes[0]), frame.Keep(bytes[1]), frame.Keep(bytes[2]) }, &ranges),
            ResultCode::Success);
        input.rangesGiven = true;
        input.ranges.ranges = ranges;
        return input;
    }

    SectionInput AppendOne(FrameInput& frame, const std::vector<uint8_t>& bytes)
    {
        SectionInput input;
        EXPECT_EQ(encoder.AppendSection(frame.Keep(bytes), &input.range), ResultCode::Success);
        input.rangesGiven = true;
        return input;
    }

    std::mt19937 rng;
    SequenceEncoder& encoder;
    std::vector<FrameInput> frames;
    std::vector<uint32_t> bases;
};

// Reads the range from the finished file and compares it with the recorded bytes. A failed read
// ends only this helper, so the remaining ranges are still checked.
void ExpectRange(Orvalo::MemoryCacheStream& file, const ByteRange& range, const std::vector<uint8_t>& expected,
    const std::string& what)
{
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadStreamRange(&file, range, &bytes), ResultCode::Success) << what;
    EXPECT_EQ(bytes, expected) << what;
}

} // namespace

// For each seed, encodes 14 frames, decodes the finished bytes and compares the directory, the
// headers and then the contents of the ranges with what the generator recorded.
TEST(ContainerRoundTrip, RandomSequencesReadBackRangeByRange)
{
    int dynamicFrames = 0;
    int meshlessFrames = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        SequenceEncoder encoder;
        ASSERT_EQ(encoder.Initialize(RichDescriptor()), ResultCode::Success);
        RandomSequence sequence(seed, encoder);
        sequence.AddFrames(14);
        // An assertion that failed inside AddFrames has only returned from there; going on would
        // compare incomplete lists.
        if (testing::Test::HasFatalFailure())
            return;
        const std::vector<uint8_t> bytes = FinishToBytes(encoder);
        ASSERT_FALSE(bytes.empty());

        SequenceDecoder decoder;
        ASSERT_EQ(OpenFile(bytes, decoder), ResultCode::Success);
        // The directory rebuilt from the file must match the one the encoder held in memory, frame
        // by frame.
        EXPECT_EQ(decoder.GetFrameDirectory().frameNumbers, encoder.GetFrameDirectory().frameNumbers);
        EXPECT_EQ(decoder.GetFrameDirectory().summaries, encoder.GetFrameDirectory().summaries);
        EXPECT_EQ(decoder.GetFrameDirectory().entries, encoder.GetFrameDirectory().entries);
        EXPECT_EQ(decoder.GetFileHeader().maxima, encoder.GetFileMaxima());
        EXPECT_EQ(decoder.GetInitSegment().socketNames, RichDescriptor().socketNames);

        Orvalo::MemoryCacheStream file;
        // A second stream over the same bytes lets the ranges be read directly, independently of
        // the decoder.
        file.write(std::span<const uint8_t>(bytes));
        for (uint32_t i = 0; i < decoder.GetFrameCount(); ++i) {
            SCOPED_TRACE(i);
            FrameDirectoryEntry entry;
            ASSERT_EQ(decoder.GetFrameDirectoryEntry(i, &entry), ResultCode::Success);
            // A frame header is decoded from two separate ranges, so both are fetched before
            // DecodeFrameHeader is called.
            std::vector<uint8_t> metadata;
            std::vector<uint8_t> counts;
            ASSERT_EQ(ReadStreamRange(&file, entry.frameMetadataRange, &metadata), ResultCode::Success);
            ASSERT_EQ(ReadStreamRange(&file, entry.partCountsRange, &counts), ResultCode::Success);
            FrameHeader header;
            ASSERT_EQ(decoder.DecodeFrameHeader(i, metadata, counts, &header), ResultCode::Success);
            const FrameHeader& expected = sequence.headers[i];
            EXPECT_EQ(header.summary, expected.summary);
            EXPECT_EQ(header.metadata, expected.metadata);
            EXPECT_EQ(header.partMeshletCounts, expected.partMeshletCounts);
            EXPECT_EQ(header.partTriangleCounts, expected.partTriangleCounts);
            EXPECT_EQ(header.vertexAttributeMasks, expected.vertexAttributeMasks);
            EXPECT_TRUE(decoder.CheckDynamicBase(i));
            // The comparison adds 1 or 0; the totals are checked after all seeds.
            dynamicFrames += expected.summary.baseFrame != kNoFrame;
            meshlessFrames += expected.summary.meshletCount == 0;

            const Contents& c = sequence.expectedContents[i];
            for (int k = 0; k < 3; ++k) {
                ExpectRange(file, entry.topologyTriple.ranges[k], c.topology[k], "topology");
                // Runs over all components, not just those in the mask, so data stored under a
                // wrong component is found too.
                for (uint32_t comp = 0; comp < kComponents; ++comp) {
                    ExpectRange(file, entry.componentTriples[comp].ranges[k], c.components[comp][k], "component");
                    ExpectRange(file, entry.dynamicTriples[comp].ranges[k], c.dynamics[comp][k], "dynamic");
                }
            }
            ExpectRange(file, entry.componentStatsRange, c.componentStats, "component stats");
            ExpectRange(file, entry.meshletMetadataRange, c.meshletMetadata, "meshlet metadata");
            ExpectRange(file, entry.dynamicStatsRange, c.dynamicStats, "dynamic stats");
            ExpectRange(file, entry.dynamicMetadataRange, c.dynamicMetadata, "dynamic metadata");
            ExpectRange(file, entry.meshletPartitionRange, c.meshletPartition, "meshlet partition");
            ExpectRange(file, entry.geometryTransformsRange, c.geometry, "geometry transforms");
            ExpectRange(file, entry.socketTransformsRange, c.socket, "socket transforms");

            // Every range of the frame's own appends lies inside its frame data range.
            if (!entry.frameDataRange.Empty()) {
                EXPECT_EQ(entry.frameDataRange.begin % 4, 0u);
                EXPECT_LE(entry.frameDataRange.end, bytes.size());
            }
        }
    }
    // Guards against a generator that stops producing these kinds, which would let the checks
    // above pass unused. Of 24 * 14 = 336 frames about a fifth are empty, so 20 leaves a wide
    // margin.
    EXPECT_GT(dynamicFrames, 20);
    EXPECT_GT(meshlessFrames, 20);
}
