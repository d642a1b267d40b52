// The decoder's fast paths against the general ones: SymbolReader against
// ReadStreamSymbol read for read, and DecodeMeshlet against the reference
// decoder meshlet for meshlet, on sound sets and meshes and on damaged ones
// (flipped bits, cut bitstreams, missing or mismatched tables).
#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/entropy/StreamSymbolDecoder.h"
#include "codec/entropy/SymbolReader.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletLayout.h"

#include "codec/meshlets/RecordMeshBuilder.h"
#include "codec/meshlets/ReferenceMeshletDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace Orvalo::QRV {
namespace {

    using Encoding::ComponentStreams;
    using Encoding::TopologyStreams;

    // A topology set whose tables have skewed counts, so that some codes are
    // longer than the 12-bit lookup, and one table is left empty.
    TopologyStreams SkewedTopologySet(std::mt19937& random)
    {
        // Fills four tables with 40 to 339 different symbols each and codes the set. Table 4 gets
        // none, so reads from an empty table are covered too.
        TopologyStreams set;
        for (uint32_t table : { 0u, 2u, 3u, 5u }) {
            const uint32_t symbols = 40 + random() % 300;
            for (uint32_t s = 0; s < symbols; ++s) {
                // Counts halve from symbol to symbol, and the step of 64 scales them down: symbol
                // 0 is added 4096 times, symbol 11 twice, and from symbol 12 on once each. The
                // rare symbols of this steep slope get the long codes. As 37 is odd, s * 37 modulo
                // 4096 does not repeat a symbol.
                const uint32_t count = s < 18 ? 1u << (18 - s) : 1u;
                for (uint32_t k = 0; k < count; k += 64)
                    Encoding::AddTopologySymbol(set, table, (s * 37u) % 4096u);
            }
        }
        EXPECT_TRUE(Encoding::EncodeTopologyStreams(set));
        return set;
    }

    // Runs both readers from the same start over the same random choice of tables and compares
    // them after each read. The set may be damaged: what counts is that the two agree, not that
    // the symbols make sense.
    void ExpectSameReads(const Encoding::HuffmanStreamSet& set, uint32_t start, std::mt19937& random, const char* what)
    {
        SCOPED_TRACE(what);
        // The reader's lookup as the tables stand after the damage.
        const Encoding::SymbolLookup lookup = Encoding::MakeSymbolLookup(set);
        Encoding::SymbolReader reader(set, start);
        uint32_t position = start;
        for (int i = 0; i < 400; ++i) {
            // Tables are drawn without regard to what was coded at this position, so the reads
            // soon leave the real symbol borders and meet bit patterns that a proper decode would
            // not see.
            const uint32_t table = uint32_t(random() % Encoding::SymbolReader::kMaxTables);
            uint32_t length = 0;
            const uint32_t expected = Encoding::ReadStreamSymbol(set, position, table, length);
            ASSERT_EQ(reader.Read(Encoding::SymbolReader::TableOf(set, lookup, table), table), expected)
                << "read " << i << " table " << table;
            // Equal symbols are not enough. If one reader took a different number of bits, the
            // reads after it would drift apart, so the positions are compared as well.
            ASSERT_EQ(reader.Position(), position) << "read " << i << " table " << table;
        }
    }

    TEST(DecoderFastPath, SymbolReaderMatchesGeneralReads)
    {
        std::mt19937 random(2024);
        for (int round = 0; round < 6; ++round) {
            const TopologyStreams sound = SkewedTopologySet(random);
            const uint32_t bits = uint32_t(sound.bitstream.size() * 32);
            // The starts cover the beginning, the middle, the last 40 bits, where reads run over
            // the end, a start already 5 bits past the end, and two so close to 2^32 that adding a
            // few bits to a 32-bit position wraps around.
            for (uint32_t start : { 0u, bits / 3, bits - 40, bits + 5, 0xFFFFFFF0u, 0xFFFFFFFFu })
                ExpectSameReads(sound, start, random, "sound");

            // Each kind of damage begins with a fresh copy of the sound set. The cut bitstream is
            // then emptied and the halved node counts are joined by a cut tree, so those two pairs
            // build on each other.
            TopologyStreams damaged = sound;
            for (int k = 0; k < 20; ++k)
                damaged.bitstream[random() % damaged.bitstream.size()] ^= 1u << (random() % 32);
            ExpectSameReads(damaged, uint32_t(random() % bits), random, "flipped bits");

            TopologyStreams cut = sound;
            cut.bitstream.resize(cut.bitstream.size() / 2);
            ExpectSameReads(cut, uint32_t(random() % bits), random, "cut bitstream");
            cut.bitstream.clear();
            ExpectSameReads(cut, 3, random, "empty bitstream");

            TopologyStreams fewTables = sound;
            // This keeps the lookup entries of three tables and five entries of the fourth, so one
            // table is partly there and those after it are gone.
            fewTables.lookupTables.resize(3 * Encoding::kHuffmanLookupSize + 5);
            ExpectSameReads(fewTables, uint32_t(random() % bits), random, "missing lookup tables");

            TopologyStreams mismatched = sound;
            for (uint32_t& count : mismatched.nodeCounts)
                count = count / 2;
            ExpectSameReads(mismatched, uint32_t(random() % bits), random, "node counts too small");
            mismatched.decodeTree.resize(4);
            ExpectSameReads(mismatched, uint32_t(random() % bits), random, "decode tree cut");
        }
    }

    // A table the reader marks exact answers every window from its head or its tail, which
    // lets the decoder read without bounds checks: no read moves the position elsewhere.
    void ExpectExactTablesNeverDefer(const Encoding::SymbolLookup& lookup, const char* what)
    {
        SCOPED_TRACE(what);
        for (uint32_t t = 0; t < Encoding::SymbolLookup::kMaxTables; ++t) {
            const Encoding::SymbolLookup::Table table = lookup.Get(t);
            // Tables not marked exact make no promise and may defer, so they are skipped.
            if (!table.exact)
                continue;
            // Goes through all values the next kLookupTailBits bits can take, so the promise is
            // checked in full and not by samples.
            for (uint32_t window = 0; window < (1u << Encoding::kLookupTailBits); ++window) {
                // The head is indexed by the top kLookupHeadBits bits of the window. Only when
                // that entry defers is the tail asked, with the whole window.
                uint32_t entry = table.head[window >> (Encoding::kLookupTailBits - Encoding::kLookupHeadBits)];
                if (entry >= Encoding::kDeferredEntry) {
                    // For a window below tailStart the unsigned subtraction wraps to a huge index,
                    // which fails the size test and counts as deferred. The tail's entries for
                    // windows start at element 1, hence index + 1.
                    const uint32_t index = window - table.tailStart;
                    entry = index < table.tailSize ? table.tail[index + 1] : Encoding::kDeferredEntry;
                }
                ASSERT_LT(entry, Encoding::kDeferredEntry) << "table " << t << " window " << window;
            }
        }
    }

    TEST(DecoderFastPath, ExactTablesNeverDefer)
    {
        std::mt19937 random(31);
        for (int round = 0; round < 4; ++round) {
            const TopologyStreams sound = SkewedTopologySet(random);
            const Encoding::SymbolLookup soundLookup = Encoding::MakeSymbolLookup(sound);
            // Table 4 has no symbols, and the others have codes longer than 12 bits, yet all five
            // must be marked exact. Without this check the test below could pass by skipping every
            // table.
            for (uint32_t t : { 0u, 2u, 3u, 4u, 5u })
                EXPECT_TRUE(soundLookup.Get(t).exact) << t;
            ExpectExactTablesNeverDefer(soundLookup, "sound");
            TopologyStreams flipped = sound;
            for (int k = 0; k < 200; ++k)
                flipped.lookupTables[random() % flipped.lookupTables.size()] ^= 1u << (random() % 32);
            ExpectExactTablesNeverDefer(Encoding::MakeSymbolLookup(flipped), "flipped lookup entries");
            // Both 12-bit entries of an 11-bit prefix agreeing on a short code of a
            // symbol past 4095.
            TopologyStreams set = sound;
            for (int k = 0; k < 20; ++k) {
                // Entries 2 * prefix and 2 * prefix + 1 differ only in the last index bit, so the
                // two together cover an 11-bit prefix. Both get the same word, with the symbol
                // 5000 from bit 9 up.
                const size_t prefix = random() % (set.lookupTables.size() / 2);
                set.lookupTables[2 * prefix] = set.lookupTables[2 * prefix + 1] = 5000u << 9 | 3u << 1 | 1u;
            }
            ExpectExactTablesNeverDefer(Encoding::MakeSymbolLookup(set), "symbols past 4095");
        }
    }

    // Output space for one decoder run, sized for the whole mesh although one meshlet is decoded,
    // because a meshlet's triangles and vertices are placed by their offsets in the mesh. The fill
    // pattern stays wherever nothing is written, so comparing whole arrays also shows a write
    // outside the meshlet.
    struct MeshletOutputs {
        std::vector<uint32_t> triangles;
        std::vector<std::vector<uint32_t>> values;
        std::vector<ComponentOutput> outputs;

        explicit MeshletOutputs(const OrvaloMesh& mesh)
            : triangles(size_t(mesh.triangleCount) * 3, 0xDEADBEEFu)
            , values(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount, 0xDEADBEEFu))
        {
            // The outputs point into the columns of this same object. The columns must not be
            // resized, and a copy of the object would still point at the first one's data.
            for (std::vector<uint32_t>& column : values)
                outputs.push_back({ column.data(), 1 });
        }
    };

    // Every meshlet on its own: the same success or failure, and on success the
    // same triangles and values bit for bit.
    void ExpectSameMeshlets(const OrvaloMesh& mesh, uint32_t& failures)
    {
        const std::vector<ComponentDequant> dequant = BuildDequantizationTable(mesh);
        const MeshletOffsets offsets = ComputeMeshletOffsets(mesh);
        for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
            // Both buffers are new for each meshlet, so what an earlier meshlet wrote cannot hide
            // a missing write in this one.
            MeshletOutputs fast(mesh);
            MeshletOutputs reference(mesh);
            const bool fastResult = DecodeMeshlet(mesh, m, offsets.firstTriangle[m], offsets.firstVertex[m], nullptr,
                dequant, {}, fast.triangles.data(), fast.outputs, -1);
            const bool referenceResult = Testing::ReferenceDecodeMeshlet(mesh, m, offsets.firstTriangle[m],
                offsets.firstVertex[m], nullptr, dequant, {}, reference.triangles.data(), reference.outputs, -1);
            ASSERT_EQ(fastResult, referenceResult) << "meshlet " << m;
            if (!fastResult) {
                // Failures are added up across calls, so the caller can tell whether the damage
                // made any meshlet fail.
                ++failures;
                continue; // outputs may be partly written, differently
            }
            ASSERT_EQ(fast.triangles, reference.triangles) << "meshlet " << m;
            for (uint32_t c = 0; c < mesh.componentCount; ++c) {
                for (uint32_t v = 0; v < mesh.vertexCount; ++v)
                    ASSERT_EQ(fast.values[c][v], reference.values[c][v])
                        << "meshlet " << m << " component " << c << " vertex " << v;
            }
        }
    }

    TEST(DecoderFastPath, DecodeMeshletMatchesReferenceOnSoundAndDamagedMeshes)
    {
        RecordTesting::TestMesh wide = RecordTesting::RandomMesh(300, 500, 21);
        // 24 bits is above 21, the last narrow width, so this mesh takes the decoder's path for
        // wide values.
        wide.attributes[0].bits = 24; // wide positions: first values and escapes take three symbols
        std::vector<RecordTesting::RecordMesh> meshes;
        meshes.push_back(RecordTesting::BuildRecordMesh(RecordTesting::GridMesh(14, 11, 20), 48, false));
        meshes.push_back(RecordTesting::BuildRecordMesh(RecordTesting::RandomMesh(250, 400, 22), 64, true));
        meshes.push_back(RecordTesting::BuildRecordMesh(wide, 90, false));

        std::mt19937 random(777);
        uint32_t failures = 0;
        for (const RecordTesting::RecordMesh& coded : meshes) {
            const OrvaloMesh& sound = *coded.mesh;
            SCOPED_TRACE(&coded - meshes.data());
            // Failures on the sound mesh are counted apart and must be zero, so that the total at
            // the end comes from damaged meshes alone.
            uint32_t soundFailures = 0;
            ExpectSameMeshlets(sound, soundFailures);
            ASSERT_EQ(soundFailures, 0u);
            for (int iteration = 0; iteration < 150; ++iteration) {
                // Damage goes into a copy, so it does not pile up from one iteration to the next.
                // The 150 iterations give each of the six kinds 25 turns.
                OrvaloMesh mesh = sound;
                const uint32_t component = uint32_t(random() % mesh.componentCount);
                auto flip = [&](std::vector<uint32_t>& words) {
                    // An empty list is left alone, since the remainder by its size would divide by
                    // zero. The number of flips follows the iteration and so the kind of damage:
                    // one for case 0, two for case 1, three for case 2 and the default case.
                    for (int k = 0; k < 1 + iteration % 3 && !words.empty(); ++k)
                        words[random() % words.size()] ^= 1u << (random() % 32);
                };
                SCOPED_TRACE(iteration);
                switch (iteration % 6) {
                case 0:
                    flip(mesh.topology.bitstream);
                    break;
                case 1:
                    flip(mesh.componentStreams[component].bitstream);
                    break;
                case 2:
                    flip(mesh.topologyStartBits);
                    flip(mesh.componentStartBits[component]);
                    break;
                case 3:
                    mesh.topology.bitstream.resize(mesh.topology.bitstream.size() * 3 / 4);
                    // The topology loses its last quarter, while the component keeps 0 to 3 words,
                    // so some of these runs decode from an empty bitstream.
                    mesh.componentStreams[component].bitstream.resize(random() % 4);
                    break;
                case 4:
                    // Cuts at whole tables, leaving between one and seven of them.
                    mesh.topology.lookupTables.resize(Encoding::kHuffmanLookupSize * (1 + random() % 7));
                    break;
                default:
                    for (uint32_t& count : mesh.componentStreams[component].nodeCounts)
                        count = uint32_t(random() % (count + 1));
                    flip(mesh.componentStreams[component].lookupTables);
                    break;
                }
                // The reader's lookups are derived from the tables: made
                // again from the damaged ones.
                mesh.topology.readerLookup = Encoding::MakeSymbolLookup(mesh.topology);
                for (ComponentStreams& set : mesh.componentStreams)
                    set.readerLookup = Encoding::MakeSymbolLookup(set);
                ExpectSameMeshlets(mesh, failures);
                // A fatal assertion in the helper leaves only the helper, so the test has to stop
                // here itself, or each later iteration would go on after a mismatch.
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
        // If no damaged meshlet failed, the comparison of failures above would have tested
        // nothing.
        EXPECT_GT(failures, 0u);
    }

} // namespace
} // namespace Orvalo::QRV
