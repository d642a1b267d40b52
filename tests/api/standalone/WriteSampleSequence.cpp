// Writes the small .qrvm file the C host reads: three frames of a 4 x 3 grid (the
// first two share one mesh, the third has none) with positions, texture coordinates
// and the int32 custom attribute "vertexId", one geometry with the int32 geometry
// attribute "layer", two sockets, and sequence and frame metadata.
// Usage: WriteSampleSequence <output path>
#include "support/AttributeRecord.h"
#include "support/QuadGrid.h"

#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeRegistry.h"
#include "file/format/EncodedFrame.h"
#include "file/format/SequenceDescription.h"
#include "file/writing/SequenceFileWriter.h"

#include <bit>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Orvalo::QRV;

// Builds one grid mesh in memory, encodes it once and hands it to the sequence writer along with
// per-frame transforms, attribute values and metadata. The order matters: the vertex arrays feed
// the encoder, the registry supplies the attribute type that the description refers to, and the
// frames hold the encoded mesh through a shared_ptr. A failed encode, registration or write prints
// its error and returns 1; a wrong argument count returns 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    constexpr uint32_t w = 4;
    constexpr uint32_t h = 3;
    std::vector<float> positions;
    std::vector<float> texcoords;
    std::vector<float> vertexIds; // int32 bit patterns
    for (uint32_t y = 0; y <= h; ++y) {
        for (uint32_t x = 0; x <= w; ++x) {
            positions.insert(positions.end(), { float(x), float(y), 0.25f * float((x + y) % 3) });
            texcoords.insert(texcoords.end(), { float(x) / float(w), float(y) / float(h) });
            // Row-major index with w + 1 = 5 vertices per row: x = 2, y = 1 gives 7, and the last
            // of the 20 vertices gets 19. bit_cast keeps the integer's bits, where a plain
            // conversion to float would store a different pattern.
            vertexIds.push_back(std::bit_cast<float>(int32_t(y * (w + 1) + x)));
        }
    }
    const std::vector<Triangle> triangles = Orvalo::TestSupport::GridTriangles(w, h);
    const std::vector<uint32_t> parts(triangles.size(), 0);
    using Orvalo::TestSupport::AttributeRecord;
    // The component counts must match what the loop pushed for each vertex: 3, 2 and 1 words, so
    // 60, 40 and 20 words for 20 vertices.
    const AttributeDesc attributes[3] = { AttributeRecord(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions),
        AttributeRecord(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, texcoords),
        AttributeRecord(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, vertexIds, ORVALO_QRV_DATA_INT32) };
    auto mesh = std::make_shared<OrvaloMesh>();
    EncodeMesh(*mesh, triangles, attributes, parts, CompressionSettings {}, {}, {}, {});
    if (!mesh->error.empty()) {
        std::fprintf(stderr, "the grid does not encode: %s\n", mesh->error.c_str());
        return 1;
    }

    auto registry = std::make_shared<AttributeRegistry>();
    uint32_t type = 0;
    std::string error;
    // Both calls write to the same variable, so "layer" has to be registered last:
    // geometryAttributes below uses the type left by the second call.
    if (registry->RegisterAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, "vertexId", 1, type, error) != ResultCode::Success
        || registry->RegisterAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, "layer", 1, type, error) != ResultCode::Success) {
        std::fprintf(stderr, "the attributes do not register: %s\n", error.c_str());
        return 1;
    }
    SequenceDescription description;
    description.playbackInfo = { 24, 1, 1 };
    description.materialNames = { "paint" };
    description.geometryNames = { "board" };
    description.parts = { { 0, 0 } };
    description.socketNames = { "left", "right" };
    description.geometryAttributes = { { type, 1, nullptr, 1 } };
    description.attributeRegistry = registry;
    description.metadata = { { "scene", "board" } };

    std::vector<EncodedFrame> frames(3);
    // Frame numbers need not be consecutive or equal to the index: 3 and 4 are skipped here.
    const int32_t numbers[] = { 1, 2, 5 };
    for (size_t i = 0; i < frames.size(); ++i) {
        InitEncodedFrame(frames[i]);
        frames[i].frameNumber = numbers[i];
        frames[i].mesh = i < 2 ? mesh : nullptr;
        TransformMatrix m { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
        m[12] = float(numbers[i]);
        frames[i].geometryTransforms = { m };
        // One matrix for each entry of socketNames, just as geometryTransforms has one for the
        // single geometry name.
        frames[i].socketTransforms = { m, m };
        frames[i].geometryAttributeMasks = { 1 };
        frames[i].geometryAttributeValues = { uint32_t(numbers[i] * 10) };
        frames[i].metadata = { { "frame", std::to_string(numbers[i]) } };
    }
    if (OrvaloQRVFile::WriteSequenceFile(argv[1], frames, description, error) != ResultCode::Success) {
        std::fprintf(stderr, "the file does not write: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
