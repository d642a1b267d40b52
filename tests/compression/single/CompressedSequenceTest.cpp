// The compressed sequence record built from in-memory sequences of real encoded frames: a
// run anchor, an unchanged follower and a repeat sharing its mesh, a dynamic follower, a
// frame without geometry and a frame with a mesh of its own; geometries with per-geometry
// values of both data types, sockets, metadata; shared meshes freed once on release.
#include "../RunFrameFixture.h"

#include "codec/values/AttributeRegistry.h"
#include "compression/intake/GeometryTransforms.h"
#include "compression/runs/RunFrameEncoding.h"
#include "compression/runs/SharesFirstFrameMesh.h"
#include "compression/single/CompressedSequenceImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

namespace {

using namespace OrvaloQRVTest;
using Orvalo::QRV::CompressedDynamicPart;
using Orvalo::QRV::CompressedMesh;
using Orvalo::QRV::CompressedSequence;
using Orvalo::QRV::GeometryAttribute;
using Orvalo::QRV::MeshletPartition;
using Orvalo::QRV::Compression::BuildCompressedSequence;
using Orvalo::QRV::Compression::InMemorySequence;
using Orvalo::QRV::Compression::SharesFirstFrameMesh;
using Orvalo::QRV::Decompression::DecodedGeometry;

// The exported release function frees the record in place of delete. std::unique_ptr skips its
// deleter when it holds null, so the null case has to be tested by a direct call.
struct SequenceRelease {
    void operator()(CompressedSequence* sequence) const { Orvalo_QRV_Compression_ReleaseCompressedSequence(sequence); }
};
using SequencePtr = std::unique_ptr<CompressedSequence, SequenceRelease>;

// release() hands the record over without freeing it, so the exported function becomes the one
// owner's way of destroying it.
SequencePtr Build(const InMemorySequence& sequence) { return SequencePtr(BuildCompressedSequence(sequence).release()); }

TransformMatrix Translation(float x)
{
    TransformMatrix matrix = kIdentityTransform;
    // Element 12 alone leaves the identity, so the tests can recognise a transform by reading
    // [12].
    matrix[12] = x;
    return matrix;
}

// Geometry attribute values travel as 32-bit words that mix floats and integers, so a float goes
// in by its bit pattern and not by conversion. memcpy does this without breaking the aliasing
// rules.
uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// 64 bytes are the 16 floats of the matrix. The comparison is bitwise, so a -0.0f where the
// identity has 0.0f would count as a difference.
bool IsIdentity(const float* transform) { return std::memcmp(transform, kIdentityTransform.data(), 64) == 0; }

// Six frames: 10 the run anchor; 11 an unchanged follower and 12 a dynamic one; 13 repeats
// frame 10; 14 has no geometry; 15 has a mesh of its own. Two geometries (parts 0 and 1),
// geometry attributes COLOR (4 float32) and the custom "layer" (1 int32), one socket.
struct AnimatedSequence {
    // The initializers below run in declaration order and before the constructor body: anchorMesh
    // is encoded from anchor, so anchor must stay above it.
    CompressionSettings settings = DedupSettings();
    RawFrame anchor = Prepared(GridFrame({ .size = 16, .secondPartRow = 8 }));
    std::shared_ptr<OrvaloMesh> anchorMesh = EncodeAnchor(anchor);
    std::shared_ptr<OrvaloMesh> ownMesh = EncodeAnchor(Prepared(GridFrame({ .size = 6 })));
    InMemorySequence sequence;
    // Passed to RegisterAttribute in the constructor and used in the layout afterwards. The
    // starting 0 is also the type number of position, so the layout must not be filled in before
    // the registration.
    uint32_t layerType = 0;

    static CompressionSettings DedupSettings()
    {
        CompressionSettings settings;
        settings.partialMeshletDedup = true;
        return settings;
    }

    // Compresses a copy of the anchor against the anchor itself, in the run that starts at frame
    // 10. With lift 0 the result reuses the anchor's mesh object and has no dynamic mesh; with
    // another lift one vertex moves and the changed meshlets come back as a dynamic mesh.
    EncodedFrame Follower(int32_t number, float lift)
    {
        // The copy keeps the anchor as it was encoded; both followers are compared with it, so
        // lifting a vertex in place would spoil the reference.
        RawFrame follower = Copy(anchor);
        if (lift != 0.0f)
            SetValue(follower, 0, 12 * 17 + 8, 2, Value(anchor, 0, 12 * 17 + 8, 2) + lift);
        // The mask tells the encoder which attributes equal the anchor's, so it has to agree with
        // the edit above: a lift touches position alone and clears just that bit, while no lift
        // leaves all 64 bits set.
        const uint64_t equal = lift != 0.0f ? ~TypeBit(ORVALO_QRV_ATTRIBUTE_POSITION) : ~uint64_t(0);
        return CompressRunFrame(
            number, 10, anchorMesh, anchor, follower, settings, equal, nullptr, [](const std::string&) {})
            .frame;
    }

    AnimatedSequence()
    {
        sequence.attributeRegistry = std::make_shared<AttributeRegistry>();
        std::string message;
        // Registration comes before the layout that uses layerType. EXPECT is used because
        // GoogleTest's fatal assertions return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(sequence.attributeRegistry->RegisterAttribute(
                      ORVALO_QRV_ATTRIBUTE_CUSTOM, "layer", ORVALO_QRV_DATA_INT32, layerType, message),
            ResultCode::Success);
        sequence.playbackInfo = { 24, 1, 2 };
        sequence.materialNames = { "wood" };
        sequence.geometryNames = { "body", "arm" };
        // The first number of a part is its geometry, so part 1 belongs to "arm".
        sequence.parts = { { 0, 0 }, { 1, 0 } };
        sequence.socketNames = { "hand" };
        // The order here gives the bits of the geometry attribute masks: bit 0 is COLOR, bit 1 is
        // "layer".
        sequence.geometryAttributeLayout = { { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, ORVALO_QRV_DATA_FLOAT32 },
            { layerType, 1, nullptr, ORVALO_QRV_DATA_INT32 } };
        sequence.sequenceMetadata = { { "scene", "yard" }, { "take", "3" } };

        EncodedFrame first;
        first.frameNumber = 10;
        first.mesh = anchorMesh;
        first.geometryTransforms = { Translation(1.0f), Translation(2.0f) };
        // body: color and layer; arm: layer only.
        first.geometryAttributeMasks = { 0b11, 0b10 };
        // Values are packed without gaps, geometry by geometry and only for the mask bits that are
        // set: body takes four color words and one layer word, arm one layer word, six in all.
        // Arm's 42 therefore follows straight after body's -7, with no room left for a color.
        first.geometryAttributeValues
            = { Bits(0.25f), Bits(0.5f), Bits(0.75f), Bits(1.0f), uint32_t(int32_t(-7)), uint32_t(42) };
        first.socketTransforms = { Translation(5.0f) };
        first.metadata = { { "frame", "first" } };

        EncodedFrame same = Follower(11, 0.0f);
        same.frameNumber = 11;
        EncodedFrame dynamic = Follower(12, 2.0f);
        dynamic.frameNumber = 12;
        // Makes sure the lift really produced a dynamic mesh; without one the record would have no
        // dynamic part to check for frame 12.
        EXPECT_NE(dynamic.dynamicMesh, nullptr);
        // The copy shares the mesh pointer and takes over the transforms and values. Its metadata
        // is cleared so that frame 10 stays the only one with any.
        EncodedFrame repeat = first;
        repeat.frameNumber = 13;
        repeat.metadata.clear();
        EncodedFrame empty;
        empty.frameNumber = 14;
        // A socket transform on a frame without a mesh shows that sockets do not depend on
        // geometry.
        empty.socketTransforms = { Translation(6.0f) };
        EncodedFrame own;
        own.frameNumber = 15;
        own.mesh = ownMesh;
        // One mask for two geometries on purpose: the geometry left out has to read as having no
        // attributes.
        own.geometryAttributeMasks = { 0b01 };
        own.geometryAttributeValues = { Bits(0.1f), Bits(0.2f), Bits(0.3f), Bits(0.4f) };

        sequence.frames = { first, same, dynamic, repeat, empty, own };
        // These are positions in the frames list, not frame numbers: the first four frames name
        // entry 0, and the last two name themselves, even the one without a mesh.
        sequence.meshSourceIndices = { 0, 0, 0, 0, 4, 5 };
        // Set by attribute type, although this sequence does not share its topology; the record
        // must then show 0.
        sequence.constantAttributeMask = TypeBit(ORVALO_QRV_ATTRIBUTE_TEXCOORD);
    }
};

// Copies the strings, so they can be compared by content. An empty range, two null pointers
// included, gives an empty vector.
std::vector<std::string> Names(const char* const* begin, const char* const* end)
{
    std::vector<std::string> names;
    for (const char* const* name = begin; name != end; ++name)
        names.emplace_back(*name);
    return names;
}

TEST(CompressedSequence, SharedMeshesDynamicPartsAndFramesOfAnimatedSequence)
{
    SequencePtr record;
    const CompressedMesh* anchorRecord = nullptr;
    uint32_t anchorMeshlets = 0;
    std::vector<uint32_t> dynamicMask;
    {
        // The record is a snapshot: it stays whole after the sequence is gone.
        AnimatedSequence animated;
        // The unchanged follower must hold the very same mesh object, since the record shares
        // meshes by object and the pointer comparisons below rest on that.
        ASSERT_EQ(animated.sequence.frames[1].mesh, animated.anchorMesh);
        ASSERT_EQ(animated.sequence.frames[1].dynamicMesh, nullptr);
        anchorMeshlets = animated.anchorMesh->meshletCount;
        // Copied out because the sequence is destroyed at the end of this block, while the mask is
        // compared after it.
        dynamicMask = animated.sequence.frames[2].dynamicMeshletMask;
        record = Build(animated.sequence);
    }
    const CompressedSequence& s = *record;
    ASSERT_EQ(s.frameCount, 6u);
    EXPECT_EQ(s.sharedTopology, 0u);
    EXPECT_EQ(s.constantAttributeMask, 0u);
    EXPECT_EQ(s.playbackInfo.framerateNumerator, 24u);
    EXPECT_EQ(s.playbackInfo.sequenceIndexIncrement, 2u);
    EXPECT_EQ(
        std::vector<int32_t>(s.frameNumbers, s.frameNumbers + 6), (std::vector<int32_t> { 10, 11, 12, 13, 14, 15 }));
    EXPECT_EQ(std::vector<uint32_t>(s.meshSourceIndices, s.meshSourceIndices + 6),
        (std::vector<uint32_t> { 0, 0, 0, 0, 4, 5 }));

    // One record per encoded mesh object: the anchor's four frames share one.
    anchorRecord = s.meshes[0];
    ASSERT_NE(anchorRecord, nullptr);
    EXPECT_EQ(s.meshes[1], anchorRecord);
    EXPECT_EQ(s.meshes[2], anchorRecord);
    EXPECT_EQ(s.meshes[3], anchorRecord);
    EXPECT_EQ(s.meshes[4], nullptr);
    ASSERT_NE(s.meshes[5], nullptr);
    EXPECT_NE(s.meshes[5], anchorRecord);
    EXPECT_EQ(anchorRecord->meshletCount, anchorMeshlets);
    // Two distinct meshes: the anchor's, counted once for four frames, and that of frame 15. The
    // dynamic part's mesh is not among them.
    EXPECT_EQ(static_cast<const Orvalo::QRV::Compression::CompressedSequenceImpl&>(s).distinctMeshes.size(), 2u);
    // A sequence's meshes keep no partition to hand on.
    MeshletPartition* partition = nullptr;
    Error* error = nullptr;
    EXPECT_EQ(
        Orvalo_QRV_Compression_GetMeshletPartition(anchorRecord, &partition, &error), ResultCode::InvalidArguments);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->GetMessage(), "compressedMesh has no meshlet partition to reuse.");
    // The caller owns the error object, and its message is read before it is released.
    error->Release();

    // Only entry 2, frame 12, has a dynamic part.
    for (uint32_t f = 0; f < 6; ++f)
        EXPECT_EQ(s.dynamicParts[f] == nullptr, f != 2) << f;
    const CompressedDynamicPart& part = *s.dynamicParts[2];
    ASSERT_NE(part.mesh, nullptr);
    EXPECT_NE(part.mesh, anchorRecord);
    EXPECT_EQ(std::vector<uint32_t>(part.changedMeshletMaskBegin, part.changedMeshletMaskEnd), dynamicMask);
    // Position changed; the octahedral normal and the texture coordinates did not.
    EXPECT_EQ(std::vector<int32_t>(part.componentMapBegin, part.componentMapEnd),
        (std::vector<int32_t> { 0, 1, 2, -1, -1, -1, -1 }));
    // The map has one entry per component of the full mesh, 3 + 2 + 2 = 7, giving its place in the
    // part's mesh or -1. Three entries are not -1, hence three components.
    EXPECT_EQ(part.mesh->componentCount, 3u);

    ASSERT_EQ(s.attributesEnd - s.attributesBegin, 3);
    // Type and place in the list differ: texcoord is type 3 but entry 2. The record's vertex
    // attribute masks count places, not types.
    const std::pair<uint32_t, uint32_t> attributes[] = { { 0, 3 }, { 1, 2 }, { 3, 2 } };
    const char* const attributeNames[] = { "position", "normal", "texcoord" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.attributesBegin[i].type, attributes[i].first);
        EXPECT_EQ(s.attributesBegin[i].components, attributes[i].second);
        EXPECT_STREQ(s.attributesBegin[i].name, attributeNames[i]);
        EXPECT_EQ(s.attributesBegin[i].dataType, 0u);
    }
    ASSERT_EQ(s.geometryAttributesEnd - s.geometryAttributesBegin, 2);
    EXPECT_EQ(s.geometryAttributesBegin[0].type, uint32_t(ORVALO_QRV_ATTRIBUTE_COLOR));
    EXPECT_STREQ(s.geometryAttributesBegin[0].name, "color");
    // The record shows the general custom type, not the registered layerType, so the name is what
    // identifies the attribute.
    EXPECT_EQ(s.geometryAttributesBegin[1].type, uint32_t(ORVALO_QRV_ATTRIBUTE_CUSTOM));
    EXPECT_STREQ(s.geometryAttributesBegin[1].name, "layer");
    EXPECT_EQ(s.geometryAttributesBegin[1].dataType, 1u);

    EXPECT_EQ(Names(s.materialNamesBegin, s.materialNamesEnd), (std::vector<std::string> { "wood" }));
    EXPECT_EQ(Names(s.geometryNamesBegin, s.geometryNamesEnd), (std::vector<std::string> { "body", "arm" }));
    EXPECT_EQ(Names(s.socketNamesBegin, s.socketNamesEnd), (std::vector<std::string> { "hand" }));
    ASSERT_EQ(s.partsEnd - s.partsBegin, 2);
    EXPECT_EQ(s.partsBegin[1].geometry, 1u);

    // Frame 10: its transforms, both geometries carry every vertex attribute, values split.
    ASSERT_NE(s.frameGeometries, nullptr);
    // One flat array holds all frames: geometry g of frame entry f is at f * 2 + g. Frame 13 is
    // entry 3, so its body is at 6; the arm of frame 15 is at 11.
    const DecodedGeometry& body = s.frameGeometries[0];
    const DecodedGeometry& arm = s.frameGeometries[1];
    EXPECT_EQ(body.transform[12], 1.0f);
    EXPECT_EQ(arm.transform[12], 2.0f);
    EXPECT_EQ(body.vertexAttributeMask, 0b111u);
    EXPECT_EQ(arm.vertexAttributeMask, 0b111u);
    EXPECT_EQ(body.geometryAttributeMask, 0b11u);
    EXPECT_EQ(arm.geometryAttributeMask, 0b10u);
    ASSERT_NE(body.attributeValues, nullptr);
    ASSERT_NE(body.intAttributeValues, nullptr);
    EXPECT_EQ(std::vector<float>(body.attributeValues, body.attributeValues + 4),
        (std::vector<float> { 0.25f, 0.5f, 0.75f, 1.0f }));
    EXPECT_EQ(body.intAttributeValues[0], -7);
    // Arm has no color, yet its float array has full width and is zeroed; the mask, not the
    // pointer, tells whether a value was given.
    EXPECT_EQ(std::vector<float>(arm.attributeValues, arm.attributeValues + 4), (std::vector<float>(4, 0.0f)));
    EXPECT_EQ(arm.intAttributeValues[0], 42);
    // Frame 13 repeats 10's values; frame 14 has no mesh and no transforms.
    EXPECT_EQ(s.frameGeometries[3 * 2].intAttributeValues[0], -7);
    for (uint32_t g = 0; g < 2; ++g) {
        const DecodedGeometry& none = s.frameGeometries[4 * 2 + g];
        EXPECT_EQ(none.vertexAttributeMask, 0u);
        EXPECT_EQ(none.geometryAttributeMask, 0u);
        // A missing transform reads as the identity, not as zeros.
        EXPECT_TRUE(IsIdentity(none.transform));
    }
    // Frame 15: one mask for two geometries, the mesh's single part (0) is the body's.
    EXPECT_EQ(s.frameGeometries[5 * 2].geometryAttributeMask, 0b01u);
    // Exact equality holds because the value's bits are carried through unchanged.
    EXPECT_EQ(s.frameGeometries[5 * 2].attributeValues[3], 0.4f);
    EXPECT_EQ(s.frameGeometries[5 * 2].vertexAttributeMask, 0b111u);
    EXPECT_EQ(s.frameGeometries[5 * 2 + 1].geometryAttributeMask, 0u);
    EXPECT_EQ(s.frameGeometries[5 * 2 + 1].vertexAttributeMask, 0u);

    // A socket transform where the frame gives one, the identity elsewhere.
    ASSERT_NE(s.socketTransforms, nullptr);
    // With one socket per frame the index is simply the frame's entry, so 4 is frame 14, which has
    // no mesh.
    EXPECT_EQ(s.socketTransforms[0][12], 5.0f);
    EXPECT_EQ(s.socketTransforms[4][12], 6.0f);
    EXPECT_TRUE(IsIdentity(s.socketTransforms[5]));

    ASSERT_EQ(s.metadataEnd - s.metadataBegin, 2);
    EXPECT_STREQ(s.metadataBegin[1].key, "take");
    EXPECT_STREQ(s.metadataBegin[1].value, "3");
    ASSERT_NE(s.frameMetadata, nullptr);
    ASSERT_EQ(s.frameMetadata[0].end - s.frameMetadata[0].begin, 1);
    EXPECT_STREQ(s.frameMetadata[0].begin->value, "first");
    // Frames without metadata still have an entry, whose range is empty.
    for (uint32_t f = 1; f < 6; ++f)
        EXPECT_EQ(s.frameMetadata[f].begin, s.frameMetadata[f].end);
}

// Frames that all use frame 0's mesh: the sequence shares its topology and shows the
// attributes that never changed as a mask over its attribute list; with one frame without
// a mesh it does not, whatever the mask.
TEST(CompressedSequence, SharedTopologyAndConstantAttributes)
{
    AnimatedSequence animated;
    InMemorySequence& sequence = animated.sequence;
    // Drops the frame without a mesh and the one with its own, leaving the four that use the
    // anchor. The source indices must be cut to the same length.
    sequence.frames.resize(4);
    sequence.meshSourceIndices.resize(4);
    sequence.sharedTopology = true;
    ASSERT_TRUE(SharesFirstFrameMesh(sequence));
    SequencePtr record = Build(sequence);
    EXPECT_EQ(record->sharedTopology, 1u);
    // TEXCOORD is attribute 2 of position, normal, texcoord.
    EXPECT_EQ(record->constantAttributeMask, 0b100u);

    // Frame entry 2 still holds the anchor's mesh object, but naming entry 1 is enough to fail:
    // the check goes by index, not by mesh pointer.
    sequence.meshSourceIndices[2] = 1;
    EXPECT_FALSE(SharesFirstFrameMesh(sequence));
    record = Build(sequence);
    EXPECT_EQ(record->sharedTopology, 0u);
    EXPECT_EQ(record->constantAttributeMask, 0u);

    // Only a frame with a mesh must name frame 0.
    sequence.meshSourceIndices[2] = 0;
    sequence.frames[3] = EncodedFrame();
    sequence.meshSourceIndices[3] = 3;
    EXPECT_TRUE(SharesFirstFrameMesh(sequence));
    // Matching indices alone are not enough; the sequence's own flag must be set too.
    sequence.sharedTopology = false;
    EXPECT_FALSE(SharesFirstFrameMesh(sequence));
}

// Nothing to show is null: no geometries, sockets, metadata or material names; geometry
// names without geometry attributes give records of transform and vertex mask alone.
TEST(CompressedSequence, NullWhereThereIsNothingToShow)
{
    InMemorySequence sequence;
    sequence.attributeRegistry = std::make_shared<AttributeRegistry>();
    const RawFrame frame = Prepared(GridFrame({ .size = 4 }));
    EncodedFrame encoded;
    encoded.mesh = EncodeAnchor(frame);
    sequence.frames = { encoded };
    sequence.meshSourceIndices = { 0 };
    SequencePtr record = Build(sequence);
    EXPECT_EQ(record->frameCount, 1u);
    // Playback info was never set here, so 30 is the default.
    EXPECT_EQ(record->playbackInfo.framerateNumerator, 30u);
    EXPECT_EQ(record->frameGeometries, nullptr);
    EXPECT_EQ(record->socketTransforms, nullptr);
    EXPECT_EQ(record->geometryNamesBegin, nullptr);
    EXPECT_EQ(record->socketNamesBegin, nullptr);
    EXPECT_EQ(record->materialNamesBegin, nullptr);
    EXPECT_EQ(record->partsBegin, nullptr);
    EXPECT_EQ(record->metadataBegin, nullptr);
    EXPECT_EQ(record->geometryAttributesBegin, nullptr);
    // Unlike the other arrays this one exists even with nothing in it, because it has an entry per
    // frame; it is null only for the sequence without frames below.
    ASSERT_NE(record->frameMetadata, nullptr);
    EXPECT_EQ(record->frameMetadata[0].begin, record->frameMetadata[0].end);
    EXPECT_EQ(record->dynamicParts[0], nullptr);

    sequence.geometryNames = { "only" };
    sequence.parts = { { 0, 0 } };
    // Bit 0 is set while the layout lists no geometry attributes, so it refers to nothing: the
    // record must show mask 0 and null value arrays.
    encoded.geometryAttributeMasks = { 0b1 };
    // The frames list holds copies, so the changed frame has to be assigned again to take effect.
    sequence.frames = { encoded, EncodedFrame() };
    sequence.meshSourceIndices = { 0, 1 };
    record = Build(sequence);
    EXPECT_EQ(record->geometryAttributesBegin, nullptr);
    ASSERT_NE(record->frameGeometries, nullptr);
    EXPECT_EQ(record->frameGeometries[0].vertexAttributeMask, 0b111u);
    EXPECT_EQ(record->frameGeometries[0].geometryAttributeMask, 0u);
    EXPECT_EQ(record->frameGeometries[0].attributeValues, nullptr);
    EXPECT_EQ(record->frameGeometries[0].intAttributeValues, nullptr);
    EXPECT_EQ(record->frameGeometries[1].vertexAttributeMask, 0u);

    // A sequence without frames or a registry still gives a record, with a count of 0 and null
    // arrays.
    InMemorySequence empty;
    record = Build(empty);
    EXPECT_EQ(record->frameCount, 0u);
    EXPECT_EQ(record->meshes, nullptr);
    EXPECT_EQ(record->frameMetadata, nullptr);
    EXPECT_EQ(record->attributesBegin, nullptr);
    // Releasing null must do nothing; the test passes by returning from the call.
    Orvalo_QRV_Compression_ReleaseCompressedSequence(nullptr);
}

} // namespace
