// The meshlet decoder on a mesh whose stored parts the input damages. A real grid mesh
// is encoded once; each input is a list of patches to the words a file carries for it
// (topology and component bitstreams, start bits, meshlet descriptors). A patched mesh
// that passes the reader's validation is decoded: the decoder must refuse bad streams
// with FileCorrupted, and every index it writes must name a vertex of the mesh.
//
// Input: byte 0 bit 0 switches to previous-vertex prediction; then 9-byte patches:
// a target byte, a u32 index (taken modulo the list's length) and a u32 value.
#include "../support/FuzzTarget.h"

#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletLayout.h"

#include <bit>
#include <cmath>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr uint32_t kGridSide = 14;
constexpr size_t kPatchBytes = 9;
constexpr uint32_t kPreviousVertexFlag = 1;

uint32_t Load32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A wavy grid with positions and one int32 attribute, so both value paths run.
const OrvaloMesh& EncodedGrid()
{
    static const OrvaloMesh mesh = [] {
        std::vector<float> positions;
        std::vector<float> ids; // int32 values, read as 32-bit words
        for (uint32_t y = 0; y <= kGridSide; ++y) {
            for (uint32_t x = 0; x <= kGridSide; ++x) {
                positions.insert(positions.end(), { float(x), float(y), std::sin(float(x * y) * 0.1f) });
                ids.push_back(std::bit_cast<float>(int32_t(x * 3 + y * 7) - 20));
            }
        }
        std::vector<Triangle> triangles;
        for (uint32_t y = 0; y < kGridSide; ++y) {
            for (uint32_t x = 0; x < kGridSide; ++x) {
                const uint32_t v = y * (kGridSide + 1) + x;
                triangles.push_back({ v, v + 1, v + kGridSide + 1 });
                triangles.push_back({ v + 1, v + kGridSide + 2, v + kGridSide + 1 });
            }
        }
        AttributeDesc position {};
        position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
        position.dataBegin = positions.data();
        position.dataEnd = positions.data() + positions.size();
        position.components = 3;
        position.dataType = ORVALO_QRV_DATA_FLOAT32;
        AttributeDesc id {};
        id.type = ORVALO_QRV_ATTRIBUTE_CUSTOM;
        id.components = 1;
        id.name = "id";
        id.dataType = ORVALO_QRV_DATA_INT32;
        id.dataBegin = ids.data();
        id.dataEnd = ids.data() + ids.size();
        const AttributeDesc attributes[] = { position, id };
        const std::vector<uint32_t> parts(triangles.size(), 0);
        OrvaloMesh encoded;
        EncodeMesh(encoded, triangles, attributes, parts, CompressionSettings(), {}, {}, {});
        if (!encoded.error.empty()) {
            std::fprintf(stderr, "grid encoding failed: %s\n", encoded.error.c_str());
            std::abort();
        }
        return encoded;
    }();
    return mesh;
}

void Patch(std::vector<uint32_t>& words, uint32_t index, uint32_t value)
{
    if (!words.empty())
        words[index % words.size()] = value;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    // The undamaged mesh, and one patch of each kind that leaves a word as it was.
    const OrvaloMesh& mesh = EncodedGrid();
    FuzzSeed patches { "one_patch_per_list", { 0 } };
    const uint32_t values[] = { mesh.topology.bitstream.at(3), mesh.componentStreams.at(0).bitstream.at(5),
        mesh.topologyStartBits.at(1), mesh.componentStartBits.at(1).at(2), mesh.meshletDescriptors.at(4) };
    const uint32_t indices[] = { 3, 5, 1, 2 * uint32_t(mesh.componentStartBits.size()) + 1, 4 };
    const uint8_t targets[] = { 0, 1, 2, 3, 4 };
    for (size_t i = 0; i < 5; ++i) {
        patches.bytes.push_back(targets[i]);
        for (uint32_t word : { indices[i], values[i] })
            for (int shift = 0; shift < 32; shift += 8)
                patches.bytes.push_back(uint8_t(word >> shift));
    }
    return { { "undamaged", { 0 } }, { "previous_vertex", { kPreviousVertexFlag } }, patches };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    OrvaloMesh mesh = EncodedGrid();
    mesh.predictFromPreviousVertex = (data[0] & kPreviousVertexFlag) != 0;
    const uint32_t componentCount = uint32_t(mesh.componentStreams.size());
    for (size_t at = 1; at + kPatchBytes <= size; at += kPatchBytes) {
        const uint32_t index = Load32(data + at + 1);
        const uint32_t value = Load32(data + at + 5);
        // Component lists: the component is the index's remainder, the word the rest.
        switch (data[at] % 5) {
        case 0:
            Patch(mesh.topology.bitstream, index, value);
            break;
        case 1:
            Patch(mesh.componentStreams[index % componentCount].bitstream, index / componentCount, value);
            break;
        case 2:
            Patch(mesh.topologyStartBits, index, value);
            break;
        case 3:
            Patch(mesh.componentStartBits[index % componentCount], index / componentCount, value);
            break;
        default:
            Patch(mesh.meshletDescriptors, index, value);
            break;
        }
    }
    // Without patches the mesh is the encoder's own and must decode.
    const bool undamaged = size < 1 + kPatchBytes;
    const bool valid = ValidateOrvaloMesh(mesh, 256, 256);
    ORVALO_QRV_FUZZ_CHECK(valid || !undamaged);
    if (!valid)
        return 0;

    std::vector<uint32_t> triangles(size_t(mesh.triangleCount) * 3);
    std::vector<std::vector<uint32_t>> values(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount));
    std::vector<ComponentOutput> outputs;
    for (std::vector<uint32_t>& column : values)
        outputs.push_back({ column.data(), 1 });
    std::string message;
    const ResultCode result = DecodeMesh(mesh, nullptr, {}, {}, triangles.data(), outputs, -1, message);
    ORVALO_QRV_FUZZ_CHECK(result == ResultCode::Success || result == ResultCode::FileCorrupted);
    ORVALO_QRV_FUZZ_CHECK((result == ResultCode::Success) == message.empty());
    ORVALO_QRV_FUZZ_CHECK(result == ResultCode::Success || !undamaged);
    if (result == ResultCode::Success)
        for (uint32_t index : triangles)
            ORVALO_QRV_FUZZ_CHECK(index < mesh.vertexCount);
    return 0;
}
