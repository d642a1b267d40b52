// Mesh sections read back from memory: the stream parsers, the statistics
// checks, the component masks and a whole mesh rebuilt from hand-laid
// sections, sound and damaged.
#include "ReaderFixture.h"

#include "file/io/ResultMessages.h"
#include "file/reading/MeshSectionDecoding.h"
#include "file/reading/MeshSectionParsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ReaderFixture;
using namespace OrvaloQRVFile;

namespace {

// One mesh's sections back to back in memory, with their ranges.
struct MemorySections {
    // Stands in for the stored file: each range in this struct is a pair of absolute offsets into
    // this buffer, so a test damages a section either by changing bytes here or by moving a range.
    std::vector<uint8_t> bytes;
    MeshSectionRanges ranges;
    std::vector<uint32_t> ids;
    std::vector<uint32_t> dataTypes;
    MeshCounts counts;
    // Counts calls of the reader, including those that fail or answer with an empty result. A test
    // sets it back to zero before the decode it wants to measure.
    uint64_t reads = 0;

    // The range is half-open and is taken before the insert, because the insert changes the size
    // it starts from. With 8 bytes present, appending 12 returns { 8, 20 }; an empty part returns
    // a range whose begin equals its end.
    ByteRange Append(const std::vector<uint8_t>& part)
    {
        const ByteRange range { bytes.size(), bytes.size() + part.size() };
        bytes.insert(bytes.end(), part.begin(), part.end());
        return range;
    }

    // The three parts are bitstream, code table and offsets table, in that order and without gaps,
    // so each end is the next begin. The damage cases that move a boundary between two parts rely
    // on this.
    template <class Streams> SectionTriple AppendTriple(const Streams& streams, const std::vector<uint32_t>& starts)
    {
        SectionTriple triple;
        triple.ranges[0] = Append(WordBytes(streams.bitstream));
        triple.ranges[1] = Append(WordBytes(WriteCodeTable(streams.codeLengths, streams.markerTables)));
        triple.ranges[2] = Append(WordBytes(EncodeOffsetsTable(starts)));
        return triple;
    }

    // Lays out the topology first, then the components by index, then the stats and the
    // descriptors. The metadata has to come last among the real sections, since the spare bytes
    // after it are what lets a test lengthen its range and still read it.
    explicit MemorySections(const OrvaloMesh& mesh)
    {
        ranges.topology = AppendTriple(mesh.topology, mesh.topologyStartBits);
        for (uint32_t c = 0; c < mesh.componentCount; ++c)
            ranges.components.push_back(AppendTriple(mesh.componentStreams[c], mesh.componentStartBits[c]));
        // A stats record is 12 bytes, three little-endian floats in the order min, max, bits. For
        // component 2 the record starts at byte 24 and its bits at byte 32 of the section.
        std::vector<uint8_t> stats(12 * mesh.componentCount);
        for (uint32_t c = 0; c < mesh.componentCount; ++c) {
            StoreF32LE(stats.data() + 12 * c, mesh.componentStats[c].min);
            StoreF32LE(stats.data() + 12 * c + 4, mesh.componentStats[c].max);
            StoreF32LE(stats.data() + 12 * c + 8, mesh.componentStats[c].bits);
        }
        ranges.componentStats = Append(stats);
        ranges.meshletMetadata = Append(WordBytes(mesh.meshletDescriptors));
        Append(std::vector<uint8_t>(16, 0)); // room to stretch the last range
        ids = mesh.componentTypes;
        dataTypes = mesh.componentDataTypes;
        counts = { mesh.meshletCount, mesh.triangleCount, mesh.vertexCount, mesh.bounds };
    }

    // Ranges past the bytes fail as a file would; huge ones read as empty.
    SectionReader Reader()
    {
        // The lambda captures this object by pointer, so the reader sees later changes to the
        // bytes and must not outlive the object.
        return [this](const ByteRange& range, std::vector<uint8_t>& out) {
            ++reads;
            // This test has to come before the one against the buffer's end. An oversized range
            // also ends past the bytes and would otherwise give an IOError, while the oversized
            // stream case expects the message about the stream's length.
            if (range.Size() > kMaxStreamDataBytes) {
                out.clear();
                return ResultCode::Success;
            }
            if (range.end > bytes.size())
                return ResultCode::IOError;
            // Replaces what the caller's vector held, so one buffer can serve several reads. The
            // begin is not checked: a range handed in must not start after its end.
            out.assign(bytes.begin() + std::ptrdiff_t(range.begin), bytes.begin() + std::ptrdiff_t(range.end));
            return ResultCode::Success;
        };
    }

    // The position is absolute in the buffer, so callers add a section's begin themselves. Four
    // bytes are overwritten with no bounds check, which means the word must lie wholly inside the
    // buffer.
    void SetWord(uint64_t at, uint32_t value) { StoreU32LE(bytes.data() + at, value); }

    // Takes ranges, ids, types and counts from the members as they are at the call, so a test can
    // change one of them and decode again. The two optional outputs are filled whatever the result
    // is.
    ResultCode Decode(std::shared_ptr<OrvaloMesh>& mesh, std::string& error, const ReferenceMesh* reference = nullptr,
        std::vector<SectionTriple>* triplesOut = nullptr, MeshStreamKeys* keysOut = nullptr)
    {
        MeshStreamKeys keys;
        const ResultCode result
            = DecodeMeshletSections(Reader(), ranges, ids, dataTypes, counts, true, reference, mesh, keys, error);
        if (triplesOut != nullptr)
            *triplesOut = keys.triples;
        if (keysOut != nullptr)
            *keysOut = keys;
        return result;
    }
};

// Gives 42 vertices in 30 quads, split into two parts, with six components: 0 to 2 are the
// position, 3 and 4 the texcoord, 5 the integer vertex id. The component indices in the tests
// below count on this layout.
std::shared_ptr<const OrvaloMesh> SmallMesh() { return EncodeGrid(6, 5, 0.3f, true); }

} // namespace

TEST(MeshSectionParsers, SoundSectionsRebuildTheMesh)
{
    const auto original = SmallMesh();
    MemorySections sections(*original);
    std::shared_ptr<OrvaloMesh> mesh;
    std::vector<SectionTriple> triples;
    std::string error;
    ASSERT_EQ(sections.Decode(mesh, error, nullptr, &triples), ResultCode::Success) << error;
    // The topology triple is entry 0 and component c is entry c + 1, which is why entry 1 is
    // compared with component 0 below.
    EXPECT_EQ(triples.size(), original->componentCount + 1);
    EXPECT_EQ(triples[1], sections.ranges.components[0]);
    ASSERT_TRUE(ValidateOrvaloMesh(*mesh, 256, 256));
    // Part ids are not among the sections, so they are set after decoding. One entry equal to the
    // meshlet count puts the whole mesh in a single part although the original was encoded with
    // two; the comparison below looks at the result code, triangles and component values, not at
    // parts.
    ASSERT_TRUE(SetMeshletPartIds(*mesh, std::vector<uint32_t> { original->meshletCount }));
    EncodedFrame read;
    read.mesh = mesh;
    EncodedFrame written;
    written.mesh = original;
    EXPECT_TRUE(DecodeFrameMesh(read) == DecodeFrameMesh(written));
    // Every set carries the reader's lookup, as coding gave the original its own.
    EXPECT_TRUE(mesh->topology.readerLookup == original->topology.readerLookup);
    for (uint32_t c = 0; c < original->componentCount; ++c)
        EXPECT_TRUE(mesh->componentStreams[c].readerLookup == original->componentStreams[c].readerLookup) << c;

    // With the rebuilt mesh as reference every stream is copied: only the stats
    // and the descriptors are read.
    const ReferenceMesh reference { mesh, { triples, {} } };
    // The first decode has already read each stream, so the count starts again here to cover the
    // decode with the reference alone.
    sections.reads = 0;
    std::shared_ptr<OrvaloMesh> copied;
    ASSERT_EQ(sections.Decode(copied, error, &reference), ResultCode::Success) << error;
    EXPECT_EQ(sections.reads, 2u);
    EXPECT_EQ(copied->componentStartBits, mesh->componentStartBits);
    EXPECT_EQ(copied->topology.bitstream, mesh->topology.bitstream);

    // Copied start bits must still have one entry per meshlet.
    sections.counts.meshletCount -= 1;
    // The triples still match the reference, so the start bits are again copied rather than read.
    // They now hold one entry more than the lowered meshlet count, which shows that the count
    // check also applies to copied lists.
    EXPECT_EQ(sections.Decode(copied, error, &reference), ResultCode::FileCorrupted);
    EXPECT_EQ(error, "Offsets count does not match the meshlet count");
}

// A stream stored anew whose code-table words equal those of a stream of the reference mesh
// takes that stream's decode tables over; the rest of the stream is still read and checked.
TEST(MeshSectionParsers, StreamsTakeOverTheDecodeTablesOfEqualCodeTables)
{
    const auto original = SmallMesh();
    MemorySections sections(*original);
    std::shared_ptr<OrvaloMesh> mesh;
    MeshStreamKeys keys;
    std::string error;
    ASSERT_EQ(sections.Decode(mesh, error, nullptr, nullptr, &keys), ResultCode::Success) << error;
    // The code-table keys follow the same order as the triples: topology at 0, component c at c +
    // 1.
    ASSERT_EQ(keys.codeTables.size(), original->componentCount + 1);
    EXPECT_EQ(keys.codeTables[1], WriteCodeTable(original->componentStreams[0].codeLengths, kComponentMarkerTables));

    // Marks on the reference's tables show which streams took them over: no triple matches,
    // every code table does but component 1's, whose words differ.
    auto marked = std::make_shared<OrvaloMesh>(*mesh);
    // An extra entry of 77 in the node counts tells a taken-over table from a freshly built one.
    // The marks go on a copy, so the first decoded mesh remains the unmarked standard for the
    // checks below.
    marked->topology.nodeCounts.push_back(77);
    for (Orvalo::QRV::Encoding::ComponentStreams& streams : marked->componentStreams)
        streams.nodeCounts.push_back(77);
    // The list of triples is left empty, so no stream can be copied whole and equal code-table
    // words are the one way left to reuse something.
    ReferenceMesh reference { marked, { {}, keys.codeTables } };
    // Index 2 belongs to component 1, because the topology takes index 0. One more zero word is
    // enough to make the comparison of words fail for that component.
    reference.keys.codeTables[2].push_back(0);
    std::shared_ptr<OrvaloMesh> decoded;
    MeshStreamKeys decodedKeys;
    ASSERT_EQ(sections.Decode(decoded, error, &reference, nullptr, &decodedKeys), ResultCode::Success) << error;
    EXPECT_EQ(decoded->topology.nodeCounts, marked->topology.nodeCounts);
    for (uint32_t c = 0; c < original->componentCount; ++c) {
        const auto& streams = decoded->componentStreams[c];
        // Component 1 must show the node counts built from its own words, without the 77; the
        // others must show the reference's marked ones.
        EXPECT_EQ(
            streams.nodeCounts, c == 1 ? mesh->componentStreams[c].nodeCounts : marked->componentStreams[c].nodeCounts)
            << c;
        // These hold for both kinds of stream: taking tables over must give the same tree and
        // lookups as building them from the stored words.
        EXPECT_EQ(streams.decodeTree, mesh->componentStreams[c].decodeTree) << c;
        EXPECT_EQ(streams.lookupTables, mesh->componentStreams[c].lookupTables) << c;
        EXPECT_TRUE(streams.readerLookup == mesh->componentStreams[c].readerLookup) << c;
        EXPECT_EQ(streams.bitstream, mesh->componentStreams[c].bitstream) << c;
    }
    // The keys describe the words stored in these sections, so the word added to the reference's
    // key for component 1 must not turn up here.
    EXPECT_EQ(decodedKeys.codeTables, keys.codeTables);
    EXPECT_EQ(decoded->componentStartBits, mesh->componentStartBits);

    // Taken-over tables spare only the code table: a damaged offsets section still fails alike.
    sections.SetWord(sections.ranges.components[2].ranges[2].begin, 1000);
    EXPECT_EQ(sections.Decode(decoded, error, &reference), ResultCode::FileCorrupted);
    EXPECT_EQ(error, "component offsets: offsets section is malformed");
}

// One damage per case; the first failing stream in stream order names itself.
TEST(MeshSectionParsers, DamagedSectionsAndTheirMessages)
{
    const auto original = SmallMesh();
    const std::string corrupted = ResultToString(ResultCode::FileCorrupted);
    struct Case {
        const char* label;
        // Edits a fresh set of sections, either its bytes or its ranges, before they are decoded.
        std::function<void(MemorySections&)> damage;
        ResultCode code;
        std::string message;
    };
    // Moves the border between a part and the one after it, so the parts still touch and the
    // triple covers the same bytes. With parts { 0, 40 } and { 40, 60 }, a delta of -1 on part 0
    // gives { 0, 39 } and { 39, 60 }: both sizes are now odd, and the message must name the data.
    // Part 2 has no successor, so there the triple gets shorter.
    const auto shiftBoundary = [](SectionTriple& triple, int part, int64_t delta) {
        triple.ranges[part].end = uint64_t(int64_t(triple.ranges[part].end) + delta);
        if (part < 2)
            triple.ranges[part + 1].begin = triple.ranges[part].end;
    };
    // The size cases are chosen to reach one check each. Adding 2 to the metadata's end breaks the
    // word size, while adding 12 keeps whole words and so gets as far as the meshlet count. Taking
    // 12 from the stats leaves five full records for six components, and taking 1 leaves no whole
    // number of records.
    const std::vector<Case> cases = {
        { "topology data size", [&](MemorySections& s) { shiftBoundary(s.ranges.topology, 0, -1); },
            ResultCode::FileCorrupted, "topology data: section size is not a multiple of 4 bytes" },
        { "topology huffman size", [&](MemorySections& s) { shiftBoundary(s.ranges.topology, 1, -2); },
            ResultCode::FileCorrupted, "topology huffman: section size is not a multiple of 4 bytes" },
        { "topology offsets size", [&](MemorySections& s) { shiftBoundary(s.ranges.topology, 2, -3); },
            ResultCode::FileCorrupted, "topology offsets: section size is not a multiple of 4 bytes" },
        { "component data size", [&](MemorySections& s) { shiftBoundary(s.ranges.components[2], 0, -1); },
            ResultCode::FileCorrupted, "component data: section size is not a multiple of 4 bytes" },
        { "component huffman size", [&](MemorySections& s) { shiftBoundary(s.ranges.components[0], 1, -1); },
            ResultCode::FileCorrupted, "component huffman: section size is not a multiple of 4 bytes" },
        { "component offsets size", [&](MemorySections& s) { shiftBoundary(s.ranges.components[4], 2, -1); },
            ResultCode::FileCorrupted, "component offsets: section size is not a multiple of 4 bytes" },
        { "topology read",
            [](MemorySections& s) {
                // Shifting the three ranges by the same 1048576 bytes keeps their sizes and keeps
                // them touching, so the sizes are still sound and the read itself is what fails.
                for (ByteRange& r : s.ranges.topology.ranges)
                    r = { r.begin + (1u << 20), r.end + (1u << 20) };
            },
            ResultCode::IOError, "topology stream: " + ResultToString(ResultCode::IOError) },
        { "component read",
            [](MemorySections& s) {
                for (ByteRange& r : s.ranges.components[1].ranges)
                    r = { r.begin + (1u << 20), r.end + (1u << 20) };
            },
            ResultCode::IOError, "component stream: " + ResultToString(ResultCode::IOError) },
        { "stream too long",
            [](MemorySections& s) {
                SectionTriple& t = s.ranges.components[3];
                // One word more than the limit, so the size is still a multiple of 4 and the
                // length check decides. The other two parts become empty ranges at its end to keep
                // the triple without gaps.
                t.ranges[0] = { 0, kMaxStreamDataBytes + 4 };
                t.ranges[1] = { t.ranges[0].end, t.ranges[0].end };
                t.ranges[2] = t.ranges[1];
            },
            ResultCode::FileCorrupted, "component data: the stream exceeds 4294967295 bits" },
        { "topology code table", [](MemorySections& s) { s.SetWord(s.ranges.topology.ranges[1].begin, 0xFFFF); },
            ResultCode::FileCorrupted, "topology huffman: code length table is malformed" },
        { "component offsets table", [](MemorySections& s) { s.SetWord(s.ranges.components[1].ranges[2].begin, 1000); },
            ResultCode::FileCorrupted, "component offsets: offsets section is malformed" },
        { "first failing stream decides",
            [](MemorySections& s) {
                // Component 4 fails in its code table and component 1 in its offsets, a later step
                // of parsing. The expected message is component 1's, so the order of streams
                // counts and not the order of steps.
                s.SetWord(s.ranges.components[4].ranges[1].begin, 0xFFFF);
                s.SetWord(s.ranges.components[1].ranges[2].begin, 1000);
            },
            ResultCode::FileCorrupted, "component offsets: offsets section is malformed" },
        { "component offsets missing",
            [](MemorySections& s) {
                SectionTriple& t = s.ranges.components[2];
                // Empties the offsets and hands their bytes to the code table, which keeps the
                // parts touching. The code table then carries words that do not belong to it and
                // is the part reported.
                t.ranges[2].begin = t.ranges[2].end;
                t.ranges[1].end = t.ranges[2].end;
            },
            ResultCode::FileCorrupted, "component huffman: code length table is malformed" },
        { "component offsets empty",
            [](MemorySections& s) {
                SectionTriple& t = s.ranges.components[2];
                // The end of the offsets is the one value left unchanged, and the other borders
                // collapse onto it. All three parts become empty; empty tables are accepted by
                // their parsers, so the failure comes from having no offsets for the meshlets.
                t.ranges[2].begin = t.ranges[2].end;
                t.ranges[1] = { t.ranges[2].end, t.ranges[2].end };
                t.ranges[0].end = t.ranges[2].end;
                t.ranges[0].begin = t.ranges[0].end;
            },
            ResultCode::FileCorrupted, "Offsets count does not match the meshlet count" },
        { "no zero padding word", [](MemorySections& s) { s.SetWord(s.ranges.components[0].ranges[0].end - 4, 1); },
            ResultCode::FileCorrupted, "component offsets: the stream does not end in a zero padding word" },
        { "stats stride", [](MemorySections& s) { s.ranges.componentStats.end -= 1; }, ResultCode::FileCorrupted,
            "component stats: section size is not a multiple of the stats stride" },
        { "stats count", [](MemorySections& s) { s.ranges.componentStats.end -= 12; }, ResultCode::FileCorrupted,
            "Component stats count does not match the component count" },
        { "stats read",
            [](MemorySections& s) {
                // 72 bytes are six records of 12, so the size and the count are right and the
                // failing read is what gets reported.
                s.ranges.componentStats = { 1u << 20, (1u << 20) + 72 };
            },
            ResultCode::IOError, "component stats: " + ResultToString(ResultCode::IOError) },
        { "stats bits",
            [](MemorySections& s) { StoreF32LE(s.bytes.data() + s.ranges.componentStats.begin + 8 + 24, 24.5f); },
            ResultCode::FileCorrupted, "Component 2 stats have invalid bits for its float32 data type" },
        { "metadata words", [](MemorySections& s) { s.ranges.meshletMetadata.end += 2; }, ResultCode::FileCorrupted,
            "meshlet metadata: section size is not a multiple of 4 bytes" },
        { "metadata size", [](MemorySections& s) { s.ranges.meshletMetadata.end += 12; }, ResultCode::FileCorrupted,
            "Meshlet metadata size does not match the meshlet count" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from new sections because the damage changes them in place; the encoded
        // mesh itself is shared and stays untouched.
        MemorySections sections(*original);
        c.damage(sections);
        std::shared_ptr<OrvaloMesh> mesh;
        std::string error;
        EXPECT_EQ(sections.Decode(mesh, error), c.code);
        EXPECT_EQ(error, c.message);
        // The pointer was null before the call and must still be null after a failure: no partly
        // built mesh is handed out.
        EXPECT_FALSE(mesh);
    }
}

TEST(MeshSectionParsers, StreamChecksAtTheirBounds)
{
    // Two data words: offsets up to 32 bits are inside, 33 is past the end.
    const std::vector<std::pair<std::vector<uint32_t>, bool>> cases
        = { { { 0, 32 }, true }, { { 0, 33 }, false }, { { 32, 32 }, true } };
    for (const auto& [offsets, accepted] : cases) {
        StreamLoadSlot slot;
        // The zero word is the padding a stream has to end in, so of the 64 bits here the first 32
        // are data. An offset of 32 is the end of the data, where a meshlet without bits may
        // start.
        slot.dataWords = { 0x12345678u, 0 };
        // The offsets are encoded properly, so parsing them succeeds and the bounds check is what
        // separates the cases. Equal neighbours such as 32 and 32 are allowed.
        slot.offsetsWords = EncodeOffsetsTable(offsets);
        ComponentStreams streams;
        std::vector<uint32_t> startBits;
        ParseComponentStream(
            slot, streams, 3, kComponentMarkerTablesCopy, "component huffman", "component offsets", 2, true, startBits);
        EXPECT_EQ(!slot.Failed(), accepted) << offsets[1];
        if (accepted) {
            EXPECT_EQ(startBits, offsets);
            // The padding word stays part of the bitstream.
            EXPECT_EQ(streams.bitstream, (std::vector<uint32_t> { 0x12345678u, 0 }));
            // The slot has no code-table words, which is accepted, and the node counts still get
            // one zero for each of the three tables.
            EXPECT_EQ(streams.nodeCounts, (std::vector<uint32_t> { 0, 0, 0 }));
        } else {
            EXPECT_EQ(slot.failureStage, uint32_t(kStreamLoadStreamChecks));
            EXPECT_EQ(slot.message, "component offsets: a meshlet offset is past the end of its stream");
        }
    }

    // An all-empty topology triple (a dynamic mesh's) is not held to the meshlet count.
    StreamLoadSlot empty;
    TopologyStreams topology;
    std::vector<uint32_t> startBits;
    // The last flag is false here and so the three meshlets asked for do not have to have offsets.
    // The seven node counts are still set up, as zeros.
    ParseTopologyStream(
        empty, topology, 7, kTopologyUncodedTables, "topology huffman", "topology offsets", 3, false, startBits);
    EXPECT_FALSE(empty.Failed());
    EXPECT_TRUE(startBits.empty());
    EXPECT_EQ(topology.nodeCounts, std::vector<uint32_t>(7, 0));
    // The same slot can be parsed again because it has not failed so far. With the flag true, zero
    // offsets against three meshlets is an error.
    ParseTopologyStream(
        empty, topology, 7, kTopologyUncodedTables, "topology huffman", "topology offsets", 3, true, startBits);
    EXPECT_EQ(empty.message, "Offsets count does not match the meshlet count");

    // A slot whose data failed to read is not parsed at all.
    StreamLoadSlot unread;
    // The slot is empty apart from this failure. Were it parsed, its missing offsets could replace
    // the message, so the unchanged text shows that the parser returned early.
    unread.Fail(kStreamLoadDataRead, ResultCode::IOError, "kept");
    ComponentStreams untouched;
    ParseComponentStream(unread, untouched, 3, kComponentMarkerTablesCopy, "h", "o", 1, true, startBits);
    EXPECT_EQ(unread.message, "kept");
}

TEST(MeshSectionParsers, ComponentStatsChecks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        ComponentStats stats;
        uint32_t dataType;
        std::string message; // empty: accepted
    };
    const std::string floatBits = "Component 1 stats have invalid bits for its float32 data type";
    const std::string intBits = "Component 1 stats have invalid bits for its int32 data type";
    // Type 0 takes whole bit counts from 0 to 24, type 1 from 1 to 32. The range is checked for
    // floats alone: NaN limits pass with type 1, and with type 0 equal limits pass while reversed
    // or non-finite ones do not.
    const std::vector<Case> cases = {
        { { 0, 1, 24 }, 0, "" },
        { { 0, 1, 0 }, 0, "" },
        { { 0, 1, 24.5f }, 0, floatBits },
        { { 0, 1, 25 }, 0, floatBits },
        { { 0, 1, -1 }, 0, floatBits },
        { { 0, 1, nan }, 0, floatBits },
        { { 5, 5, 10 }, 0, "" },
        { { nan, 1, 10 }, 0, "Component 1 stats have a non-finite range" },
        { { 0, inf, 10 }, 0, "Component 1 stats have a non-finite range" },
        { { 2, 1, 10 }, 0, "Component 1 stats have a minimum above the maximum" },
        { { nan, nan, 32 }, 1, "" },
        { { 0, 0, 1 }, 1, "" },
        { { 0, 0, 0 }, 1, intBits },
        { { 0, 0, 33 }, 1, intBits },
    };
    for (const Case& c : cases) {
        // The case under test sits second, behind a sound float component, so a message has to
        // carry the index 1 and not simply the first component's.
        const std::vector<ComponentStats> stats = { { 0, 1, 8 }, c.stats };
        const std::vector<uint32_t> types = { 0, c.dataType };
        std::string error;
        const ResultCode result = CheckComponentStats(stats, types, error);
        EXPECT_EQ(result, c.message.empty() ? ResultCode::Success : ResultCode::FileCorrupted) << c.message;
        // For accepted stats this also checks that the error text stays empty.
        EXPECT_EQ(error, c.message);
    }
}

TEST(MeshSectionParsers, CodeTablesAndWordSections)
{
    CanonicalCodeTables tables;
    // One table is put in beforehand so that the check below can tell clearing the output from
    // leaving it alone.
    tables.tables.resize(1);
    std::string error;
    EXPECT_EQ(ParseCodeLengthTable({}, "h", 3, kComponentMarkerTablesCopy, tables, error), ResultCode::Success);
    EXPECT_TRUE(tables.tables.empty());
    const std::vector<uint32_t> garbage = { 40, 0xFFFFFFFFu, 0xFFFFFFFFu };
    EXPECT_EQ(
        ParseCodeLengthTable(garbage, "h", 3, kComponentMarkerTablesCopy, tables, error), ResultCode::FileCorrupted);
    EXPECT_EQ(error, "h: code length table is malformed");
    // A refused table leaves nothing half filled in the output.
    EXPECT_TRUE(tables.tables.empty());

    // Starts with an entry so that an empty section is seen to clear the list as well as to
    // succeed.
    std::vector<uint32_t> offsets = { 9 };
    EXPECT_EQ(ParseOffsetsSection({}, "o", 5, offsets, error), ResultCode::Success);
    EXPECT_TRUE(offsets.empty());

    // Words are little-endian, low byte first, so these eight bytes are 1 and 2.
    const std::vector<uint8_t> bytes = { 1, 0, 0, 0, 2, 0, 0, 0 };
    std::vector<uint32_t> words;
    EXPECT_EQ(WordsFromSectionBytes(bytes, "w", words, error), ResultCode::Success);
    EXPECT_EQ(words, (std::vector<uint32_t> { 1, 2 }));
    // Seven bytes hold one whole word and three bytes over; the section is refused instead of
    // being cut down to the whole word.
    EXPECT_EQ(WordsFromSectionBytes(std::span(bytes).first(7), "w", words, error), ResultCode::FileCorrupted);
    EXPECT_EQ(error, "w: section size is not a multiple of 4 bytes");
}

TEST(MeshSectionParsers, MeshletComponentMasksFromGeometryMasks)
{
    OrvaloMesh mesh;
    mesh.meshletCount = 3;
    mesh.meshletPartIds = { 0, 0, 1 };
    // Part 1 is geometry 0, so the order of parts and geometries is crossed on purpose of the
    // check: a mask looked up by part number instead of by geometry would give other results.
    const std::vector<SequencePart> parts = { { 1, 0 }, { 0, 0 } }; // part 0 is geometry 1
    // Components: position x3 (attribute 0), texcoord x2 (attribute 1), custom (attribute 3).
    const std::vector<uint32_t> attributeIndices = { 0, 0, 0, 1, 1, 3 };

    // Without geometry masks the call succeeds and stores no meshlet masks.
    EXPECT_TRUE(BuildMeshletComponentMasks(mesh, {}, parts, attributeIndices));
    EXPECT_TRUE(mesh.meshletComponentMasks.empty());

    EXPECT_TRUE(BuildMeshletComponentMasks(mesh, std::vector<uint64_t> { 0b1011, 0b0011 }, parts, attributeIndices));
    // Meshlets 0 and 1 are in part 0, geometry 1, whose mask 0b0011 has attributes 0 and 1:
    // components 0 to 4, hence 0b011111. Meshlet 2 is in part 1, geometry 0, whose mask 0b1011
    // adds attribute 3 and with it component 5.
    EXPECT_EQ(mesh.meshletComponentMasks, (std::vector<uint64_t> { 0b011111, 0b011111, 0b111111 }));

    // Geometry 1 without the position: refused, the masks stay as they were.
    EXPECT_FALSE(BuildMeshletComponentMasks(mesh, std::vector<uint64_t> { 0b1011, 0b0010 }, parts, attributeIndices));
    EXPECT_EQ(mesh.meshletComponentMasks, (std::vector<uint64_t> { 0b011111, 0b011111, 0b111111 }));
}
