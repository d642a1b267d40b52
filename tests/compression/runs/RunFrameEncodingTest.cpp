// Encoding a run follower against its anchor: a shared mesh for an unchanged follower, a
// dynamic mesh of exactly the changed meshlets that the file reader reproduces, the
// fallbacks to the anchor's topology, piece changes, fitted grids, and the two warnings.
#include "../RunFrameFixture.h"

#include "codec/values/AttributeVocabulary.h"
#include "compression/runs/ChangedMeshletFrame.h"
#include "compression/runs/MeshletDiff.h"
#include "compression/runs/RunFrameEncoding.h"
#include "file/TempDirectory.h"
#include "file/format/SequenceDescription.h"
#include "file/reading/SequenceFileReader.h"
#include "file/writing/SequenceFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace OrvaloQRVTest;

// Entry of dynamicComponentMapping for an anchor component that the dynamic mesh does not carry.
// Other entries are indices into the dynamic mesh's own component list.
constexpr uint32_t kNotStored = 0xFFFFFFFFu;
// All 64 type bits. As an equalMask it declares each attribute type unchanged; as a part's
// attribute mask it lets the part carry each attribute.
constexpr uint64_t kAllTypes = ~uint64_t(0);
// Attribute indices of GridFrame.
constexpr size_t kPosition = 0;
constexpr size_t kNormal = 1;
constexpr size_t kTexcoord = 2;
// Exists only in frames built with the color or the intCustom option, which add one attribute
// after the three above. Its first component is number 7 in the flat component order, after 3
// position, 2 normal and 2 texture components.
constexpr size_t kFourth = 3;
// An interior vertex of the 16 x 16 grid, x = 8, y = 12.
constexpr uint32_t kMovedVertex = 12 * 17 + 8;

// Default settings except for the flag that lets a follower share the anchor's mesh or store a
// partial dynamic mesh. With false, even an identical follower gets a mesh of its own.
CompressionSettings DedupSettings(bool partialMeshletDedup = true)
{
    CompressionSettings settings;
    settings.partialMeshletDedup = partialMeshletDedup;
    return settings;
}

// The encoder's result together with the warning texts it gave, in order, so that a test can check
// both the stored form and the exact messages.
struct Encoded {
    RunFrameEncoding result;
    std::vector<std::string> warnings;
};

// Runs the encoder on one follower. A set bit in equalMask declares that attribute type equal to
// the anchor's, so a test that changes an attribute has to leave its bit clear. Null pieceMasks
// means that nothing is known about pieces. The default numbers 5 and 2 matter only for warning
// texts, such as the "Frame 5:" checked below.
Encoded CompressFollower(const std::shared_ptr<OrvaloMesh>& anchorMesh, const RawFrame& anchor,
    const RawFrame& follower, const CompressionSettings& settings, uint64_t equalMask,
    const std::vector<uint64_t>* pieceMasks = nullptr, int32_t frameNumber = 5, int32_t anchorNumber = 2)
{
    Encoded encoded;
    encoded.result = CompressRunFrame(frameNumber, anchorNumber, anchorMesh, anchor, follower, settings, equalMask,
        pieceMasks, [&](const std::string& text) { encoded.warnings.push_back(text); });
    // A dynamic follower holds two meshes, the anchor's and its own, so both errors are checked.
    // These are EXPECT checks: a mesh with an error fails the test but is still returned, and the
    // caller's own checks go on.
    if (encoded.result.frame.mesh != nullptr) {
        EXPECT_EQ(encoded.result.frame.mesh->error, "");
    }
    if (encoded.result.frame.dynamicMesh != nullptr) {
        EXPECT_EQ(encoded.result.frame.dynamicMesh->error, "");
    }
    return encoded;
}

// Lists the meshlets whose bits are set, in ascending order, so lists to compare with it must be
// sorted too. Meshlet 37, for example, is bit 5 of word 1. The mask needs at least (meshletCount +
// 31) / 32 words, because each word up to the last meshlet is read.
std::vector<uint32_t> MaskedMeshlets(const std::vector<uint32_t>& mask, uint32_t meshletCount)
{
    std::vector<uint32_t> meshlets;
    for (uint32_t m = 0; m < meshletCount; ++m) {
        if ((mask[m / 32] >> (m % 32)) & 1u)
            meshlets.push_back(m);
    }
    return meshlets;
}

// Every float component of every decoded vertex lies within half a grid step of the
// frame's value (int32 components hold it exactly); the stats are those of the mesh each
// meshlet decodes from. A component its meshlet does not carry decodes as 0.
void ExpectDecodesFrame(const DecodedValues& decoded, const DecodedVertexSources& sources, const RawFrame& frame,
    const OrvaloMesh& mesh, const OrvaloMesh* dynamic = nullptr, const std::vector<uint32_t>& mapping = {})
{
    // There has to be one source entry for each decoded vertex, since the loops below index both
    // with the same v. A decode without components counts as zero vertices.
    ASSERT_EQ(sources.vertex.size(), decoded.components.empty() ? 0 : decoded.components[0].size());
    // Flat component number across the attributes, the numbering that componentStats, the mapping
    // and the meshlet masks use. With 3, 2 and 2 components, the second texture component is
    // number 6.
    size_t component = 0;
    for (size_t a = 0; a < frame.attributes.size(); ++a) {
        // Both counters advance together, but only k restarts with the next attribute.
        for (uint32_t k = 0; k < frame.attributes[a].components; ++k, ++component) {
            // The mapping is read only when there is a dynamic mesh, because its default is empty.
            // Its entry is an index into the dynamic mesh's shorter list: with { 0, 1, 2, none,
            // none, none, none, 3 }, component 7 takes its stats from dynamic component 3. The
            // choice is made per component, so it holds for the vertices of all meshlets.
            const bool fromDynamic = dynamic != nullptr && mapping[component] != kNotStored;
            const ComponentStats& stats
                = fromDynamic ? dynamic->componentStats[mapping[component]] : mesh.componentStats[component];
            for (size_t v = 0; v < sources.vertex.size(); ++v) {
                // Meshlets beyond the end of the mask list carry each component. An anchor with an
                // empty list therefore has no exceptions, and the bit test is reached only for an
                // index that exists.
                const uint32_t m = sources.meshlet[v];
                const bool carried = m >= mesh.meshletComponentMasks.size()
                    || ((mesh.meshletComponentMasks[m] >> component) & 1u) != 0;
                const float value = Value(frame, a, sources.vertex[v], k);
                // This case comes first because a component that is not carried has no decoded
                // value to compare with the frame; its raw word has to be zero whatever the data
                // type.
                if (!carried) {
                    ASSERT_EQ(decoded.components[component][v], 0u) << "component " << component << " meshlet " << m;
                } else if (frame.attributes[a].dataType == ORVALO_QRV_DATA_INT32) {
                    // The integer's bits travel in a float, so the bytes are compared. A float
                    // comparison would fail for bit patterns that are NaN and would accept 0 for
                    // the pattern of -0.
                    ASSERT_EQ(std::memcmp(&value, &decoded.components[component][v], 4), 0)
                        << "int32 component " << component << " vertex " << sources.vertex[v];
                } else {
                    ASSERT_NEAR(decoded.Float(component, v), value, HalfStep(stats))
                        << "component " << component << " vertex " << sources.vertex[v];
                }
            }
        }
    }
}

TEST(RunFrameEncoding, IdenticalFollowerSharesTheAnchorMeshOrItsTopology)
{
    const RawFrame anchor = Prepared(GridFrame());
    const std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
    // A precondition of the test: with several meshlets, sharing the whole mesh is a different
    // outcome from storing a part of it.
    ASSERT_GT(anchorMesh->meshletCount, 4u);
    const RawFrame follower = Copy(anchor);

    // Found equal by the adding thread, or compared meshlet by meshlet: nothing changed.
    for (const uint64_t equalMask : { kAllTypes, uint64_t(0) }) {
        SCOPED_TRACE(equalMask);
        // With kAllTypes the encoder is told that nothing changed; with 0 it is told nothing and
        // has to find that out from the values. Both ways have to end in the same result.
        const Encoded shared = CompressFollower(anchorMesh, anchor, follower, DedupSettings(), equalMask);
        // Compares addresses, not contents: the follower must hold the anchor's mesh object
        // itself, not an equal copy.
        EXPECT_EQ(shared.result.frame.mesh.get(), anchorMesh.get());
        EXPECT_EQ(shared.result.frame.dynamicMesh, nullptr);
        EXPECT_TRUE(shared.result.frame.dynamicMeshletMask.empty());
        EXPECT_TRUE(shared.result.frame.dynamicComponentMapping.empty());
        EXPECT_FALSE(shared.result.storedAsDynamic);
        EXPECT_FALSE(shared.result.compressedWhole);
        EXPECT_TRUE(shared.warnings.empty());
    }

    // Without partialMeshletDedup: a mesh of its own on the anchor's meshlets and strips.
    const Encoded own = CompressFollower(anchorMesh, anchor, follower, DedupSettings(false), kAllTypes);
    // Refers into own, which has to stay alive while the mesh is checked.
    const OrvaloMesh& mesh = *own.result.frame.mesh;
    EXPECT_NE(&mesh, anchorMesh.get());
    EXPECT_EQ(own.result.frame.dynamicMesh, nullptr);
    EXPECT_FALSE(own.result.storedAsDynamic || own.result.compressedWhole);
    EXPECT_EQ(mesh.meshletCount, anchorMesh->meshletCount);
    EXPECT_EQ(mesh.meshletPartIds, anchorMesh->meshletPartIds);
    EXPECT_EQ(mesh.meshletDescriptors, anchorMesh->meshletDescriptors);
    const DecodedValues ownValues = Decode(mesh);
    const DecodedValues anchorValues = Decode(*anchorMesh);
    // Decoded words are compared for equality, not within half a step: the same values encoded on
    // the same topology have to give the same bits, although the two meshes are separate objects.
    EXPECT_EQ(ownValues.triangles, anchorValues.triangles);
    EXPECT_EQ(ownValues.components, anchorValues.components);
}

TEST(RunFrameEncoding, OneMovedVertexStoresExactlyTheMeshletsThatUseIt)
{
    const RawFrame anchor = Prepared(GridFrame());
    const std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
    // One interior vertex is shared by several triangles, and these may lie in more than one
    // meshlet. Each of those meshlets has to be stored again, or the surface would open along
    // their border.
    RawFrame follower = Copy(anchor);
    // Beyond the anchor's z range, so the grid has to widen.
    SetValue(follower, kPosition, kMovedVertex, 2, Value(anchor, kPosition, kMovedVertex, 2) + 2.0f);

    // Position's bit is cleared because the follower changes it, while normals and texture
    // coordinates are declared equal and so stay out of the dynamic mesh.
    const uint64_t equalMask = kAllTypes & ~TypeBit(ORVALO_QRV_ATTRIBUTE_POSITION);
    const Encoded encoded = CompressFollower(anchorMesh, anchor, follower, DedupSettings(), equalMask);
    const EncodedFrame& frame = encoded.result.frame;
    ASSERT_TRUE(encoded.result.storedAsDynamic);
    EXPECT_FALSE(encoded.result.compressedWhole);
    EXPECT_TRUE(encoded.warnings.empty());
    EXPECT_EQ(frame.mesh.get(), anchorMesh.get());
    ASSERT_NE(frame.dynamicMesh, nullptr);

    // The expected list is derived from the anchor's meshlets and the vertex alone, independently
    // of the encoder's own comparison.
    const std::vector<uint32_t> expected = MeshletsUsing(*anchorMesh, anchor, kMovedVertex);
    ASSERT_FALSE(expected.empty());
    // Some meshlets have to remain unchanged. If all of them changed, the encoder would give the
    // follower a full mesh instead, as the fallback test shows.
    ASSERT_LT(expected.size(), anchorMesh->meshletCount);
    // One bit per meshlet in 32-bit words, rounded up: 33 meshlets would need two words. The size
    // is asserted first because MaskedMeshlets reads that many words.
    ASSERT_EQ(frame.dynamicMeshletMask.size(), (anchorMesh->meshletCount + 31) / 32);
    EXPECT_EQ(MaskedMeshlets(frame.dynamicMeshletMask, anchorMesh->meshletCount), expected);
    EXPECT_EQ(frame.dynamicMesh->meshletCount, expected.size());
    // POSITION only: 3 position, 2 octahedral normal and 2 texture components.
    EXPECT_EQ(frame.dynamicComponentMapping,
        (std::vector<uint32_t> { 0, 1, 2, kNotStored, kNotStored, kNotStored, kNotStored }));
    EXPECT_EQ(frame.dynamicMesh->componentCount, 3u);

    const DecodedValues decoded
        = Decode(*anchorMesh, frame.dynamicMesh.get(), frame.dynamicMeshletMask, frame.dynamicComponentMapping);
    const DecodedVertexSources sources(*anchorMesh, anchor);
    ExpectDecodesFrame(decoded, sources, follower, *anchorMesh, frame.dynamicMesh.get(), frame.dynamicComponentMapping);
    // The changed meshlets decode on the anchor's grids, widened by whole steps where the
    // moved vertex left them, so their other vertices keep the anchor's grid points.
    for (size_t c = 0; c < 3; ++c) {
        const ComponentStats& base = anchorMesh->componentStats[c];
        const ComponentStats& fitted = frame.dynamicMesh->componentStats[c];
        const float step = GridStep(base);
        // The tolerance is relative, since a step is computed from range and bits in floating
        // point and need not come out bit for bit the same after widening.
        EXPECT_NEAR(GridStep(fitted), step, step * 1e-5f) << c;
        // How many steps the grid was extended downwards. It has to be a whole number: if the
        // minimum moved by 2.5 steps, for example, each old grid point would fall halfway between
        // two new ones, and unchanged vertices on the border to an anchor meshlet would shift.
        const float below = (base.min - fitted.min) / step;
        EXPECT_NEAR(below, std::round(below), 1e-3f) << c;
        EXPECT_GE(fitted.max, Value(follower, kPosition, kMovedVertex, uint32_t(c))) << c;
    }
    // The step stays the same while the z range grows to take in the raised vertex, so more grid
    // points are needed, and with them more bits.
    EXPECT_GT(frame.dynamicMesh->componentStats[2].bits, anchorMesh->componentStats[2].bits);
}

TEST(RunFrameEncoding, SequenceFileReproducesADynamicFollower)
{
    // One part, and two parts of which the second carries no texture coordinates.
    for (const bool twoParts : { false, true }) {
        SCOPED_TRACE(twoParts);
        GridFrameOptions options;
        RawFrame raw;
        if (twoParts) {
            // Splits the grid at row 8, so that the moved vertex at y = 12 lies in the second part
            // and the other changed vertex at y = 4 in the first, which does carry texture
            // coordinates.
            options.secondPartRow = 8;
            raw = GridFrame(options);
            raw.partAttributeMasks
                = { kAllTypes, TypeBit(ORVALO_QRV_ATTRIBUTE_POSITION) | TypeBit(ORVALO_QRV_ATTRIBUTE_NORMAL) };
        } else {
            raw = GridFrame(options);
        }
        const RawFrame anchor = Prepared(std::move(raw));
        const std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
        RawFrame follower = Copy(anchor);
        SetValue(follower, kPosition, kMovedVertex, 0, Value(anchor, kPosition, kMovedVertex, 0) + 0.3f);
        SetValue(follower, kPosition, kMovedVertex, 2, Value(anchor, kPosition, kMovedVertex, 2) - 1.5f);
        // In the first half, x = 8, y = 4: a texture coordinate changes as well.
        const uint32_t other = 4 * 17 + 8;
        SetValue(follower, kPosition, other, 1, Value(anchor, kPosition, other, 1) + 0.2f);
        SetValue(follower, kTexcoord, other, 1, Value(anchor, kTexcoord, other, 1) + 0.05f);
        // Only normals are declared equal. Position and texture coordinates have both changed, so
        // their bits stay clear and the encoder compares their values.
        const uint64_t equalMask = TypeBit(ORVALO_QRV_ATTRIBUTE_NORMAL);
        Encoded encoded = CompressFollower(anchorMesh, anchor, follower, DedupSettings(), equalMask);
        ASSERT_TRUE(encoded.result.storedAsDynamic);
        // Three position and two texture components. The normal's two are left out, so the texture
        // components have lower indices in the dynamic mesh than in the anchor, and the file has
        // to keep the mapping.
        EXPECT_EQ(encoded.result.frame.dynamicMesh->componentCount, 5u);
        // Confirms that the two-part case really has meshlets with fewer components; otherwise the
        // decoding check for components not carried would never be reached.
        if (twoParts) {
            EXPECT_FALSE(anchorMesh->meshletComponentMasks.empty());
        }

        std::vector<EncodedFrame> frames(2);
        // The frames are numbered 2 and 5, but the reader below is asked for them by their
        // positions 0 and 1.
        frames[0].frameNumber = 2;
        frames[0].mesh = anchorMesh;
        // Copies the whole encoded frame, including its pointer to the anchor's mesh, so both
        // frames refer to one mesh object. The frame number is set afterwards because this
        // assignment would overwrite it.
        frames[1] = encoded.result.frame;
        frames[1].frameNumber = 5;
        // The file keeps attribute masks per geometry: one geometry per part.
        SequenceDescription description;
        description.geometryNames = { "a", "b" };
        description.parts = { { 0, 0 }, { 1, 0 } };
        // Declared before the reader, so it is destroyed after it and the directory object
        // outlives the open file.
        TempDirectory directory;
        const std::string path = directory.File("run.qrvm");
        std::string error;
        ASSERT_EQ(OrvaloQRVFile::WriteSequenceFile(path, frames, description, error), ResultCode::Success) << error;

        OrvaloQRVFile::SequenceFileReaderHandle reader;
        ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::Open(reader, path, error), ResultCode::Success) << error;
        EncodedFrame readAnchor, readFollower;
        ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::ReadFrame(reader, 0, readAnchor, error), ResultCode::Success)
            << error;
        ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::ReadFrame(reader, 1, readFollower, error), ResultCode::Success)
            << error;
        // The sharing survives the file: the reader returns one mesh object for both frames, not
        // two equal ones.
        EXPECT_EQ(readFollower.mesh.get(), readAnchor.mesh.get());
        ASSERT_NE(readFollower.dynamicMesh, nullptr);
        EXPECT_EQ(readFollower.dynamicMeshletMask, frames[1].dynamicMeshletMask);
        EXPECT_EQ(readFollower.dynamicComponentMapping, frames[1].dynamicComponentMapping);

        // As the sequence reader will: the base mesh decoded, then the dynamic meshlets over it.
        const DecodedValues decoded = Decode(*readFollower.mesh, readFollower.dynamicMesh.get(),
            readFollower.dynamicMeshletMask, readFollower.dynamicComponentMapping);
        // Built from the mesh in memory, yet used for the meshes read back as well. This works
        // only if the file keeps the order of meshlets and of their vertices.
        const DecodedVertexSources sources(*anchorMesh, anchor);
        ExpectDecodesFrame(decoded, sources, follower, *readFollower.mesh, readFollower.dynamicMesh.get(),
            readFollower.dynamicComponentMapping);
        // The anchor frame still decodes to the anchor, and the frames as encoded decode alike.
        ExpectDecodesFrame(Decode(*readAnchor.mesh), sources, anchor, *readAnchor.mesh);
        // The frame as it was before writing is checked against the same values, so a failure only
        // in the check above points to the file and not to the encoder.
        const EncodedFrame& written = frames[1];
        ExpectDecodesFrame(
            Decode(*anchorMesh, written.dynamicMesh.get(), written.dynamicMeshletMask, written.dynamicComponentMapping),
            sources, follower, *anchorMesh, written.dynamicMesh.get(), written.dynamicComponentMapping);
    }
}

TEST(RunFrameEncoding, FallsBackToTheAnchorTopology)
{
    const RawFrame anchor = Prepared(GridFrame());
    const std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
    const uint64_t equalMask = kAllTypes & ~TypeBit(ORVALO_QRV_ATTRIBUTE_POSITION);
    struct Case {
        const char* name;
        // Applied to a fresh copy of the anchor in each round, so the cases do not add up.
        std::function<void(RawFrame&)> change;
    };
    const Case cases[] = {
        // More than 2^21 - 1 steps of the anchor's grid away from its range.
        { "grid cannot be refitted", [](RawFrame& f) { SetValue(f, kPosition, kMovedVertex, 2, 1.0e5f); } },
        { "every meshlet changed",
            [](RawFrame& f) {
                // Shifts x, y and z of each vertex, so no meshlet is left that could be taken from
                // the anchor and a partial mesh would save nothing.
                for (float& value : f.attributeData[kPosition])
                    value += 0.5f;
            } },
    };
    const DecodedValues anchorValues = Decode(*anchorMesh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawFrame follower = Copy(anchor);
        c.change(follower);
        const Encoded encoded = CompressFollower(anchorMesh, anchor, follower, DedupSettings(), equalMask);
        const EncodedFrame& frame = encoded.result.frame;
        ASSERT_NE(frame.mesh, nullptr);
        // The third outcome besides sharing and dynamic storage: a full mesh of the follower's own
        // that still uses the anchor's meshlets. It is therefore neither storedAsDynamic nor
        // compressedWhole.
        EXPECT_NE(frame.mesh.get(), anchorMesh.get());
        EXPECT_EQ(frame.dynamicMesh, nullptr);
        EXPECT_TRUE(frame.dynamicMeshletMask.empty() && frame.dynamicComponentMapping.empty());
        EXPECT_FALSE(encoded.result.storedAsDynamic || encoded.result.compressedWhole);
        EXPECT_EQ(frame.mesh->meshletDescriptors.size(), anchorMesh->meshletDescriptors.size());
        const DecodedValues decoded = Decode(*frame.mesh);
        EXPECT_EQ(decoded.triangles, anchorValues.triangles);
        // The anchor's vertex sources fit this mesh because the topology is the same. The stats
        // come from the follower's mesh, whose grids cover its own range: with one vertex at
        // 100000, the allowed error in z grows accordingly.
        ExpectDecodesFrame(decoded, DecodedVertexSources(*anchorMesh, anchor), follower, *frame.mesh);
    }

    // The refit failure itself.
    RawFrame far = Copy(anchor);
    SetValue(far, kPosition, kMovedVertex, 2, 1.0e5f);
    // Goes through the stages one at a time: find the changed meshlets, extract their values, then
    // fit the grids. This shows that the fit itself reports failure, which the result of the whole
    // encoding alone would not tell.
    const MeshletDiff diff = DiffMeshlets(*anchorMesh, anchor, far, equalMask, nullptr);
    const ChangedMeshletFrame changed = ExtractChangedMeshlets(*anchorMesh, diff, far);
    std::vector<ComponentGrid> grids;
    EXPECT_FALSE(FitChangedMeshletGrids(*anchorMesh, changed, DedupSettings(), grids));
}

TEST(RunFrameEncoding, PieceChangesForceAttributesIntoTheDynamicMesh)
{
    GridFrameOptions options;
    options.secondPartRow = 8;
    const RawFrame anchor = Prepared(GridFrame(options));
    const std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
    // Pieces are the two halves, so no meshlet mixes them.
    const std::vector<uint32_t> anchorPieceIds = anchor.triangleParts;
    // Piece 0 is flagged with changed normals. Piece 1 has no entry, which counts as unchanged,
    // and this is what the follower contradicts below.
    const PieceChangeMap pieceChanges = { { 0, TypeBit(ORVALO_QRV_ATTRIBUTE_NORMAL) } };
    const std::vector<uint64_t> pieceMasks = PieceMeshletMasks(*anchorMesh, anchorPieceIds, pieceChanges);
    ASSERT_EQ(pieceMasks.size(), anchorMesh->meshletCount);
    std::vector<uint32_t> firstHalf;
    for (uint32_t m = 0; m < anchorMesh->meshletCount; ++m) {
        const bool inFirstHalf = anchorMesh->meshletPartIds[m] == 0;
        // The flags of a piece are passed on to each of its meshlets: the normal bit in the first
        // half, zero in the second.
        EXPECT_EQ(pieceMasks[m], inFirstHalf ? TypeBit(ORVALO_QRV_ATTRIBUTE_NORMAL) : 0u) << m;
        if (inFirstHalf)
            firstHalf.push_back(m);
    }

    // In the second half, one vertex changes its normal and its texture coordinate; no
    // value of the first half changes.
    RawFrame follower = Copy(anchor);
    // The vertex lies in row 12, in the half whose piece is flagged unchanged, so the encoder has
    // to trust the values over the flags and warn.
    SetValue(follower, kNormal, kMovedVertex, 0, Value(anchor, kNormal, kMovedVertex, 0) + 0.01f);
    SetValue(follower, kTexcoord, kMovedVertex, 0, Value(anchor, kTexcoord, kMovedVertex, 0) + 0.01f);
    const std::vector<uint32_t> usingVertex = MeshletsUsing(*anchorMesh, anchor, kMovedVertex);
    // Keeps the two groups of meshlets disjoint. A meshlet in both would appear twice in the
    // expected list, while the mask can name it only once.
    for (const uint32_t m : usingVertex)
        ASSERT_EQ(anchorMesh->meshletPartIds[m], 1u);
    // Position is declared equal, yet the mapping checked below includes its three components: a
    // dynamic mesh stores position here even when only other attributes changed.
    const uint64_t equalMask = TypeBit(ORVALO_QRV_ATTRIBUTE_POSITION);

    const Encoded encoded = CompressFollower(anchorMesh, anchor, follower, DedupSettings(), equalMask, &pieceMasks);
    const EncodedFrame& frame = encoded.result.frame;
    ASSERT_TRUE(encoded.result.storedAsDynamic);
    // The first half is stored because of its flag, although its values are equal; the others are
    // stored because their values differ, although their flags say otherwise. Sorting brings the
    // joined list into the ascending order of MaskedMeshlets.
    std::vector<uint32_t> expected = firstHalf;
    expected.insert(expected.end(), usingVertex.begin(), usingVertex.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(MaskedMeshlets(frame.dynamicMeshletMask, anchorMesh->meshletCount), expected);
    EXPECT_EQ(frame.dynamicComponentMapping, (std::vector<uint32_t> { 0, 1, 2, 3, 4, 5, 6 }));
    // Each meshlet counted once, though both its normal and its texture coordinate changed.
    ASSERT_EQ(encoded.warnings.size(), 1u);
    // Only meshlets that contradict their flags are counted, so the first half is left out. The
    // text names the lowest such meshlet and, of its two changed attributes, the normal, which
    // comes first.
    EXPECT_EQ(encoded.warnings[0],
        "Frame 5: " + std::to_string(usingVertex.size())
            + " meshlet(s) changed although their pieces were flagged unchanged (first: meshlet "
            + std::to_string(usingVertex[0]) + ", attribute normal); stored as dynamic");
    const DecodedValues decoded
        = Decode(*anchorMesh, frame.dynamicMesh.get(), frame.dynamicMeshletMask, frame.dynamicComponentMapping);
    ExpectDecodesFrame(decoded, DecodedVertexSources(*anchorMesh, anchor), follower, *anchorMesh,
        frame.dynamicMesh.get(), frame.dynamicComponentMapping);

    // Without piece changes only the meshlets whose values changed are stored, silently.
    const Encoded plain = CompressFollower(anchorMesh, anchor, follower, DedupSettings(), equalMask);
    // With the same equalMask but no piece masks, the first half has no reason to be stored, and
    // there is no flag that the values could contradict.
    EXPECT_EQ(MaskedMeshlets(plain.result.frame.dynamicMeshletMask, anchorMesh->meshletCount), usingVertex);
    EXPECT_TRUE(plain.warnings.empty());
}

TEST(RunFrameEncoding, ChangedColorIsFittedWithTheClampedRange)
{
    GridFrameOptions options;
    options.color = true;
    const RawFrame anchor = Prepared(GridFrame(options));
    const std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
    RawFrame follower = Copy(anchor);
    // One channel goes above 1 and one below 0, so both ends of the clamp are tested, each on a
    // component of its own.
    SetValue(follower, kFourth, kMovedVertex, 0, 1.5f);
    SetValue(follower, kFourth, kMovedVertex, 1, -0.5f);
    const uint64_t equalMask = kAllTypes & ~TypeBit(ORVALO_QRV_ATTRIBUTE_COLOR);

    const MeshletDiff diff = DiffMeshlets(*anchorMesh, anchor, follower, equalMask, nullptr);
    const ChangedMeshletFrame changed = ExtractChangedMeshlets(*anchorMesh, diff, follower);
    std::vector<ComponentGrid> grids;
    ASSERT_TRUE(FitChangedMeshletGrids(*anchorMesh, changed, DedupSettings(), grids));
    // POSITION's 3 components, then COLOR's 4 (anchor components 7 to 10).
    ASSERT_EQ(grids.size(), 7u);
    const ComponentStats& red = anchorMesh->componentStats[7];
    const ComponentStats& green = anchorMesh->componentStats[8];
    // The bit count that the settings give to a color of four components, passed to both reference
    // fits below so that they differ only in the upper end of the range.
    const uint32_t bits = QuantizationBits(ORVALO_QRV_ATTRIBUTE_COLOR, 4, DedupSettings());
    // Red up to 1, not to 1.5: the anchor's grid raised to the bits that reach 1.
    ComponentGrid clamped, unclamped;
    ASSERT_TRUE(FitQuantizationGrid(red, red.min, 1.0f, bits, clamped));
    ASSERT_TRUE(FitQuantizationGrid(red, red.min, 1.5f, bits, unclamped));
    // Checks that the example can tell the two apart: if 1 and 1.5 led to the same number of bits,
    // the comparison of bits below would prove nothing about clamping.
    ASSERT_NE(clamped.bits, unclamped.bits);
    EXPECT_TRUE(grids[3].fixed);
    EXPECT_EQ(grids[3].bits, clamped.bits);
    EXPECT_EQ(grids[3].min, clamped.min);
    EXPECT_EQ(grids[3].max, clamped.max);
    // Green down to 0, not to -0.5, by whole steps of the anchor's grid.
    const float step = GridStep(green);
    // The minimum moves by whole steps, so it need not land on 0 exactly, but it may pass 0 by
    // less than one step. A fit down to -0.5 would lie far below that.
    EXPECT_LE(grids[4].min, 0.0f);
    EXPECT_GT(grids[4].min, -step);
    const float greenSteps = (green.min - grids[4].min) / step;
    EXPECT_NEAR(greenSteps, std::round(greenSteps), 1e-3f);
    // Blue and alpha kept their values: the anchor's grids unchanged.
    for (const size_t c : { 5, 6 }) {
        // The offset of 4 leads from the dynamic mesh's numbering to the anchor's: grids 5 and 6
        // are components 9 and 10.
        const ComponentStats& stats = anchorMesh->componentStats[c + 4];
        EXPECT_EQ(grids[c].min, stats.min);
        EXPECT_EQ(grids[c].max, stats.max);
    }

    // The stages above were run by hand; this confirms that the whole encoding also accepts the
    // refitted grids and stores the same seven components.
    const Encoded encoded = CompressFollower(anchorMesh, anchor, follower, DedupSettings(), equalMask);
    ASSERT_TRUE(encoded.result.storedAsDynamic);
    EXPECT_EQ(encoded.result.frame.dynamicMesh->componentCount, 7u);
}

TEST(RunFrameEncoding, ChangedInt32ValuesDecodeExactly)
{
    GridFrameOptions options;
    options.intCustom = true;
    const RawFrame anchor = Prepared(GridFrame(options));
    const std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
    RawFrame follower = Copy(anchor);
    // Read as a float, this pattern (0xFFFE1DC0) is a NaN, which is unequal even to itself. Only
    // handling by bits, from the comparison to the decoded result, can get it right.
    const int32_t value = -123456;
    float bits;
    std::memcpy(&bits, &value, sizeof(bits));
    SetValue(follower, kFourth, kMovedVertex, 0, bits);
    const uint64_t equalMask = kAllTypes & ~TypeBit(ORVALO_QRV_ATTRIBUTE_CUSTOM);

    const Encoded encoded = CompressFollower(anchorMesh, anchor, follower, DedupSettings(), equalMask);
    const EncodedFrame& frame = encoded.result.frame;
    ASSERT_TRUE(encoded.result.storedAsDynamic);
    // The custom component follows position directly in the dynamic mesh, so anchor component 7
    // becomes dynamic component 3.
    EXPECT_EQ(frame.dynamicComponentMapping,
        (std::vector<uint32_t> { 0, 1, 2, kNotStored, kNotStored, kNotStored, kNotStored, 3 }));
    const DecodedValues decoded
        = Decode(*anchorMesh, frame.dynamicMesh.get(), frame.dynamicMeshletMask, frame.dynamicComponentMapping);
    ExpectDecodesFrame(decoded, DecodedVertexSources(*anchorMesh, anchor), follower, *anchorMesh,
        frame.dynamicMesh.get(), frame.dynamicComponentMapping);
}

TEST(RunFrameEncoding, DivergedFollowerIsCompressedWhole)
{
    const RawFrame anchor = Prepared(GridFrame());
    const std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
    // The expected part of the warning is the text in parentheses. Where %T occurs, the follower's
    // triangle count is filled in after the change.
    struct Case {
        const char* name;
        std::function<void(RawFrame&)> change;
        const char* counts;
    };
    const Case cases[] = {
        { "one triangle fewer",
            [](RawFrame& f) {
                // Triangles and their part ids are parallel arrays, so both lose their last entry.
                f.triangles.pop_back();
                f.triangleParts.pop_back();
            },
            "attributes 3 vs 3, triangles 511 vs 512, vertices 289 vs 289" },
        { "one vertex fewer",
            [](RawFrame& f) {
                // The last vertex goes, and with it every triangle that uses it.
                const uint32_t last = uint32_t(f.attributeData[0].size() / f.attributes[0].components) - 1;
                // Values are stored vertex by vertex, so cutting one vertex's components from the
                // end removes exactly the last vertex: 3 floats of position, 2 of texture
                // coordinates.
                for (size_t a = 0; a < f.attributes.size(); ++a)
                    f.attributeData[a].resize(f.attributeData[a].size() - f.attributes[a].components);
                // Compacts both arrays in place. kept never exceeds t, so no triangle is
                // overwritten before it has been read. How many go depends on how the corner's
                // grid cell is split, which is why the expected text has %T in place of a number.
                size_t kept = 0;
                for (size_t t = 0; t < f.triangles.size(); ++t) {
                    const Triangle& triangle = f.triangles[t];
                    if (triangle[0] != last && triangle[1] != last && triangle[2] != last) {
                        f.triangles[kept] = triangle;
                        f.triangleParts[kept++] = f.triangleParts[t];
                    }
                }
                f.triangles.resize(kept);
                f.triangleParts.resize(kept);
            },
            "attributes 3 vs 3, triangles %T vs 512, vertices 288 vs 289" },
        { "an attribute more",
            [](RawFrame& f) {
                // The new attribute reuses position's description and values, so it has a value
                // for each vertex and only the number of attributes differs.
                AttributeDesc velocity = f.attributes[kPosition];
                velocity.type = ORVALO_QRV_ATTRIBUTE_VELOCITY;
                f.attributes.push_back(velocity);
                f.attributeData.push_back(f.attributeData[kPosition]);
            },
            "attributes 4 vs 3, triangles 512 vs 512, vertices 289 vs 289" },
        { "another texture component count",
            [](RawFrame& f) {
                // Halving the data along with the component count, from 578 floats to 289, keeps
                // the vertex count at 289. The counts in the warning then match on both sides, so
                // the encoder has to compare the attribute descriptions as well.
                f.attributes[kTexcoord].components = 1;
                f.attributeData[kTexcoord].resize(f.attributeData[kTexcoord].size() / 2);
            },
            "attributes 3 vs 3, triangles 512 vs 512, vertices 289 vs 289" },
        { "other part masks",
            [](RawFrame& f) {
                // Takes the texture coordinates away from the only part. Again the counts agree,
                // and the difference lies in the masks alone.
                f.partAttributeMasks
                    = { TypeBit(ORVALO_QRV_ATTRIBUTE_POSITION) | TypeBit(ORVALO_QRV_ATTRIBUTE_NORMAL) };
            },
            "attributes 3 vs 3, triangles 512 vs 512, vertices 289 vs 289" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawFrame follower = Copy(anchor);
        c.change(follower);
        // Has to follow the change, because several cases resize attributeData or append to it.
        // Tests that only overwrite values do without this call.
        RepointAttributeData(follower);
        // No type is declared equal, and the frame number is negative, so the warning's text is
        // also checked for a number below zero.
        const Encoded encoded = CompressFollower(anchorMesh, anchor, follower, DedupSettings(), 0, nullptr, -7, 3);
        ASSERT_NE(encoded.result.frame.mesh, nullptr);
        EXPECT_NE(encoded.result.frame.mesh.get(), anchorMesh.get());
        EXPECT_GT(encoded.result.frame.mesh->meshletCount, 0u);
        EXPECT_EQ(encoded.result.frame.dynamicMesh, nullptr);
        EXPECT_TRUE(encoded.result.compressedWhole);
        EXPECT_FALSE(encoded.result.storedAsDynamic);
        ASSERT_EQ(encoded.warnings.size(), 1u);
        std::string counts = c.counts;
        // Texts without the placeholder stay as they are.
        if (const size_t at = counts.find("%T"); at != std::string::npos)
            counts.replace(at, 2, std::to_string(follower.triangles.size()));
        EXPECT_EQ(encoded.warnings[0],
            std::string("Frame -7: diverged from its run anchor frame 3 (") + counts + "), compressing it whole");
    }
}

// Followers of one run read the anchor's mesh and frame from several threads at once, as
// the workers do; each result is the one a lone encoding gives.
TEST(RunFrameEncodingParallel, FollowersOfOneAnchorEncodeConcurrently)
{
    const RawFrame anchor = Prepared(GridFrame());
    const std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
    const uint64_t equalMask = kAllTypes & ~TypeBit(ORVALO_QRV_ATTRIBUTE_POSITION);
    constexpr uint32_t kFollowers = 6;
    std::vector<RawFrame> followers;
    for (uint32_t i = 0; i < kFollowers; ++i) {
        followers.push_back(Copy(anchor));
        const uint32_t vertex = 20 + 40 * i;
        // Each follower moves another vertex by another amount: vertex 20 by 0.5 up to vertex 220
        // by 3.0. A result stored under the wrong index would therefore differ from the lone
        // encoding.
        SetValue(followers[i], kPosition, vertex, 2, Value(anchor, kPosition, vertex, 2) + 0.5f * float(i + 1));
    }
    // Used for both the parallel and the lone encodings, so their inputs are identical. No
    // warnings are collected here, so the threads share no list that they would write to.
    const auto encode = [&](uint32_t i) {
        return CompressRunFrame(
            int32_t(i + 3), 2, anchorMesh, anchor, followers[i], DedupSettings(), equalMask, nullptr, WarningLogger());
    };
    // Has its full size before the threads start. Each thread writes only its own element, and no
    // growth can move the elements meanwhile, so no lock is needed.
    std::vector<RunFrameEncoding> concurrent(kFollowers);
    {
        std::vector<std::thread> threads;
        // The index is captured by value, because the loop goes on changing its own i while the
        // threads run.
        for (uint32_t i = 0; i < kFollowers; ++i)
            threads.emplace_back([&, i] { concurrent[i] = encode(i); });
        // Joining is needed before the results are read below, and also because destroying a
        // thread that is still joinable ends the program.
        for (std::thread& thread : threads)
            thread.join();
    }
    for (uint32_t i = 0; i < kFollowers; ++i) {
        SCOPED_TRACE(i);
        const RunFrameEncoding alone = encode(i);
        const EncodedFrame& a = alone.frame;
        const EncodedFrame& b = concurrent[i].frame;
        ASSERT_TRUE(concurrent[i].storedAsDynamic);
        EXPECT_EQ(b.mesh.get(), anchorMesh.get());
        EXPECT_EQ(b.dynamicMeshletMask, a.dynamicMeshletMask);
        EXPECT_EQ(b.dynamicComponentMapping, a.dynamicComponentMapping);
        // Asserted, not just expected, since the loop below indexes the streams of both meshes up
        // to this count.
        ASSERT_EQ(b.dynamicMesh->componentCount, a.dynamicMesh->componentCount);
        EXPECT_EQ(b.dynamicMesh->meshletDescriptors, a.dynamicMesh->meshletDescriptors);
        // The compressed streams themselves are compared, not decoded values within a tolerance,
        // so the encoding has to be deterministic and independent of what other threads do.
        for (uint32_t c = 0; c < a.dynamicMesh->componentCount; ++c)
            EXPECT_EQ(b.dynamicMesh->componentStreams[c].bitstream, a.dynamicMesh->componentStreams[c].bitstream);
    }
}

} // namespace
