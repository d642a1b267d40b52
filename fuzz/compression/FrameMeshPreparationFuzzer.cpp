// Mesh preparation of any small frame that validation lets through: any values (both
// zeros, NaN patterns, infinities, coincident and collinear points), any triangles over
// the vertices, several parts, source ids and piece ids, every setting, with the frame's
// own weld or as the anchor of a run. Preparation must succeed and leave a consistent
// frame: indices in range, every attribute holding the new vertex count, attributes in type
// order, no degenerate triangle, no duplicate when they are removed, every triangle one of
// the input's with its corners' values and part, and with the full weld and optimisation
// the parts grouped and the vertices numbered by first use. Now and then the frame also holds
// a fan of more than a thousand triangles around one of its vertices, past the valence at
// which the vertex cache order splits a vertex.
//
// Input (bytes past the end read as 0):
//   byte 0   vertex count, 1 + value mod 40
//   byte 1   triangle count, value mod 48
//   byte 2   bit 0 optimizeMesh, bit 1 removeDuplicateTriangles, bit 2 bakeTangents,
//            bit 3 source ids, bit 4 piece ids, bit 5 the run's remap, bit 7 a fan
//   byte 3   POSITION components, 1 + value mod 4; bits 2-7: which further attributes
//            the frame has (NORMAL, TEXCOORD, TANGENT, COLOR, a custom int32 and a custom
//            float32 attribute), each 1 + (a later byte mod 4) components
//   then per further attribute one component byte, in that order
//   then per triangle three index bytes (modulo the vertex count) and a part byte (mod 3)
//   then per vertex its source id byte (mod 4)
//   then every attribute's values, vertex by vertex, one palette byte per value
//   with a fan, then its centre (mod the vertex count), its part (mod 3) and its size,
//   1,000 + 4 x value triangles: each over the centre and two neighbouring new rim
//   vertices, which copy the values of vertex (rim index mod vertex count) but for POSITION,
//   a distinct point of a circle.
#include "../support/FuzzTarget.h"

#include "compression/preparation/DuplicateTriangles.h"
#include "compression/preparation/FrameMeshPreparation.h"
#include "compression/preparation/FrameVertexWeld.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr uint32_t kPalette[] = { 0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000, 0x40000000, 0x7FC00000,
    0x7FC00001, 0xFFC00000, 0x7F800000, 0xFF800000, 0x7F7FFFFF, 0x00800000, 0x00000001, 0x447A0000, 0x3E800000 };

// The further attributes byte 3 may choose, in type order, and their data types.
constexpr uint32_t kFurtherTypes[] = { ORVALO_QRV_ATTRIBUTE_NORMAL, ORVALO_QRV_ATTRIBUTE_TEXCOORD,
    ORVALO_QRV_ATTRIBUTE_TANGENT, ORVALO_QRV_ATTRIBUTE_COLOR, ORVALO_QRV_ATTRIBUTE_CUSTOM, 10 };

struct Input {
    RawFrame frame;
    CompressionSettings settings;
    std::vector<uint32_t> sourceIds;
    std::vector<uint32_t> pieceIds;
    bool useSourceIds = false;
    bool usePieceIds = false;
    bool useRunRemap = false;
};

// A closed fan of 1,000 + 4 x sizeByte triangles around vertex centreByte mod vertexCount, over
// as many new rim vertices.
void AddFan(Input& input, size_t vertexCount, uint8_t centreByte, uint8_t partByte, uint8_t sizeByte)
{
    const uint32_t centre = uint32_t(centreByte % vertexCount);
    const uint32_t rim = 1000 + 4 * uint32_t(sizeByte);
    for (size_t a = 0; a < input.frame.attributes.size(); ++a) {
        const uint32_t components = input.frame.attributes[a].components;
        std::vector<float>& values = input.frame.attributeData[a];
        for (uint32_t i = 0; i < rim; ++i) {
            const size_t copied = (i % vertexCount) * components;
            for (uint32_t c = 0; c < components; ++c)
                values.push_back(values[copied + c]);
            if (input.frame.attributes[a].type == ORVALO_QRV_ATTRIBUTE_POSITION) {
                const float angle = 6.2831853f * float(i) / float(rim);
                float* point = &values[values.size() - components];
                point[0] = float(i);
                if (components > 1)
                    point[1] = std::cos(angle);
                if (components > 2)
                    point[2] = std::sin(angle);
            }
        }
    }
    for (uint32_t i = 0; i < rim; ++i) {
        input.frame.triangles.push_back({ centre, uint32_t(vertexCount + i), uint32_t(vertexCount + (i + 1) % rim) });
        input.frame.triangleParts.push_back(partByte % 3);
        input.pieceIds.push_back(uint32_t(input.pieceIds.size()));
        input.sourceIds.push_back(i % 4);
    }
}

Input Read(const uint8_t* data, size_t size)
{
    size_t position = 0;
    auto next = [&]() -> uint8_t { return position < size ? data[position++] : uint8_t(0); };
    Input input;
    const size_t vertexCount = 1 + next() % 40;
    const size_t triangleCount = next() % 48;
    const uint8_t flags = next();
    input.settings.optimizeMesh = (flags & 1) != 0;
    input.settings.removeDuplicateTriangles = (flags & 2) != 0;
    input.settings.bakeTangents = (flags & 4) != 0;
    input.useSourceIds = (flags & 8) != 0;
    input.usePieceIds = (flags & 16) != 0;
    input.useRunRemap = (flags & 32) != 0;
    const uint8_t layout = next();

    std::vector<std::pair<uint32_t, uint32_t>> attributes { { ORVALO_QRV_ATTRIBUTE_POSITION, 1 + layout % 4 } };
    for (size_t i = 0; i < std::size(kFurtherTypes); ++i) {
        if ((layout >> (2 + i)) & 1)
            attributes.emplace_back(kFurtherTypes[i], 1 + next() % 4);
    }
    // A custom attribute comes first after POSITION now and then, so that sorting has work.
    if (attributes.size() > 2 && (flags & 64) != 0)
        std::rotate(attributes.begin() + 1, attributes.end() - 1, attributes.end());

    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t a = next() % vertexCount;
        const uint32_t b = next() % vertexCount;
        const uint32_t c = next() % vertexCount;
        input.frame.triangles.push_back({ a, b, c });
        input.frame.triangleParts.push_back(next() % 3);
        input.pieceIds.push_back(uint32_t(t));
    }
    for (size_t v = 0; v < vertexCount; ++v)
        input.sourceIds.push_back(next() % 4);
    for (const auto& [type, components] : attributes) {
        AttributeDesc attribute {};
        attribute.type = type;
        attribute.components = components;
        attribute.dataType = type == ORVALO_QRV_ATTRIBUTE_CUSTOM ? ORVALO_QRV_DATA_INT32 : ORVALO_QRV_DATA_FLOAT32;
        std::vector<float> values(vertexCount * components);
        for (float& value : values)
            value = std::bit_cast<float>(kPalette[next() % std::size(kPalette)]);
        input.frame.attributes.push_back(attribute);
        input.frame.attributeData.push_back(std::move(values));
    }
    if ((flags & 128) != 0)
        AddFan(input, vertexCount, next(), next(), next());
    RepointAttributeData(input.frame);
    return input;
}

// A triangle's part and the bits of its corners' values, attribute by attribute in type
// order, leaving out a TANGENT attribute the input did not have.
std::vector<uint32_t> Record(const RawFrame& frame, size_t t, bool withTangent)
{
    std::vector<size_t> order(frame.attributes.size());
    for (size_t a = 0; a < order.size(); ++a)
        order[a] = a;
    std::stable_sort(order.begin(), order.end(),
        [&](size_t a, size_t b) { return frame.attributes[a].type < frame.attributes[b].type; });
    std::vector<uint32_t> record { frame.triangleParts[t] };
    for (const uint32_t vertex : frame.triangles[t]) {
        for (const size_t a : order) {
            if (frame.attributes[a].type == ORVALO_QRV_ATTRIBUTE_TANGENT && !withTangent)
                continue;
            const uint32_t components = frame.attributes[a].components;
            for (uint32_t c = 0; c < components; ++c)
                record.push_back(std::bit_cast<uint32_t>(frame.attributeData[a][size_t(vertex) * components + c]));
        }
    }
    return record;
}

std::vector<uint8_t> Seed(uint8_t flags, uint8_t layout, std::initializer_list<uint8_t> components)
{
    // A strip of 4 quads over 10 vertices (2 rows of 5), in two parts, with one repeated
    // and one degenerate triangle; values picked so that some vertices are equal.
    std::vector<uint8_t> bytes { 9, 10, flags, layout };
    for (const uint8_t count : components)
        bytes.push_back(count);
    for (uint8_t x = 0; x < 4; ++x) {
        const uint8_t part = x < 2 ? 0 : 1;
        bytes.insert(bytes.end(), { x, uint8_t(x + 1), uint8_t(x + 6), part, x, uint8_t(x + 6), uint8_t(x + 5), part });
    }
    bytes.insert(bytes.end(), { 6, 1, 0, 0, 3, 3, 4, 1 });
    for (uint8_t v = 0; v < 10; ++v)
        bytes.push_back(v % 3);
    for (int value = 0; value < 10 * 24; ++value)
        bytes.push_back(uint8_t((value * 7) % 6));
    return bytes;
}

// The seed's frame with POSITION, NORMAL and TEXCOORD (8 values a vertex) and a fan of 1,040
// triangles around vertex 2, in part 1.
std::vector<uint8_t> FanSeed(uint8_t flags)
{
    std::vector<uint8_t> bytes = Seed(uint8_t(flags | 0x80), 0x0E, { 2, 1 });
    // 4 header and 2 component bytes, 9 triangles, 10 source ids, then the values.
    bytes.resize(4 + 2 + 9 * 4 + 10 + 10 * 8);
    bytes.insert(bytes.end(), { 2, 1, 10 });
    return bytes;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    return {
        { "fan_optimised_with_tangents", FanSeed(0x07) },
        { "optimised_weld_with_tangents", Seed(0x07, 0x0E, { 2, 1 }) },
        { "run_anchor_with_piece_ids", Seed(0x3B, 0x06, { 2 }) },
        { "all_attributes_sorted", Seed(0x5F, 0xFD, { 2, 1, 3, 3, 0, 2 }) },
        { "two_component_positions", Seed(0x07, 0x0D, { 2, 1 }) },
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input = Read(data, size);
    RawFrame& frame = input.frame;
    const bool hadTangent = std::any_of(frame.attributes.begin(), frame.attributes.end(),
        [](const AttributeDesc& attribute) { return attribute.type == ORVALO_QRV_ATTRIBUTE_TANGENT; });
    std::set<std::vector<uint32_t>> inputTriangles;
    for (size_t t = 0; t < frame.triangles.size(); ++t)
        inputTriangles.insert(Record(frame, t, true));

    const std::vector<uint32_t>* sourceIds = input.useSourceIds ? &input.sourceIds : nullptr;
    std::vector<uint32_t>* pieceIds = input.usePieceIds ? &input.pieceIds : nullptr;
    VertexRemap runRemap;
    if (input.useRunRemap)
        runRemap = GenerateVertexRemap(frame, sourceIds);
    std::string error;
    const ResultCode result
        = PrepareFrameMesh(frame, input.settings, input.useRunRemap ? &runRemap : nullptr, sourceIds, pieceIds, error);
    ORVALO_QRV_FUZZ_CHECK(result == ResultCode::Success);
    ORVALO_QRV_FUZZ_CHECK(error.empty());

    const uint64_t vertexCount = VertexCount(frame);
    ORVALO_QRV_FUZZ_CHECK(frame.attributeData.size() == frame.attributes.size());
    for (size_t a = 0; a < frame.attributes.size(); ++a) {
        const AttributeDesc& attribute = frame.attributes[a];
        ORVALO_QRV_FUZZ_CHECK(frame.attributeData[a].size() == vertexCount * attribute.components);
        ORVALO_QRV_FUZZ_CHECK(attribute.dataBegin == frame.attributeData[a].data());
        ORVALO_QRV_FUZZ_CHECK(a == 0 || frame.attributes[a - 1].type <= attribute.type);
    }
    ORVALO_QRV_FUZZ_CHECK(frame.triangleParts.size() == frame.triangles.size());
    if (pieceIds != nullptr)
        ORVALO_QRV_FUZZ_CHECK(pieceIds->size() == (input.useRunRemap ? frame.triangles.size() : 0));
    std::set<std::array<uint32_t, 4>> keys;
    for (size_t t = 0; t < frame.triangles.size(); ++t) {
        const Triangle& triangle = frame.triangles[t];
        for (const uint32_t vertex : triangle)
            ORVALO_QRV_FUZZ_CHECK(vertex < vertexCount);
        ORVALO_QRV_FUZZ_CHECK(triangle[0] != triangle[1] && triangle[0] != triangle[2] && triangle[1] != triangle[2]);
        ORVALO_QRV_FUZZ_CHECK(inputTriangles.count(Record(frame, t, hadTangent)) == 1);
        const TriangleKey key = MakeTriangleKey(frame.triangleParts[t], triangle);
        const bool isNew = keys.insert({ key.part, key.largest, key.middle, key.smallest }).second;
        ORVALO_QRV_FUZZ_CHECK(isNew || !input.settings.removeDuplicateTriangles);
    }
    if (input.settings.optimizeMesh && !input.useRunRemap && !frame.triangles.empty()) {
        ORVALO_QRV_FUZZ_CHECK(std::is_sorted(frame.triangleParts.begin(), frame.triangleParts.end()));
        uint64_t next = 0;
        for (const Triangle& triangle : frame.triangles) {
            for (const uint32_t vertex : triangle) {
                ORVALO_QRV_FUZZ_CHECK(vertex <= next);
                next += vertex == next ? 1 : 0;
            }
        }
        ORVALO_QRV_FUZZ_CHECK(next == vertexCount);
    }
    return 0;
}
