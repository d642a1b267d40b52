// Real .qrvm files that hold what a sequence can: dynamic frames (replaced meshlets
// over a kept topology), repeats, frames without a mesh, two geometries with their
// own materials and per-geometry attribute masks, geometry attributes, sockets whose
// transforms move every frame, custom int32 attributes, an octahedral normal, and
// sequence and frame metadata. Written through the streamed writer, so that its
// repeat and metadata paths make the files.
#pragma once

#include "support/EncodedSampleFile.h"
#include "support/FuzzTarget.h"
#include "support/ScratchFile.h"

#include "support/AttributeRecord.h"
#include "support/DynamicFrame.h"
#include "support/QuadGrid.h"
#include "support/RotationTransform.h"

#include "codec/entropy/BitPacking.h"
#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeRegistry.h"
#include "codec/values/Octahedral.h"
#include "file/format/EncodedFrame.h"
#include "file/format/SequenceDescription.h"
#include "file/writing/SequenceFileWriter.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Orvalo::QRV::Fuzzing {

// The grids' attributes: types in the order the file keeps them.
inline constexpr uint32_t kSampleVertexIdType = ORVALO_QRV_ATTRIBUTE_CUSTOM; // the first custom slot
inline constexpr uint32_t kSampleLayerType = 10; // the second custom slot

inline CompressionSettings AnimatedSampleSettings()
{
    CompressionSettings settings;
    // The other sample predicts from the previous vertex; this one covers the other way.
    settings.predictFromPreviousVertex = false;
    // Small meshlets, so that a tiny grid still has several to replace.
    settings.maxMeshletSize = 12;
    settings.targetMeshletSize = 12;
    settings.minMeshletSize = 6;
    return settings;
}

// A w x h grid of quads whose lower half rows are part 0 and upper half part 1, with
// positions, an octahedral normal, texture coordinates and an int32 vertex id;
// `phase` moves the heights.
struct AnimatedGrid {
    std::vector<Triangle> triangles;
    std::vector<uint32_t> parts;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    std::vector<float> vertexIds; // int32 values bit for bit

    AnimatedGrid(uint32_t w, uint32_t h, float phase)
        : triangles(TestSupport::GridTriangles(w, h))
        , parts(TestSupport::GridHalfParts(w, h))
    {
        for (uint32_t y = 0; y <= h; ++y) {
            for (uint32_t x = 0; x <= w; ++x) {
                const float height = 0.3f * std::sin(0.9f * float(x) + 0.6f * float(y) + phase);
                positions.insert(positions.end(), { 0.5f * float(x), 0.5f * float(y), height });
                const float slopeX = 0.27f * std::cos(0.9f * float(x) + 0.6f * float(y) + phase);
                const float slopeY = 0.18f * std::cos(0.9f * float(x) + 0.6f * float(y) + phase);
                const float length = std::sqrt(slopeX * slopeX + slopeY * slopeY + 1.0f);
                const std::array<float, 2> pair
                    = OctahedralEncode({ -slopeX / length, -slopeY / length, 1.0f / length });
                normals.insert(normals.end(), pair.begin(), pair.end());
                texcoords.insert(texcoords.end(), { float(x) / float(w), float(y) / float(h) });
                vertexIds.push_back(std::bit_cast<float>(int32_t(y * (w + 1) + x)));
            }
        }
    }

    // Every attribute, or those of a dynamic mesh: positions, and normals when asked.
    std::vector<AttributeDesc> Attributes(bool dynamic = false, bool dynamicNormals = false) const
    {
        std::vector<AttributeDesc> attributes;
        const auto add = [&](uint32_t type, uint32_t components, uint32_t dataType, const std::vector<float>& values) {
            attributes.push_back(TestSupport::AttributeRecord(type, components, values, dataType));
        };
        add(ORVALO_QRV_ATTRIBUTE_POSITION, 3, ORVALO_QRV_DATA_FLOAT32, positions);
        if (!dynamic || dynamicNormals)
            add(ORVALO_QRV_ATTRIBUTE_NORMAL, 2, ORVALO_QRV_DATA_FLOAT32, normals);
        if (!dynamic) {
            add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, ORVALO_QRV_DATA_FLOAT32, texcoords);
            add(kSampleVertexIdType, 1, ORVALO_QRV_DATA_INT32, vertexIds);
        }
        return attributes;
    }
};

inline std::shared_ptr<const OrvaloMesh> CheckedSampleMesh(std::shared_ptr<const OrvaloMesh> mesh)
{
    if (!mesh->error.empty()) {
        std::fprintf(stderr, "animated sample mesh does not encode: %s\n", mesh->error.c_str());
        std::abort();
    }
    return mesh;
}

// The base of the dynamic frames: its meshlets keep their topology for reuse, and
// the upper part's meshlets carry no texture coordinates.
inline std::shared_ptr<const OrvaloMesh> EncodeAnimatedBase(uint32_t w, uint32_t h)
{
    const AnimatedGrid grid(w, h, 0.0f);
    const uint64_t allTypes = (1u << ORVALO_QRV_ATTRIBUTE_POSITION) | (1u << ORVALO_QRV_ATTRIBUTE_NORMAL)
        | (1u << ORVALO_QRV_ATTRIBUTE_TEXCOORD) | (1u << kSampleVertexIdType);
    const uint64_t partTypeMasks[] = { allTypes, allTypes & ~uint64_t(1u << ORVALO_QRV_ATTRIBUTE_TEXCOORD) };
    MeshletReuseInfo keep;
    keep.keepTopology = true;
    auto mesh = std::make_shared<OrvaloMesh>();
    const std::vector<AttributeDesc> attributes = grid.Attributes();
    EncodeMesh(*mesh, grid.triangles, attributes, grid.parts, AnimatedSampleSettings(), keep, {}, partTypeMasks);
    return CheckedSampleMesh(mesh);
}

// A grid of every attribute in every meshlet, for a frame of another topology.
inline std::shared_ptr<const OrvaloMesh> EncodeAnimatedGrid(uint32_t w, uint32_t h, float phase)
{
    const AnimatedGrid grid(w, h, phase);
    auto mesh = std::make_shared<OrvaloMesh>();
    const std::vector<AttributeDesc> attributes = grid.Attributes();
    EncodeMesh(*mesh, grid.triangles, attributes, grid.parts, AnimatedSampleSettings(), {}, {}, {});
    return CheckedSampleMesh(mesh);
}

// A dynamic frame over `base` (EncodeAnimatedBase with the same w, h): the listed
// meshlets get new positions, and new normals too when `normals` is set.
inline EncodedFrame AnimatedDynamicFrame(const std::shared_ptr<const OrvaloMesh>& base, uint32_t w, uint32_t h,
    float phase, const std::vector<uint32_t>& meshlets, bool normals)
{
    const AnimatedGrid grid(w, h, phase);
    const std::vector<AttributeDesc> attributes = grid.Attributes(true, normals);
    EncodedFrame frame = TestSupport::DynamicFrameOver(
        base, grid.triangles, attributes, grid.parts, AnimatedSampleSettings(), meshlets);
    CheckedSampleMesh(frame.dynamicMesh);
    // Base components: position x, y, z, normal u, v, texcoord u, v, vertex id.
    const uint32_t none = 0xFFFFFFFFu;
    frame.dynamicComponentMapping = { 0, 1, 2, normals ? 3 : none, normals ? 4 : none, none, none, none };
    return frame;
}

// One frame of a sample file as the writer receives it.
struct PlannedFrame {
    int32_t number = 0;
    uint32_t repeat = OrvaloQRVFile::kNoRepeat; // add order of the repeated frame
    EncodedFrame frame;
};

inline PlannedFrame PlanFrame(
    int32_t number, std::shared_ptr<const OrvaloMesh> mesh, uint32_t repeat = OrvaloQRVFile::kNoRepeat)
{
    PlannedFrame planned { number, repeat, {} };
    InitEncodedFrame(planned.frame);
    planned.frame.mesh = std::move(mesh);
    return planned;
}

// Writes the planned frames through the streamed writer with the shared description:
// two geometries with their own materials, a colour and an int32 layer per geometry,
// two sockets, custom int32 attributes and sequence metadata. Every frame moves both
// geometries and both sockets; geometry 0 carries the colour every frame, geometry 1
// the layer every other frame; most frames get metadata. The file is read back and
// must decode to the counts the plan implies.
inline std::vector<uint8_t> WriteAnimatedSample(std::vector<PlannedFrame>& plan, uint8_t idBase)
{
    auto registry = std::make_shared<AttributeRegistry>();
    uint32_t type = 0;
    std::string message;
    if (registry->RegisterAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, "vertexId", ORVALO_QRV_DATA_INT32, type, message)
            != ResultCode::Success
        || type != kSampleVertexIdType
        || registry->RegisterAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, "layer", ORVALO_QRV_DATA_INT32, type, message)
            != ResultCode::Success
        || type != kSampleLayerType) {
        std::fprintf(stderr, "sample attributes do not register: %s\n", message.c_str());
        std::abort();
    }

    SequenceDescription description;
    description.playbackInfo = { 30000, 1001, 2 };
    description.settings = AnimatedSampleSettings();
    description.materialNames = { "skin", "cloth" };
    description.geometryNames = { "lower", "upper" };
    description.parts = { { 0, 0 }, { 1, 1 } };
    description.socketNames = { "hand.L", "head" };
    description.geometryAttributes = { { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, ORVALO_QRV_DATA_FLOAT32 },
        { kSampleLayerType, 1, nullptr, ORVALO_QRV_DATA_INT32 } };
    description.attributeRegistry = registry;
    description.metadata = { { "scene", "animated grids" }, { "empty", "" }, { "unit", "m" } };

    ScratchFile scratch("animated.qrvm");
    const std::string path = scratch.Write(nullptr, 0);
    OrvaloQRVFile::SequenceFileWriterHandle writer;
    OrvaloQRVFile::CreateSequenceFileWriter(writer);
    std::string error;
    ResultCode result = writer->OpenPayloadFile(path + ".payload.tmp", error);
    FrameDecodeCounts expected { uint32_t(plan.size()), 0, 0 };
    for (size_t i = 0; i < plan.size() && result == ResultCode::Success; ++i) {
        EncodedFrame& frame = plan[i].frame;
        const int32_t n = plan[i].number;
        frame.frameNumber = n;
        const float t = float(n);
        frame.geometryTransforms = { TestSupport::RotationAboutZ(0.05f * t, 0.1f * t, 0.0f, 0.0f),
            TestSupport::RotationAboutZ(-0.1f * t, 0.0f, 1.0f, 0.02f * t) };
        frame.socketTransforms = { TestSupport::RotationAboutZ(0.3f * t, 1.5f, 0.25f * t, 0.5f),
            TestSupport::RotationAboutZ(0.0f, 0.0f, 2.0f, std::sin(t)) };
        frame.geometryAttributeMasks = { 1, n % 2 == 0 ? 2u : 0u };
        frame.geometryAttributeValues = { std::bit_cast<uint32_t>(0.1f * t), std::bit_cast<uint32_t>(0.5f),
            std::bit_cast<uint32_t>(1.0f - 0.05f * t), std::bit_cast<uint32_t>(1.0f) };
        if (n % 2 == 0)
            frame.geometryAttributeValues.push_back(uint32_t(n) * 3);
        const uint32_t repeat = plan[i].repeat;
        const EncodedFrame& meshSource = repeat != OrvaloQRVFile::kNoRepeat ? plan.at(repeat).frame : frame;
        expected.meshes += FrameHasNoMesh(meshSource) ? 0 : 1;
        expected.dynamicMeshes += FrameHasMeshData(meshSource) ? 1 : 0;
        EncodedFrame added = frame; // the plan keeps its meshes for the frames that repeat them
        result = writer->AddFrame(std::move(added), repeat, error);
    }
    for (uint32_t i = 0; i < plan.size() && result == ResultCode::Success; ++i) {
        std::vector<Encoding::MetadataPair> metadata;
        if (i % 3 != 2)
            metadata.push_back({ "frame", std::to_string(plan[i].number) });
        if (i % 4 == 1)
            metadata.push_back({ "note", i % 8 == 1 ? "" : "moved" });
        writer->SetFrameMetadata(i, std::move(metadata));
    }
    if (result == ResultCode::Success)
        result = writer->Finish(path, description, error);
    writer.reset();
    if (result != ResultCode::Success) {
        std::fprintf(stderr, "sample file does not write: %s\n", error.c_str());
        std::abort();
    }
    const std::vector<uint8_t> bytes = ReadWrittenSample(path, idBase);
    ExpectSampleDecodes(scratch.Write(bytes.data(), bytes.size()), expected);
    return bytes;
}

// Dynamic frames and repeats, in six frames:
//   0  #0  the base grid (6 x 4, two parts, the upper without texture coordinates)
//   1  #1  dynamic: meshlet 0 gets new positions
//   2  #2  dynamic: the second and last meshlets get new positions and normals
//   3  #3  repeats frame 1's mesh and dynamic part, with its own transforms
//   4  #5  no mesh, transforms only (a gap before it)
//   5  #6  a 4 x 3 grid of another topology, every attribute in every meshlet
inline std::vector<uint8_t> SampleAnimatedSequenceFile()
{
    constexpr uint32_t w = 6;
    constexpr uint32_t h = 4;
    const std::shared_ptr<const OrvaloMesh> base = EncodeAnimatedBase(w, h);
    if (base->meshletCount < 3) {
        std::fprintf(stderr, "animated sample base has %u meshlets, 3 needed\n", base->meshletCount);
        std::abort();
    }
    std::vector<PlannedFrame> plan;
    plan.push_back(PlanFrame(0, base));
    plan.push_back({ 1, OrvaloQRVFile::kNoRepeat, AnimatedDynamicFrame(base, w, h, 0.5f, { 0 }, false) });
    plan.push_back(
        { 2, OrvaloQRVFile::kNoRepeat, AnimatedDynamicFrame(base, w, h, 1.0f, { 1, base->meshletCount - 1 }, true) });
    plan.push_back(PlanFrame(3, nullptr, 1));
    plan.push_back(PlanFrame(5, nullptr));
    plan.push_back(PlanFrame(6, EncodeAnimatedGrid(4, 3, 0.4f)));
    return WriteAnimatedSample(plan, 0xD0);
}

// Transform channels past their first 16-frame key group: eighteen frames, the first
// a 2 x 2 grid and the others without a mesh, so each costs little more than its
// channel blocks.
inline std::vector<uint8_t> SampleChannelSequenceFile()
{
    std::vector<PlannedFrame> plan;
    plan.push_back(PlanFrame(0, EncodeAnimatedGrid(2, 2, 0.0f)));
    for (int32_t n = 1; n < 18; ++n)
        plan.push_back(PlanFrame(n, nullptr));
    return WriteAnimatedSample(plan, 0xE0);
}

} // namespace Orvalo::QRV::Fuzzing
