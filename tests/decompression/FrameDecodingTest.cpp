// Decoding frames by frame number: contents against a reference decode, missing frames,
// shared arrays within a run, dynamic frames, frames without a mesh, and frames that
// outlive their reader, and a frame whose meshlets do not decode.
#include "SequenceFixture.h"

#include "codec/meshlets/MeshletLayout.h"

#include <cfloat>

namespace {

using namespace SequenceFixture;

class FrameDecoding : public OpenedFixtureFile { };

// The frame's attributes, indices, materials and parts equal what the file reader and
// the meshlet decoder give component by component; the per-frame records equal what
// was written.
void ExpectMatchesReference(const DecodedFrame& frame, const ReferenceFrame& reference, const EncodedFrame& written)
{
    EXPECT_EQ(Values(frame.indicesBegin, frame.indicesEnd), reference.triangles);
    const std::vector<AttributeDesc> attributes = Values(frame.attributesBegin, frame.attributesEnd);
    ASSERT_EQ(attributes.size(), reference.attributes.size());
    const char* const names[] = { "position", "normal", "", "texcoord", "", "color", "", "vertexId", "", "", "weight" };
    for (size_t a = 0; a < attributes.size(); ++a) {
        const uint32_t type = reference.types[a];
        SCOPED_TRACE("attribute type " + std::to_string(type));
        EXPECT_EQ(attributes[a].type, type == kWeightType ? 7u : type);
        EXPECT_EQ(attributes[a].components, reference.components[a]);
        EXPECT_STREQ(attributes[a].name, names[type]);
        // int32 values arrive only through the int32 span, float32 only through the float span.
        const bool isInt = type == kVertexIdType;
        EXPECT_EQ(attributes[a].dataType, isInt ? 1u : 0u);
        EXPECT_EQ(attributes[a].dataBegin == nullptr, isInt);
        EXPECT_EQ(attributes[a].dataEnd == nullptr, isInt);
        EXPECT_EQ(attributes[a].intDataBegin == nullptr, !isInt);
        EXPECT_EQ(attributes[a].intDataEnd == nullptr, !isInt);
        EXPECT_EQ(AttributeBits(attributes[a]), reference.attributes[a]);
    }
    const uint32_t triangleCount = uint32_t(reference.triangles.size() / 3);
    EXPECT_EQ(frame.vertexCount, reference.attributes.empty() ? 0u : reference.attributes[0].size() / 3);
    // Parts in triangle order, each run's triangles with its part's material.
    const std::vector<uint32_t> materials = Values(frame.materialIdsBegin, frame.materialIdsEnd);
    ASSERT_EQ(materials.size(), triangleCount);
    const std::vector<DecodedPart> parts = Values(frame.partsBegin, frame.partsEnd);
    uint32_t next = 0;
    for (const DecodedPart& part : parts) {
        EXPECT_EQ(part.firstTriangle, next);
        ASSERT_LT(part.part, 2u);
        EXPECT_EQ(part.geometry, part.part);
        EXPECT_EQ(part.material, part.part);
        for (uint32_t t = part.firstTriangle; t < part.firstTriangle + part.triangleCount && t < triangleCount; ++t)
            EXPECT_EQ(materials[t], part.material);
        next = part.firstTriangle + part.triangleCount;
    }
    EXPECT_EQ(next, triangleCount);

    // Geometries: transforms, the attributes their meshlets carry, geometry values.
    ASSERT_EQ(frame.geometriesEnd - frame.geometriesBegin, 2);
    const bool hasMesh = triangleCount != 0;
    for (uint32_t g = 0; g < 2; ++g) {
        const DecodedGeometry& geometry = frame.geometriesBegin[g];
        EXPECT_TRUE(std::equal(geometry.transform, geometry.transform + 16, written.geometryTransforms[g].begin()));
        EXPECT_EQ(geometry.geometryAttributeMask, written.geometryAttributeMasks[g]);
        ASSERT_NE(geometry.attributeValues, nullptr);
        ASSERT_NE(geometry.intAttributeValues, nullptr);
        EXPECT_EQ(geometry.intAttributeValues[0], written.frameNumber * 3 + int32_t(g));
        // Float values: colour (4) then normal (2); zeros where the mask lacks them.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(geometry.attributeValues[k], g == 1 ? kUpperColor[k] : 0.0f);
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(geometry.attributeValues[4 + k], g == 1 ? kUpperNormal[k] : 0.0f);
    }
    // Lower: all six attributes; upper: all but normal (bit 1) and colour (bit 3).
    EXPECT_EQ(frame.geometriesBegin[0].vertexAttributeMask, hasMesh ? 0x3Fu : 0u);
    EXPECT_EQ(frame.geometriesBegin[1].vertexAttributeMask, hasMesh ? 0x35u : 0u);

    ASSERT_EQ(frame.socketTransformsEnd - frame.socketTransformsBegin, 2);
    for (size_t s = 0; s < 2; ++s)
        EXPECT_TRUE(std::equal(
            frame.socketTransformsBegin[s], frame.socketTransformsBegin[s] + 16, written.socketTransforms[s].begin()));
    const std::vector<MetadataEntry> metadata = Values(frame.metadataBegin, frame.metadataEnd);
    ASSERT_EQ(metadata.size(), 1u);
    EXPECT_STREQ(metadata[0].key, "frame");
    EXPECT_EQ(metadata[0].value, std::to_string(written.frameNumber));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(frame.boundsMin[k], hasMesh ? reference.encoded.boundsMin[k] : FLT_MAX);
        EXPECT_EQ(frame.boundsMax[k], hasMesh ? reference.encoded.boundsMax[k] : -FLT_MAX);
    }
}

TEST_F(FrameDecoding, EveryFrameMatchesItsReferenceInAnyOrder)
{
    const std::vector<EncodedFrame> written = FixtureFrames();
    // Forwards, backwards and repeated: the cache must never hand a frame another's arrays.
    const size_t order[] = { 0, 1, 2, 3, 4, 5, 6, 6, 3, 1, 2, 0, 5, 4, 2 };
    for (size_t i : order) {
        const int32_t number = kFrameNumbers[i];
        SCOPED_TRACE("frame " + std::to_string(number));
        const FrameHandle frame = Decode(*reader, number);
        ASSERT_NE(frame, nullptr);
        ExpectMatchesReference(*frame, ReadReference(path, number), written[i]);
    }
}

TEST_F(FrameDecoding, MissingFrameTexts)
{
    struct Case {
        int32_t number;
        const char* message;
    } cases[] = {
        { -6, "The sequence has no frame -6, its frame range is -5-12." },
        { -2147483647 - 1, "The sequence has no frame -2147483648, its frame range is -5-12." },
        { 13, "The sequence has no frame 13, its frame range is -5-12." },
        { -4, "The sequence has no frame -4, the nearest frames are -5 and -3." },
        { -1, "The sequence has no frame -1, the nearest frames are -3 and 0." },
        { 5, "The sequence has no frame 5, the nearest frames are 4 and 10." },
        { 9, "The sequence has no frame 9, the nearest frames are 4 and 10." },
    };
    for (const Case& c : cases) {
        DecodedFrame* frame = reinterpret_cast<DecodedFrame*>(uintptr_t(0x1234));
        Error* error = nullptr;
        const ResultCode code = reader->DecodeFrame(c.number, nullptr, &frame, &error);
        const Failure failure = TakeFailure(code, error);
        EXPECT_EQ(failure.code, ResultCode::NotFound);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(frame, reinterpret_cast<DecodedFrame*>(uintptr_t(0x1234)));
    }
    // outFrame is checked before the frame number.
    Error* error = nullptr;
    const ResultCode code = reader->DecodeFrame(99, nullptr, nullptr, &error);
    const Failure failure = TakeFailure(code, error);
    EXPECT_EQ(failure.code, ResultCode::InvalidArguments);
    EXPECT_EQ(failure.message, "Invalid arguments: outFrame is null.");
    EXPECT_EQ(reader->DecodeFrame(99, nullptr, nullptr, nullptr), ResultCode::InvalidArguments);
}

TEST_F(FrameDecoding, FramesOfOneRunShareTheirArrays)
{
    const FrameHandle first = Decode(*reader, -5);
    const FrameHandle second = Decode(*reader, -3);
    const FrameHandle again = Decode(*reader, -5);
    ASSERT_TRUE(first && second && again);
    for (const DecodedFrame* frame : { second.get(), again.get() }) {
        EXPECT_EQ(frame->indicesBegin, first->indicesBegin);
        EXPECT_EQ(frame->materialIdsBegin, first->materialIdsBegin);
        ASSERT_EQ(frame->attributesEnd - frame->attributesBegin, first->attributesEnd - first->attributesBegin);
        for (ptrdiff_t a = 0; a < first->attributesEnd - first->attributesBegin; ++a) {
            const AttributeDesc& attribute = first->attributesBegin[a];
            // float32 arrays are shared; int32 values are the frame's own copy.
            if (attribute.dataType == 0)
                EXPECT_EQ(frame->attributesBegin[a].dataBegin, attribute.dataBegin);
            else
                EXPECT_NE(frame->attributesBegin[a].intDataBegin, attribute.intDataBegin);
        }
    }
    // Each call is a new frame: releasing one leaves the other intact.
    EXPECT_NE(second.get(), first.get());
    const FrameContents kept = Contents(*again);
    FrameHandle released = Decode(*reader, -5);
    released.reset();
    EXPECT_EQ(Contents(*again), kept);
    // Another run's frame does not share them.
    const FrameHandle other = Decode(*reader, 11);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->indicesBegin, first->indicesBegin);
    EXPECT_EQ(Decode(*reader, 12)->indicesBegin, other->indicesBegin);
}

TEST_F(FrameDecoding, DynamicFrameCopiesOnlyTheAttributesItChanges)
{
    const FrameHandle base = Decode(*reader, -5);
    const FrameHandle moved = Decode(*reader, 0); // positions of two meshlets
    const FrameHandle turned = Decode(*reader, 4); // positions and normals of one meshlet
    ASSERT_TRUE(base && moved && turned);
    EXPECT_EQ(moved->indicesBegin, base->indicesBegin);
    EXPECT_EQ(moved->materialIdsBegin, base->materialIdsBegin);
    const AttributeDesc* b = base->attributesBegin;
    const AttributeDesc* m = moved->attributesBegin;
    const AttributeDesc* t = turned->attributesBegin;
    // position, normal, texcoord, colour, vertexId (int32), weight
    EXPECT_NE(m[0].dataBegin, b[0].dataBegin);
    EXPECT_EQ(m[1].dataBegin, b[1].dataBegin);
    EXPECT_NE(t[0].dataBegin, b[0].dataBegin);
    EXPECT_NE(t[1].dataBegin, b[1].dataBegin);
    for (int a : { 2, 3, 5 }) {
        EXPECT_EQ(m[a].dataBegin, b[a].dataBegin);
        EXPECT_EQ(t[a].dataBegin, b[a].dataBegin);
    }
    // The copies differ from the base only where meshlets were replaced, and the base
    // frame's arrays are untouched by the dynamic frames decoded after it.
    EXPECT_NE(Bits(m[0].dataBegin, m[0].dataEnd), Bits(b[0].dataBegin, b[0].dataEnd));
    EXPECT_EQ(Bits(b[0].dataBegin, b[0].dataEnd), ReadReference(path, -5).attributes[0]);
    // A dynamic frame's arrays are its own: decoding it again makes new copies.
    const FrameHandle movedAgain = Decode(*reader, 0);
    EXPECT_NE(movedAgain->attributesBegin[0].dataBegin, m[0].dataBegin);
    EXPECT_EQ(Contents(*movedAgain), Contents(*moved));
}

TEST_F(FrameDecoding, FrameWithoutMesh)
{
    const FrameHandle frame = Decode(*reader, 10);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->indicesBegin, frame->indicesEnd);
    EXPECT_EQ(frame->attributesBegin, frame->attributesEnd);
    EXPECT_EQ(frame->materialIdsBegin, frame->materialIdsEnd);
    EXPECT_EQ(frame->partsBegin, frame->partsEnd);
    EXPECT_EQ(frame->vertexCount, 0u);
    EXPECT_EQ(frame->boundsMin[0], FLT_MAX);
    EXPECT_EQ(frame->boundsMax[2], -FLT_MAX);
    ASSERT_EQ(frame->geometriesEnd - frame->geometriesBegin, 2);
    EXPECT_EQ(frame->geometriesBegin[0].vertexAttributeMask, 0u);
    EXPECT_EQ(frame->socketTransformsEnd - frame->socketTransformsBegin, 2);
    // Expansion has nothing to spread over.
    const FrameHandle expanded = Decode(*reader, 10, true);
    EXPECT_EQ(Contents(*expanded), Contents(*frame));
}

TEST_F(FrameDecoding, FramesOutliveTheirReader)
{
    std::vector<FrameHandle> frames;
    std::vector<FrameContents> contents;
    for (int32_t number : kFrameNumbers) {
        frames.push_back(Decode(*reader, number, number % 2 == 0));
        contents.push_back(Contents(*frames.back()));
    }
    reader.reset();
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(Contents(*frames[i]), contents[i]) << "frame " << kFrameNumbers[i];
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(nullptr);
}

TEST(FrameDecodingFailure, UndecodableMeshIsNamedByFrameNumberAndNotCached)
{
    // Grid B with one topology bit flipped where the file reader's checks of the
    // meshlet headers still pass but the meshlets no longer decode.
    std::vector<EncodedFrame> frames = FixtureFrames();
    const OrvaloMesh& intact = *frames[5].mesh;
    std::shared_ptr<OrvaloMesh> broken;
    std::string message;
    std::vector<uint32_t> triangles(size_t(intact.triangleCount) * 3);
    std::vector<std::vector<uint32_t>> values(intact.componentCount, std::vector<uint32_t>(intact.vertexCount));
    std::vector<ComponentOutput> outputs;
    for (std::vector<uint32_t>& list : values)
        outputs.push_back({ list.data(), 1 });
    for (uint64_t bit = 0; bit + 32 < intact.topology.bitstream.size() * 32 && !broken; ++bit) {
        auto candidate = std::make_shared<OrvaloMesh>(intact);
        candidate->topology.bitstream[bit / 32] ^= 1u << (bit % 32);
        if (ValidateOrvaloMesh(*candidate, 256, 256)
            && DecodeMesh(*candidate, nullptr, {}, {}, triangles.data(), outputs, -1, message) != ResultCode::Success)
            broken = candidate;
    }
    ASSERT_NE(broken, nullptr);
    frames[5].mesh = broken;
    frames[6].mesh = broken;
    OrvaloQRVTest::TempDirectory directory;
    ReaderHandle reader(OpenReader(WriteFile(directory, frames, FixtureDescription())));
    ASSERT_NE(reader, nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (int32_t number : { 11, 12 }) {
            DecodedFrame* frame = reinterpret_cast<DecodedFrame*>(uintptr_t(0x1234));
            Error* error = nullptr;
            const ResultCode code = reader->DecodeFrame(number, nullptr, &frame, &error);
            const Failure failure = TakeFailure(code, error);
            EXPECT_EQ(failure.code, ResultCode::FileCorrupted);
            EXPECT_EQ(failure.message, "Frame " + std::to_string(number) + ": A meshlet's streams are inconsistent");
            EXPECT_EQ(frame, reinterpret_cast<DecodedFrame*>(uintptr_t(0x1234)));
        }
        // The reader stays usable for the other frames.
        const FrameHandle other = Decode(*reader, -5);
        ASSERT_NE(other, nullptr);
        EXPECT_GT(other->vertexCount, 0u);
    }
}

} // namespace
