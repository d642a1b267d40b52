// Sequence files for the reader tests, written by the sequence file writer from meshes
// the mesh encoder made, and the reference a decoded frame must equal: the same frame
// read by the file reader and decoded component by component.
//
// The grid sequence: two geometries ("lower" with material "skin", "upper" with
// "cloth"), two sockets, sequence and frame metadata; vertex attributes position,
// octahedral normal, texcoord, colour, the int32 custom "vertexId" and the float custom
// "weight", where the upper part's meshlets carry neither normal nor colour; geometry
// attributes colour, normal and the int32 custom "layer" (the lower geometry has only
// the layer, the upper one all three). Frames:
//   -5  grid A                      -3  grid A again (one run)
//    0  A with two meshlets moved    4  A with a meshlet moved and turned
//   10  no mesh                     11  grid B (another topology), 12 grid B again
#pragma once

#include "../file/TempDirectory.h"
#include "support/AttributeRecord.h"
#include "support/DynamicFrame.h"
#include "support/QuadGrid.h"
#include "support/RotationTransform.h"

#include "codec/entropy/BitPacking.h"
#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeRegistry.h"
#include "codec/values/Octahedral.h"
#include "file/format/EncodedFrame.h"
#include "file/format/SequenceDescription.h"
#include "file/reading/SequenceFileReader.h"
#include "file/writing/SequenceFileWriter.h"

#include "OrvaloQRVSDK.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace SequenceFixture {

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Decompression;
using Orvalo::TestSupport::AttributeRecord;
using Orvalo::TestSupport::RotationAboutZ;
using OrvaloQRVFile::SequenceFileReader;

inline constexpr uint32_t kVertexIdType = ORVALO_QRV_ATTRIBUTE_CUSTOM; // custom slot 0
inline constexpr uint32_t kWeightType = 10; // custom slot 1
inline constexpr uint32_t kLayerType = 11; // custom slot 2, per geometry only
inline constexpr int32_t kFrameNumbers[] = { -5, -3, 0, 4, 10, 11, 12 };
inline constexpr float kUpperColor[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
inline constexpr float kUpperNormal[2] = { 0.125f, -0.375f };

inline std::shared_ptr<AttributeRegistry> FixtureRegistry()
{
    auto registry = std::make_shared<AttributeRegistry>();
    uint32_t type = 0;
    std::string message;
    EXPECT_EQ(
        registry->RegisterAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, "vertexId", 1, type, message), ResultCode::Success);
    EXPECT_EQ(type, kVertexIdType);
    EXPECT_EQ(
        registry->RegisterAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, "weight", 0, type, message), ResultCode::Success);
    EXPECT_EQ(type, kWeightType);
    EXPECT_EQ(registry->RegisterAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, "layer", 1, type, message), ResultCode::Success);
    EXPECT_EQ(type, kLayerType);
    return registry;
}

inline CompressionSettings FixtureSettings()
{
    CompressionSettings settings;
    // Small meshlets, so a small grid has several to replace.
    settings.maxMeshletSize = 12;
    settings.targetMeshletSize = 12;
    settings.minMeshletSize = 6;
    return settings;
}

// A w x h grid of quads; the lower half of the rows is part 0, the rest part 1.
struct Grid {
    std::vector<Triangle> triangles;
    std::vector<uint32_t> parts;
    std::vector<float> positions;
    std::vector<float> normals; // octahedral pairs
    std::vector<float> texcoords;
    std::vector<float> colors;
    std::vector<float> vertexIds; // int32 bit patterns
    std::vector<float> weights;

    Grid(uint32_t w, uint32_t h, float phase)
        : triangles(Orvalo::TestSupport::GridTriangles(w, h))
        , parts(Orvalo::TestSupport::GridHalfParts(w, h))
    {
        for (uint32_t y = 0; y <= h; ++y) {
            for (uint32_t x = 0; x <= w; ++x) {
                const float angle = 0.9f * float(x) + 0.6f * float(y) + phase;
                positions.insert(positions.end(), { 0.5f * float(x), 0.5f * float(y), 0.3f * std::sin(angle) });
                const float sx = 0.27f * std::cos(angle);
                const float sy = 0.18f * std::cos(angle);
                const float length = std::sqrt(sx * sx + sy * sy + 1.0f);
                const std::array<float, 2> pair = OctahedralEncode({ -sx / length, -sy / length, 1.0f / length });
                normals.insert(normals.end(), pair.begin(), pair.end());
                texcoords.insert(texcoords.end(), { float(x) / float(w), float(y) / float(h) });
                colors.insert(colors.end(), { float(x % 3) / 3.0f, float(y % 4) / 4.0f, 0.5f, 1.0f });
                vertexIds.push_back(std::bit_cast<float>(int32_t(y * (w + 1) + x) - 7));
                weights.push_back(std::cos(angle) + phase);
            }
        }
    }

    // In type order, as the writer needs them; a dynamic mesh holds the position,
    // and the normal when asked.
    std::vector<AttributeDesc> Attributes(bool dynamic = false, bool dynamicNormals = false) const
    {
        std::vector<AttributeDesc> attributes;
        const auto add = [&](uint32_t type, uint32_t components, uint32_t dataType, const std::vector<float>& values) {
            attributes.push_back(AttributeRecord(type, components, values, dataType));
        };
        add(ORVALO_QRV_ATTRIBUTE_POSITION, 3, 0, positions);
        if (!dynamic || dynamicNormals)
            add(ORVALO_QRV_ATTRIBUTE_NORMAL, 2, 0, normals);
        if (!dynamic) {
            add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, 0, texcoords);
            add(ORVALO_QRV_ATTRIBUTE_COLOR, 4, 0, colors);
            add(kVertexIdType, 1, 1, vertexIds);
            add(kWeightType, 1, 0, weights);
        }
        return attributes;
    }
};

inline uint64_t TypeBit(uint32_t type) { return uint64_t(1) << type; }

// The upper part's meshlets carry neither normal nor colour.
inline std::shared_ptr<const OrvaloMesh> EncodeGrid(uint32_t w, uint32_t h, float phase, bool keep = false)
{
    const Grid grid(w, h, phase);
    const uint64_t all = TypeBit(ORVALO_QRV_ATTRIBUTE_POSITION) | TypeBit(ORVALO_QRV_ATTRIBUTE_NORMAL)
        | TypeBit(ORVALO_QRV_ATTRIBUTE_TEXCOORD) | TypeBit(ORVALO_QRV_ATTRIBUTE_COLOR) | TypeBit(kVertexIdType)
        | TypeBit(kWeightType);
    const uint64_t partTypeMasks[]
        = { all, all & ~TypeBit(ORVALO_QRV_ATTRIBUTE_NORMAL) & ~TypeBit(ORVALO_QRV_ATTRIBUTE_COLOR) };
    MeshletReuseInfo reuse;
    reuse.keepTopology = keep;
    auto mesh = std::make_shared<OrvaloMesh>();
    const std::vector<AttributeDesc> attributes = grid.Attributes();
    EncodeMesh(*mesh, grid.triangles, attributes, grid.parts, FixtureSettings(), reuse, {}, partTypeMasks);
    EXPECT_EQ(mesh->error, "");
    return mesh;
}

// A frame over `base` (EncodeGrid with keep and the same w, h) whose listed meshlets
// get new positions, and new normals when asked.
inline EncodedFrame DynamicFrame(const std::shared_ptr<const OrvaloMesh>& base, uint32_t w, uint32_t h, float phase,
    const std::vector<uint32_t>& meshlets, bool normals)
{
    const Grid grid(w, h, phase);
    const std::vector<AttributeDesc> attributes = grid.Attributes(true, normals);
    EncodedFrame frame = Orvalo::TestSupport::DynamicFrameOver(
        base, grid.triangles, attributes, grid.parts, FixtureSettings(), meshlets);
    EXPECT_EQ(frame.dynamicMesh->error, "");
    // Base components: position x y z, normal u v, texcoord u v, colour r g b a, id, weight.
    const uint32_t none = 0xFFFFFFFFu;
    frame.dynamicComponentMapping = { 0, 1, 2, normals ? 3 : none, normals ? 4 : none };
    frame.dynamicComponentMapping.resize(base->componentCount, none);
    return frame;
}

inline SequenceDescription FixtureDescription()
{
    SequenceDescription description;
    description.playbackInfo = { 30000, 1001, 2 };
    description.settings = FixtureSettings();
    description.settings.normalQuality = 0.8f;
    description.materialNames = { "skin", "cloth" };
    description.geometryNames = { "lower", "upper" };
    description.parts = { { 0, 0 }, { 1, 1 } };
    description.socketNames = { "hand.L", "head" };
    description.geometryAttributes = { { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 },
        { ORVALO_QRV_ATTRIBUTE_NORMAL, 2, nullptr, 0 }, { kLayerType, 1, nullptr, 1 } };
    description.attributeRegistry = FixtureRegistry();
    description.metadata = { { "scene", "grids" }, { "unit", "m" } };
    return description;
}

// Transforms, geometry values and metadata that vary with the frame number.
inline void Decorate(EncodedFrame& frame, int32_t number)
{
    frame.frameNumber = number;
    const float t = float(number);
    frame.geometryTransforms
        = { RotationAboutZ(0.05f * t, 0.1f * t, 0, 0), RotationAboutZ(-0.1f * t, 0, 1, 0.02f * t) };
    frame.socketTransforms = { RotationAboutZ(0.3f * t, 1.5f, 0.25f * t, 0.5f), RotationAboutZ(0, 0, 2, t) };
    // Lower: the layer only; upper: colour, normal and layer.
    frame.geometryAttributeMasks = { 4, 7 };
    frame.geometryAttributeValues = { uint32_t(number * 3) };
    for (float value : kUpperColor)
        frame.geometryAttributeValues.push_back(std::bit_cast<uint32_t>(value));
    for (float value : kUpperNormal)
        frame.geometryAttributeValues.push_back(std::bit_cast<uint32_t>(value));
    frame.geometryAttributeValues.push_back(uint32_t(number * 3 + 1));
    frame.metadata = { { "frame", std::to_string(number) } };
}

inline std::vector<EncodedFrame> FixtureFrames()
{
    constexpr uint32_t w = 6;
    constexpr uint32_t h = 4;
    const std::shared_ptr<const OrvaloMesh> a = EncodeGrid(w, h, 0.0f, true);
    EXPECT_GE(a->meshletCount, 3u);
    const std::shared_ptr<const OrvaloMesh> b = EncodeGrid(4, 3, 0.4f);
    std::vector<EncodedFrame> frames(7);
    for (EncodedFrame& frame : frames)
        InitEncodedFrame(frame);
    frames[0].mesh = a;
    frames[1].mesh = a;
    frames[2] = DynamicFrame(a, w, h, 0.5f, { 0, 2 }, false);
    frames[3] = DynamicFrame(a, w, h, 1.0f, { 1 }, true);
    frames[5].mesh = b;
    frames[6].mesh = b;
    for (size_t i = 0; i < frames.size(); ++i)
        Decorate(frames[i], kFrameNumbers[i]);
    return frames;
}

inline std::string WriteFile(const OrvaloQRVTest::TempDirectory& directory, const std::vector<EncodedFrame>& frames,
    const SequenceDescription& description, const char* name = "grids.qrvm")
{
    const std::string path = directory.File(name);
    std::string error;
    EXPECT_EQ(OrvaloQRVFile::WriteSequenceFile(path, frames, description, error), ResultCode::Success) << error;
    return path;
}

inline std::string WriteFixtureFile(const OrvaloQRVTest::TempDirectory& directory)
{
    return WriteFile(directory, FixtureFrames(), FixtureDescription());
}

// Opens through the export; fails the test when that fails.
inline SequenceReader* OpenReader(const std::string& path)
{
    SequenceReader* reader = nullptr;
    Error* error = nullptr;
    const ResultCode code = Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, &error);
    EXPECT_EQ(code, ResultCode::Success) << (error != nullptr ? error->GetMessage() : "");
    if (error != nullptr)
        error->Release();
    return reader;
}

struct ReaderDeleter {
    void operator()(SequenceReader* reader) const
    {
        if (reader != nullptr)
            reader->Release();
    }
};
using ReaderHandle = std::unique_ptr<SequenceReader, ReaderDeleter>;

struct FrameDeleter {
    void operator()(DecodedFrame* frame) const { Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame); }
};
using FrameHandle = std::unique_ptr<DecodedFrame, FrameDeleter>;

inline FrameHandle Decode(SequenceReader& reader, int32_t number, bool expand = false)
{
    DecodeOptions options {};
    options.expandGeometryAttributes = expand;
    DecodedFrame* frame = nullptr;
    Error* error = nullptr;
    const ResultCode code = reader.DecodeFrame(number, &options, &frame, &error);
    EXPECT_EQ(code, ResultCode::Success) << "frame " << number << ": " << (error ? error->GetMessage() : "");
    if (error != nullptr)
        error->Release();
    return FrameHandle(frame);
}

// Tests of the fixture file, written and opened before each test.
class OpenedFixtureFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = WriteFixtureFile(directory);
        reader.reset(OpenReader(path));
        ASSERT_NE(reader, nullptr);
    }

    OrvaloQRVTest::TempDirectory directory;
    std::string path;
    ReaderHandle reader;
};

// The code and message of a call that must fail; the error is released. Call it after
// the call, not around it: an argument list has no evaluation order.
struct Failure {
    ResultCode code = ResultCode::Success;
    std::string message;
};

inline Failure TakeFailure(ResultCode code, Error* error)
{
    Failure failure { code, error != nullptr ? error->GetMessage() : "<no error>" };
    if (error != nullptr)
        error->Release();
    return failure;
}

template <typename T> std::vector<T> Values(const T* begin, const T* end)
{
    return begin != nullptr && end > begin ? std::vector<T>(begin, end) : std::vector<T>();
}

inline std::vector<uint32_t> Bits(const float* begin, const float* end)
{
    std::vector<uint32_t> bits;
    for (const float* p = begin; p != nullptr && p < end; ++p)
        bits.push_back(std::bit_cast<uint32_t>(*p));
    return bits;
}

// One frame read by the file reader and decoded with every component in its own
// list, as a reference for what the reader's frame must hold.
struct ReferenceFrame {
    EncodedFrame encoded;
    std::vector<uint32_t> triangles;
    // Per attribute (run of one type) its values interleaved as the frame has them,
    // an octahedral normal widened to x, y, z; as 32-bit patterns.
    std::vector<uint32_t> types;
    std::vector<std::vector<uint32_t>> attributes;
    std::vector<uint32_t> components;
};

inline ReferenceFrame ReadReference(const std::string& path, int32_t frameNumber)
{
    ReferenceFrame reference;
    OrvaloQRVFile::SequenceFileReaderHandle handle;
    std::string error;
    EXPECT_EQ(SequenceFileReader::Open(handle, path, error), ResultCode::Success) << error;
    uint32_t index = 0;
    EXPECT_EQ(SequenceFileReader::FindFrame(handle, frameNumber, &index), ResultCode::Success);
    EXPECT_EQ(SequenceFileReader::ReadFrame(handle, index, reference.encoded, error), ResultCode::Success) << error;
    const EncodedFrame& frame = reference.encoded;
    if (FrameHasNoMesh(frame))
        return reference;
    const OrvaloMesh& mesh = *frame.mesh;
    std::vector<std::vector<uint32_t>> values(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount));
    std::vector<ComponentOutput> outputs(mesh.componentCount);
    for (uint32_t c = 0; c < mesh.componentCount; ++c)
        outputs[c] = { values[c].data(), 1 };
    reference.triangles.resize(size_t(mesh.triangleCount) * 3);
    EXPECT_EQ(DecodeMesh(mesh, nullptr, {}, {}, reference.triangles.data(), outputs, -1, error), ResultCode::Success);
    if (frame.dynamicMesh) {
        std::vector<int32_t> mapping(frame.dynamicComponentMapping.begin(), frame.dynamicComponentMapping.end());
        EXPECT_EQ(DecodeMaskedMeshlets(mesh, *frame.dynamicMesh, frame.dynamicMeshletMask, mapping, outputs, -1, error),
            ResultCode::Success);
    }
    for (uint32_t first = 0; first < mesh.componentCount;) {
        uint32_t end = first + 1;
        while (end < mesh.componentCount && mesh.componentTypes[end] == mesh.componentTypes[first])
            ++end;
        const bool octahedral = mesh.componentTypes[first] == ORVALO_QRV_ATTRIBUTE_NORMAL && end - first == 2;
        std::vector<uint32_t> interleaved;
        for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
            if (octahedral) {
                const std::array<float, 3> n = OctahedralDecode(
                    { std::bit_cast<float>(values[first][v]), std::bit_cast<float>(values[first + 1][v]) });
                for (float x : n)
                    interleaved.push_back(std::bit_cast<uint32_t>(x));
                continue;
            }
            for (uint32_t c = first; c < end; ++c)
                interleaved.push_back(values[c][v]);
        }
        reference.types.push_back(mesh.componentTypes[first]);
        reference.components.push_back(octahedral ? 3 : end - first);
        reference.attributes.push_back(std::move(interleaved));
        first = end;
    }
    return reference;
}

// The values of a decoded attribute as 32-bit patterns, from whichever span it uses.
inline std::vector<uint32_t> AttributeBits(const AttributeDesc& attribute)
{
    if (attribute.dataType == 1) {
        std::vector<uint32_t> bits;
        for (const int32_t* p = attribute.intDataBegin; p != nullptr && p < attribute.intDataEnd; ++p)
            bits.push_back(uint32_t(*p));
        return bits;
    }
    return Bits(attribute.dataBegin, attribute.dataEnd);
}

// Everything a host reads of a frame, copied, for comparisons between frames.
struct FrameContents {
    std::vector<uint32_t> indices;
    std::vector<uint32_t> materialIds;
    std::vector<uint32_t> vertexCountAndTypes;
    std::vector<std::string> names;
    std::vector<std::vector<uint32_t>> attributes;
    std::vector<std::array<uint32_t, 5>> parts;
    std::vector<std::vector<uint32_t>> geometries;
    std::vector<std::vector<float>> sockets;
    std::vector<std::string> metadata;
    std::vector<float> bounds;

    bool operator==(const FrameContents&) const = default;
};

inline FrameContents Contents(const DecodedFrame& frame)
{
    FrameContents contents;
    contents.indices = Values(frame.indicesBegin, frame.indicesEnd);
    contents.materialIds = Values(frame.materialIdsBegin, frame.materialIdsEnd);
    contents.vertexCountAndTypes.push_back(frame.vertexCount);
    for (const AttributeDesc& attribute : Values(frame.attributesBegin, frame.attributesEnd)) {
        contents.vertexCountAndTypes.insert(
            contents.vertexCountAndTypes.end(), { attribute.type, attribute.components, attribute.dataType });
        contents.names.push_back(attribute.name != nullptr ? attribute.name : "<null>");
        contents.attributes.push_back(AttributeBits(attribute));
    }
    for (const DecodedPart& part : Values(frame.partsBegin, frame.partsEnd))
        contents.parts.push_back({ part.part, part.geometry, part.material, part.firstTriangle, part.triangleCount });
    for (const DecodedGeometry& geometry : Values(frame.geometriesBegin, frame.geometriesEnd)) {
        std::vector<uint32_t> record = Bits(geometry.transform, geometry.transform + 16);
        record.insert(record.end(),
            { uint32_t(geometry.vertexAttributeMask), uint32_t(geometry.vertexAttributeMask >> 32),
                uint32_t(geometry.geometryAttributeMask), uint32_t(geometry.geometryAttributeMask >> 32),
                geometry.attributeValues != nullptr, geometry.intAttributeValues != nullptr });
        contents.geometries.push_back(record);
    }
    for (const float(*socket)[16] = frame.socketTransformsBegin; socket < frame.socketTransformsEnd; ++socket)
        contents.sockets.emplace_back(*socket, *socket + 16);
    for (const MetadataEntry& entry : Values(frame.metadataBegin, frame.metadataEnd))
        contents.metadata.push_back(std::string(entry.key) + "=" + entry.value);
    contents.bounds.assign(frame.boundsMin, frame.boundsMin + 3);
    contents.bounds.insert(contents.bounds.end(), frame.boundsMax, frame.boundsMax + 3);
    return contents;
}

} // namespace SequenceFixture
