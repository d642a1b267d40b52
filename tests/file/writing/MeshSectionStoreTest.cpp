// The mesh section store, fed through the writer: the content hash, reuse of
// whole meshes and of large identical sections, part and type checks, dynamic parts.
#include "WriterTestSupport.h"

#include "codec/entropy/BitPacking.h"
#include "file/format/MeshSections.h"
#include "file/format/OffsetsTable.h"
#include "file/io/LittleEndian.h"
#include "file/writing/MeshSectionStore.h"

#include <gtest/gtest.h>

namespace {

using namespace OrvaloQRVTest;
using namespace OrvaloQRVFile;

TEST(HashSpansTest, PinnedValuesAndSpanBoundaries)
{
    // The expected hashes are fixed numbers, so a change to how bytes or lengths are mixed in
    // fails here even if the new hash is consistent with itself.
    const std::vector<uint8_t> eleven = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
    const std::vector<uint8_t> ff = { 0xFF };
    const std::span<const uint8_t> none[1] = { std::span<const uint8_t>() };
    const std::span<const uint8_t> one[1] = { eleven };
    const std::span<const uint8_t> two[2] = { eleven, ff };
    EXPECT_EQ(HashSpans({}), 0xCBF29CE484222325ull);
    // One empty span hashes differently from no spans at all, because its length of zero is mixed
    // in as well.
    EXPECT_EQ(HashSpans(none), 0xAF63BD4C8601B7DFull);
    EXPECT_EQ(HashSpans(one), 0xB846CB44128AF0F7ull);
    EXPECT_EQ(HashSpans(two), 0x0F010E6E0DD863E7ull);

    // The lengths enter the hash: moving a byte across a span boundary changes it.
    const std::vector<uint8_t> ab = { 'a', 'b' }, a = { 'a' }, b = { 'b' }, empty;
    // Both lists join to the same bytes "ab", but the lengths are 2 and 0 in one and 1 and 1 in
    // the other.
    const std::span<const uint8_t> split1[2] = { ab, empty };
    const std::span<const uint8_t> split2[2] = { a, b };
    EXPECT_NE(HashSpans(split1), HashSpans(split2));
}

TEST(MeshSectionStoreTest, ComponentSectionTags)
{
    // The kind starts at bit 32, the second argument at bit 16 and the third at bit 0. Kind 1 with
    // 3 and 1 gives 0x1'0003'0001, and 63 appears as 0x3F in the middle field.
    EXPECT_EQ(ComponentSectionTag(kComponentTripleKind, 3, 1), 0x100030001ull);
    EXPECT_EQ(ComponentSectionTag(kDynamicTripleKind, 63, 0), 0x2003F0000ull);
    // This tag has 7 in the kind bits and zeros below, so it cannot equal a component tag of kind
    // 1 or 2, whatever their lower fields hold.
    EXPECT_EQ(kMeshletPartitionTag, 7ull << 32);
}

// The store's own interface: a large section is found again only under its own
// tag; a small one is appended every time.
TEST(MeshSectionStoreTest, StoreSectionReusesLargeSectionsPerTag)
{
    // The store appends its sections to this encoder's payload, so the payload size at the end
    // shows what was really written.
    Orvalo::QRV::Encoding::SequenceEncoder encoder;
    MeshSectionStore store(encoder);
    // Exactly the minimum size, which pins the limit as inclusive. The small section repeats the
    // same byte value, so size is what sets the two apart.
    const std::vector<uint8_t> large(kSectionReuseMinBytes, 7);
    const std::vector<uint8_t> small(16, 7);
    // Stores one section made of a single span and returns whether bytes were appended. The
    // resulting range goes to the caller, who compares ranges to tell reuse from a new copy.
    const auto storeOne = [&](SectionTag tag, const std::vector<uint8_t>& bytes, ByteRange& range) {
        const std::span<const uint8_t> spans[1] = { bytes };
        bool newlyStored = false;
        std::string error;
        // A non-fatal check is needed here: the ASSERT macros return without a value and do not
        // compile in a lambda that returns bool.
        EXPECT_EQ(
            store.StoreSection(tag, spans, std::span<ByteRange>(&range, 1), newlyStored, error), ResultCode::Success)
            << error;
        return newlyStored;
    };
    ByteRange first, again, otherTag, smallFirst, smallAgain;
    EXPECT_TRUE(storeOne(kComponentStatsTag, large, first));
    // Nothing is appended on a hit, and the caller gets the range of the first copy.
    EXPECT_FALSE(storeOne(kComponentStatsTag, large, again));
    EXPECT_EQ(again, first);
    // Equal bytes under another tag are a separate section, so the tag is part of what identifies
    // stored content.
    EXPECT_TRUE(storeOne(kDynamicStatsTag, large, otherTag));
    EXPECT_NE(otherTag, first);
    EXPECT_TRUE(storeOne(kComponentStatsTag, small, smallFirst));
    EXPECT_TRUE(storeOne(kComponentStatsTag, small, smallAgain));
    EXPECT_NE(smallAgain, smallFirst);
    // The last small section was appended after everything else, so its end is also the end of the
    // payload.
    EXPECT_EQ(encoder.GetPayloadSize(), smallAgain.end);
}

// The stored sections hold exactly the mesh's streams, code tables, offsets,
// stats and descriptors, in the order of the tables.
TEST(MeshSectionStoreTest, SectionsHoldTheMeshContentInOrder)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    const auto mesh = EncodeGrid(GridOptions().Size(6));
    std::string error;
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, mesh), kNoRepeat, error), ResultCode::Success) << error;

    // The record points to its sections, which lets several frames refer to one stored mesh.
    const MeshSections& s = *WriterRecords(writer)[0].sections;
    EXPECT_EQ(s.meshletCount, mesh->meshletCount);
    // A grid of size 6 has 6 x 6 cells of two triangles each, which makes 72.
    EXPECT_EQ(s.triangleCount, 72u);
    EXPECT_EQ(s.componentTypes, (std::vector<uint32_t> { 0, 0, 0, 3, 3 }));
    EXPECT_EQ(s.componentIntegerFlags, (std::vector<uint32_t> { 0, 0, 0, 0, 0 }));
    EXPECT_EQ(s.partMeshletCounts, (std::vector<uint32_t> { mesh->meshletCount }));
    EXPECT_EQ(s.partTriangleCounts, (std::vector<uint32_t> { 72 }));
    // The mask has one bit for each attribute type present in the part. Types 0 and 3 give 1 + 8 =
    // 9, however many components share a type.
    EXPECT_EQ(s.partTypeMasks, (std::vector<uint64_t> { (1u << 0) | (1u << 3) }));

    // Rebuilds 32-bit words from the payload's little-endian bytes, so the comparisons do not
    // depend on the byte order of the machine running the test.
    const auto words = [](const std::vector<uint8_t>& bytes) {
        std::vector<uint32_t> out(bytes.size() / 4);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = Orvalo::QRV::Encoding::LoadU32LE(bytes.data() + 4 * i);
        return out;
    };
    EXPECT_EQ(words(WriterPayloadBytes(writer, s.topology.ranges[0])), mesh->topology.bitstream);
    // The third range holds the bit offsets in their encoded table form, so the mesh's start bits
    // must go through the same encoder before they can be compared.
    EXPECT_EQ(words(WriterPayloadBytes(writer, s.topology.ranges[2])),
        Orvalo::QRV::Encoding::EncodeOffsetsTable(mesh->topologyStartBits));
    // The three ranges of a triple touch without a gap. A frame directory entry stores one start
    // and three sizes for a triple, so padding between them could not be expressed.
    EXPECT_EQ(s.topology.ranges[0].end, s.topology.ranges[1].begin);
    EXPECT_EQ(s.topology.ranges[1].end, s.topology.ranges[2].begin);
    ASSERT_EQ(s.components.size(), 5u);
    for (size_t c = 0; c < 5; ++c) {
        EXPECT_EQ(words(WriterPayloadBytes(writer, s.components[c].ranges[0])), mesh->componentStreams[c].bitstream);
        // Between triples only the order is required, not contact, which leaves room for alignment
        // bytes. The first component is checked against the end of the topology, later ones
        // against the component before them.
        EXPECT_LE(
            c == 0 ? s.topology.ranges[2].end : s.components[c - 1].ranges[2].end, s.components[c].ranges[0].begin);
    }
    const std::vector<uint8_t> stats = WriterPayloadBytes(writer, s.componentStats);
    // Each component takes three floats, with min at byte 0, max at 4 and bits at 8 of its 12
    // bytes, so five components fill 60 bytes.
    ASSERT_EQ(stats.size(), 5u * 12);
    for (size_t c = 0; c < 5; ++c) {
        EXPECT_EQ(Orvalo::QRV::Encoding::LoadF32LE(stats.data() + 12 * c), mesh->componentStats[c].min);
        EXPECT_EQ(Orvalo::QRV::Encoding::LoadF32LE(stats.data() + 12 * c + 4), mesh->componentStats[c].max);
        EXPECT_EQ(Orvalo::QRV::Encoding::LoadF32LE(stats.data() + 12 * c + 8), mesh->componentStats[c].bits);
    }
    EXPECT_EQ(words(WriterPayloadBytes(writer, s.meshletMetadata)), mesh->meshletDescriptors);
    EXPECT_LT(s.componentStats.begin, s.meshletMetadata.begin);
    // This is the first frame of the writer, so its data range covers the whole payload from byte
    // 0.
    EXPECT_EQ(WriterRecords(writer)[0].frameData, (ByteRange { 0, WriterPayloadSize(writer) }));
    EXPECT_EQ(WriterStore(writer).TopologyCount(), 1u);
}

TEST(MeshSectionStoreTest, SameMeshObjectIsStoredOnce)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    const auto mesh = EncodeGrid();
    std::string error;
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, mesh), kNoRepeat, error), ResultCode::Success);
    // Remembered before the second frame, so that any byte appended for the repeated mesh would
    // show.
    const uint64_t size = WriterPayloadSize(writer);
    ASSERT_EQ(writer->AddFrame(MakeFrame(1, mesh), kNoRepeat, error), ResultCode::Success);
    EXPECT_EQ(WriterPayloadSize(writer), size);
    // Compares the pointers, not the contents: the second record must share the very same sections
    // object.
    EXPECT_EQ(WriterRecords(writer)[1].sections, WriterRecords(writer)[0].sections);
    // A frame that appended nothing has an empty data range. Its mesh is still reachable through
    // the shared sections.
    EXPECT_TRUE(WriterRecords(writer)[1].frameData.Empty());
    EXPECT_EQ(WriterStore(writer).TopologyCount(), 1u);
}

// Two mesh objects with identical content: sections of 4096 bytes or more are
// stored once, smaller ones twice; an equal small topology still counts once.
TEST(MeshSectionStoreTest, IdenticalLargeSectionsAreStoredOnce)
{
    // Size 4 keeps the topology below the reuse limit and size 80 puts it above, so one loop body
    // checks both outcomes.
    for (const uint32_t size : { 4u, 80u }) {
        SCOPED_TRACE(size);
        SequenceFileWriterHandle writer;
        CreateSequenceFileWriter(writer);
        const auto first = EncodeGrid(GridOptions().Size(size));
        // An edit that does nothing still makes a new object. The lookup by mesh object therefore
        // misses, and only a comparison of content can find the stored bytes.
        const auto second = Edited(first, [](OrvaloMesh&) {});
        std::string error;
        ASSERT_EQ(writer->AddFrame(MakeFrame(0, first), kNoRepeat, error), ResultCode::Success);
        ASSERT_EQ(writer->AddFrame(MakeFrame(1, second), kNoRepeat, error), ResultCode::Success);
        const MeshSections& a = *WriterRecords(writer)[0].sections;
        const MeshSections& b = *WriterRecords(writer)[1].sections;
        // Measures a triple from its first begin to its last end, because the limit applies to the
        // three ranges together and not to each alone.
        const auto tripleBytes = [](const SectionTriple& t) { return t.ranges[2].end - t.ranges[0].begin; };
        const bool large = tripleBytes(a.topology) >= kSectionReuseMinBytes;
        EXPECT_EQ(large, size == 80u);
        EXPECT_EQ(a.topology == b.topology, large);
        // Each component is judged by its own size, since streams of one mesh may fall on
        // different sides of the limit.
        for (size_t c = 0; c < a.components.size(); ++c)
            EXPECT_EQ(a.components[c] == b.components[c], tripleBytes(a.components[c]) >= kSectionReuseMinBytes);
        // Stats of a few components are always small.
        EXPECT_NE(a.componentStats, b.componentStats);
        // Holds for both sizes: at size 4 the topology bytes are stored twice, but the count
        // follows distinct content and not the number of copies.
        EXPECT_EQ(WriterStore(writer).TopologyCount(), 1u);
    }
}

// A different mesh of the same small size is a second topology; a large
// topology never counts as the first small one.
TEST(MeshSectionStoreTest, TopologyCountCountsDistinctTopologies)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    std::string error;
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, EncodeGrid(GridOptions().Size(4))), kNoRepeat, error), ResultCode::Success);
    // The offset changes the mesh's values but not how its triangles connect, so the topology is
    // equal to the first and the count stays at one.
    ASSERT_EQ(writer->AddFrame(MakeFrame(1, EncodeGrid(GridOptions().Size(4).Offset(2))), kNoRepeat, error),
        ResultCode::Success);
    EXPECT_EQ(WriterStore(writer).TopologyCount(), 1u);
    // Size 5 has 50 triangles where size 4 has 32, so this topology must differ.
    ASSERT_EQ(writer->AddFrame(MakeFrame(2, EncodeGrid(GridOptions().Size(5))), kNoRepeat, error), ResultCode::Success);
    EXPECT_EQ(WriterStore(writer).TopologyCount(), 2u);
    // The large topology is new content and raises the count to three. Its copy in the next frame
    // then goes through section reuse instead of the comparison of small ones.
    const auto large = EncodeGrid(GridOptions().Size(80));
    ASSERT_EQ(writer->AddFrame(MakeFrame(3, large), kNoRepeat, error), ResultCode::Success);
    EXPECT_EQ(WriterStore(writer).TopologyCount(), 3u);
    ASSERT_EQ(writer->AddFrame(MakeFrame(4, Edited(large, [](OrvaloMesh&) {})), kNoRepeat, error), ResultCode::Success);
    // The second large topology is a stored copy, not a new one.
    EXPECT_EQ(WriterStore(writer).TopologyCount(), 3u);
}

TEST(MeshSectionStoreTest, PartIdsAndTypesAreChecked)
{
    const auto base = EncodeGrid(GridOptions().Size(12).RowParts({ 0 }).MaxMeshletSize(32));
    // The helper below copies as many as four part ids into the mesh, so fewer meshlets would make
    // it write past the end of the list.
    ASSERT_GE(base->meshletCount, 4u);
    // Fills the whole list with the last id and then overwrites its start. With six meshlets, { 0,
    // 0, 2, 1 } becomes 0, 0, 2, 1, 1, 1.
    const auto withParts = [&](std::vector<uint32_t> parts) {
        return Edited(base, [&](OrvaloMesh& m) {
            m.meshletPartIds.assign(m.meshletCount, parts.back());
            std::copy(parts.begin(), parts.end(), m.meshletPartIds.begin());
        });
    };

    // The first case has part ids that fall from 2 back to 1. The other two leave a list one entry
    // short of the meshlet count or the component count.
    struct Case {
        std::shared_ptr<const OrvaloMesh> mesh;
        const char* message;
    } cases[] = {
        { withParts({ 0, 0, 2, 1 }), "frame 0 meshlets are not grouped by known parts" },
        { Edited(base, [](OrvaloMesh& m) { m.meshletPartIds.pop_back(); }),
            "frame 0 meshlets are not grouped by known parts" },
        { Edited(base, [](OrvaloMesh& m) { m.componentTypes.pop_back(); }),
            "frame 0 attribute types do not match its component count" },
    };
    for (const Case& c : cases) {
        SequenceFileWriterHandle writer;
        CreateSequenceFileWriter(writer);
        std::string error;
        EXPECT_EQ(writer->AddFrame(MakeFrame(0, c.mesh), kNoRepeat, error), ResultCode::InvalidArguments);
        EXPECT_EQ(error, c.message);
        // A refusal leaves no trace: the frame is not kept, and the mesh is not cached as if its
        // sections had been stored.
        EXPECT_TRUE(WriterFrames(writer).empty());
        EXPECT_EQ(WriterStore(writer).MeshCacheSize(), 0u);
    }

    // Part ids 0, 0, 2: three parts, the middle one empty.
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    std::string error;
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, withParts({ 0, 0, 2 })), kNoRepeat, error), ResultCode::Success) << error;
    const MeshSections& s = *WriterRecords(writer)[0].sections;
    // The number of parts is the highest id plus one, so the unused id 1 keeps its place in the
    // lists with zero counts. Dropping it would shift part 2 to index 1.
    ASSERT_EQ(s.partMeshletCounts.size(), 3u);
    EXPECT_EQ(s.partMeshletCounts[0], 2u);
    EXPECT_EQ(s.partMeshletCounts[1], 0u);
    EXPECT_EQ(s.partTriangleCounts[1], 0u);
    // The helper gave the remaining meshlets the last id, so part 2 holds all but the first two.
    EXPECT_EQ(s.partMeshletCounts[2], base->meshletCount - 2);
    EXPECT_EQ(s.partTriangleCounts[0] + s.partTriangleCounts[2], base->triangleCount);
}

// The cache keeps only weak references: a dead mesh is purged once the cache
// reaches its threshold, and a new mesh at a dead mesh's address is stored anew.
TEST(MeshSectionStoreTest, MeshCachePurgesDeadMeshes)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    const auto source = EncodeGrid();
    std::vector<std::shared_ptr<const OrvaloMesh>> alive;
    std::string error;
    for (int i = 0; i < 16; ++i) {
        // Each pass makes a separate object with equal content, so every frame adds its own cache
        // entry.
        auto mesh = Edited(source, [](OrvaloMesh&) {});
        // Only the meshes of even frames are kept here. The writer gives its own reference up once
        // a mesh is stored, so the odd ones die when their pass ends.
        if (i % 2 == 0)
            alive.push_back(mesh);
        ASSERT_EQ(writer->AddFrame(MakeFrame(i, mesh), kNoRepeat, error), ResultCode::Success);
    }
    // The eight dead entries are still counted, because reaching the threshold does not purge by
    // itself; the next insertion does.
    EXPECT_EQ(WriterStore(writer).MeshCacheSize(), 16u);
    EXPECT_EQ(WriterStore(writer).MeshCachePurgeThreshold(), 16u);
    ASSERT_EQ(
        writer->AddFrame(MakeFrame(16, Edited(source, [](OrvaloMesh&) {})), kNoRepeat, error), ResultCode::Success);
    // 8 alive before the insert: threshold max(16, 2 * 8), then the new entry.
    EXPECT_EQ(WriterStore(writer).MeshCacheSize(), 9u);
    EXPECT_EQ(WriterStore(writer).MeshCachePurgeThreshold(), 16u);

    // A live mesh given again shares its sections.
    ASSERT_EQ(writer->AddFrame(MakeFrame(17, alive[3]), kNoRepeat, error), ResultCode::Success);
    // The kept meshes come from frames 0, 2, 4 and 6, so alive[3] is the mesh of frame 6. Its
    // entry has to survive the purge for the pointers to match.
    EXPECT_EQ(WriterRecords(writer)[17].sections, WriterRecords(writer)[6].sections);
}

// A new mesh built at a dead mesh's address is a different mesh: the weak
// reference no longer yields the dead one.
TEST(MeshSectionStoreTest, DeadMeshAddressIsNotReused)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    const auto first = EncodeGrid();
    const auto second = EncodeGrid(GridOptions().Size(5));
    // Fixed storage forces both meshes to the same address, which the heap would give only by
    // chance. It needs the alignment of the mesh type because objects are built in it directly.
    alignas(OrvaloMesh) unsigned char storage[sizeof(OrvaloMesh)];
    // The storage was not allocated with new, so the deleter may only run the destructor and must
    // not free anything.
    const auto destroyOnly = [](const OrvaloMesh* mesh) { mesh->~OrvaloMesh(); };
    std::string error;
    std::shared_ptr<const OrvaloMesh> mesh(new (storage) OrvaloMesh(*first), destroyOnly);
    // The pointer is moved in, so the writer's side holds the last reference. The first mesh has
    // to be destroyed by the time this call returns, because the next line builds another one in
    // the same bytes.
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, std::move(mesh)), kNoRepeat, error), ResultCode::Success);
    mesh.reset(new (storage) OrvaloMesh(*second), destroyOnly);
    ASSERT_EQ(writer->AddFrame(MakeFrame(1, mesh), kNoRepeat, error), ResultCode::Success);
    mesh.reset();
    EXPECT_NE(WriterRecords(writer)[1].sections, WriterRecords(writer)[0].sections);
    // The counts show which mesh each record describes: 2 x 4 x 4 = 32 for the first and 2 x 5 x 5
    // = 50 for the second.
    EXPECT_EQ(WriterRecords(writer)[0].sections->triangleCount, 32u);
    EXPECT_EQ(WriterRecords(writer)[1].sections->triangleCount, 50u);
}

// Builds a frame that shows the base mesh with some components replaced. The mapping has one entry
// for each base component, giving the matching component of the dynamic mesh or
// kNoDynamicComponent.
EncodedFrame DynamicFrame(int32_t number, const std::shared_ptr<const OrvaloMesh>& base,
    std::shared_ptr<const OrvaloMesh> dynamic, std::vector<uint32_t> mapping)
{
    EncodedFrame frame = MakeFrame(number, base);
    frame.dynamicMesh = std::move(dynamic);
    frame.dynamicComponentMapping = std::move(mapping);
    frame.dynamicMeshletMask.assign(Orvalo::QRV::WordsForBits(base->meshletCount), 0);
    // Flags the first meshlets of the base, as many as the dynamic mesh has; meshlet 33 would be
    // bit 1 of word 1. The count is read through the frame because the parameter has already been
    // moved from.
    for (uint32_t m = 0; m < frame.dynamicMesh->meshletCount; ++m)
        frame.dynamicMeshletMask[m / 32] |= 1u << (m % 32);
    return frame;
}

TEST(MeshSectionStoreTest, DynamicPartIsStoredPerBaseComponent)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    const auto base = EncodeGrid(GridOptions().Size(6));
    // Takes components 0 and 3 of the base, which become components 0 and 1 of the dynamic mesh.
    // The mapping passed below says the same thing from the base's side.
    const auto dynamic = DynamicFrom(*base, { 0, 3 });
    std::string error;
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, base), kNoRepeat, error), ResultCode::Success);
    const uint64_t before = WriterPayloadSize(writer);
    const uint32_t none = kNoDynamicComponent;
    ASSERT_EQ(writer->AddFrame(DynamicFrame(1, base, dynamic, { 0, none, none, 1, none }), kNoRepeat, error),
        ResultCode::Success)
        << error;
    const FrameSectionRecord& r = WriterRecords(writer)[1];
    // The base mesh was stored with frame 0, so this frame shares its sections and appends only
    // the dynamic part.
    EXPECT_EQ(r.sections, WriterRecords(writer)[0].sections);
    EXPECT_EQ(r.dynamic, 1u);
    EXPECT_EQ(r.dynamicMeshletCount, base->meshletCount);
    // There is a triple for each base component, not for each dynamic one. Those without a dynamic
    // counterpart stay empty, so base component 3 is found at index 3 without consulting the
    // mapping.
    ASSERT_EQ(r.dynamicTriples.size(), 5u);
    for (size_t c = 0; c < 5; ++c)
        EXPECT_EQ(r.dynamicTriples[c].AllEmpty(), c != 0 && c != 3) << c;
    // Stats are written only for the two dynamic components, at 12 bytes each.
    EXPECT_EQ(r.dynamicStats.Size(), 24u);
    // One descriptor of three 32-bit words for each dynamic meshlet.
    EXPECT_EQ(r.dynamicMetadata.Size(), 12u * base->meshletCount);
    EXPECT_EQ(r.meshletPartition.Size(), 4u);
    // The frame's data begins at the next multiple of four after the earlier payload: 46 would
    // round up to 48. Alignment bytes added before it do not belong to the frame.
    EXPECT_EQ(r.frameData.begin, (before + 3) / 4 * 4);
    EXPECT_EQ(r.frameData.end, WriterPayloadSize(writer));
    // The frame gave its meshes up once stored.
    EXPECT_EQ(WriterFrames(writer)[1]->dynamicMesh, nullptr);
    EXPECT_TRUE(WriterFrames(writer)[1]->dynamicComponentMapping.empty());
}

TEST(MeshSectionStoreTest, DynamicPartMismatchesAreRefused)
{
    // The small meshlet size gives the base several meshlets. The case that shifts a 32-bit word
    // by the meshlet count also relies on there being fewer than 32, so that the mask is one word
    // and some bits lie past the last meshlet.
    const auto base = EncodeGrid(GridOptions().Size(12).MaxMeshletSize(32));
    ASSERT_GE(base->meshletCount, 3u);
    const uint32_t none = kNoDynamicComponent;
    const auto twoComponents = DynamicFrom(*base, { 0, 3 });
    struct Case {
        const char* label;
        // Makes one mismatch in a frame that otherwise fits its base, so the message can be traced
        // to that edit.
        std::function<void(EncodedFrame&)> edit;
        const char* message;
    } cases[] = {
        { "mapping names three components of a two-component mesh",
            [&](EncodedFrame& f) {
                // Every index used is valid, since the dynamic mesh has components 0 and 1. It is
                // naming three base components for two dynamic ones that makes the mapping wrong.
                f.dynamicComponentMapping = { 0, none, 1, none, 1 };
            },
            "frame 1 dynamic component mapping mismatch" },
        { "mapping with one entry too few", [&](EncodedFrame& f) { f.dynamicComponentMapping.pop_back(); },
            "frame 1 dynamic component mapping mismatch" },
        { "mapping entry past the dynamic components",
            [&](EncodedFrame& f) {
                // Here two base components are named, as expected, but index 2 is one past the
                // last dynamic component.
                f.dynamicComponentMapping = { 0, none, none, 2, none };
            },
            "frame 1 dynamic component mapping mismatch" },
        { "mask with a word too many", [&](EncodedFrame& f) { f.dynamicMeshletMask.push_back(0); },
            "frame 1 dynamic meshlet mask size mismatch" },
        { "mask flags one meshlet fewer than the dynamic mesh has",
            [&](EncodedFrame& f) { f.dynamicMeshletMask[0] &= ~1u; },
            "frame 1 dynamic meshlet mask does not match its dynamic meshlets" },
        { "mask flags only bits past the meshlet count",
            [&](EncodedFrame& f) { f.dynamicMeshletMask = { ~0u << base->meshletCount }; },
            "frame 1 dynamic meshlet mask does not match its dynamic meshlets" },
        { "dynamic mesh without components",
            [&](EncodedFrame& f) {
                // With no components in the dynamic mesh, a mapping of five empty entries agrees
                // with it. The mapping check therefore passes, and the refusal comes from the
                // later check of mask against meshlets.
                f.dynamicMesh = DynamicFrom(*base, {});
                f.dynamicComponentMapping.assign(5, none);
            },
            "frame 1 dynamic meshlet mask does not match its dynamic meshlets" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SequenceFileWriterHandle writer;
        CreateSequenceFileWriter(writer);
        std::string error;
        // Frame 0 is stored normally first, which is why the messages speak of frame 1.
        ASSERT_EQ(writer->AddFrame(MakeFrame(0, base), kNoRepeat, error), ResultCode::Success);
        // Built anew for each case, because an edit changes the frame and AddFrame takes it over.
        EncodedFrame frame = DynamicFrame(1, base, twoComponents, { 0, none, none, 1, none });
        c.edit(frame);
        EXPECT_EQ(writer->AddFrame(std::move(frame), kNoRepeat, error), ResultCode::InvalidArguments);
        EXPECT_EQ(error, c.message);
        // The earlier frame stays and the refused one is not added, so the writer still holds
        // exactly one.
        EXPECT_EQ(WriterFrames(writer).size(), 1u);
    }
}

} // namespace
