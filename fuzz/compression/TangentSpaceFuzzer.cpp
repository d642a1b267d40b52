// Tangent-space generation on any small mesh of triangles, quads and other faces, with
// repeated, coincident, collinear and non-finite values. The generator must succeed
// exactly when there is a triangle or quad, hand every corner of those one result in face
// order with a sign of +1 or -1, and, for finite inputs from the value palette, give each
// corner a finite tangent that is unit length or zero.
//
// Input (bytes past the end read as 0):
//   byte 0   face count, 1 + value mod 48
//   byte 1   vertex count, 1 + value mod 24
//   byte 2   bit 0: the palette includes infinities, NaN and extreme values;
//            bits 1-2: angular threshold 180, 90, 20 or 0 degrees
//   then per face one byte for its corner count (value mod 8: 0-4 three, 5-6 four, 7 five)
//   and one vertex byte per corner (modulo the vertex count); then per vertex eight bytes:
//   position x, y, z, normal x, y, z, u, v, each an index into the palette.
#include "../support/FuzzTarget.h"

#include "compression/preparation/TangentSpace.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

// Multiples of 1/4 of modest size: sums, products and differences of them cannot come
// close enough to zero for a square to underflow, so a finite result is owed.
constexpr float kPalette[] = { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 0.25f, 3.0f, -2.0f, 1000.0f, 0.75f };
constexpr float kExtremes[] = { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(), FLT_MAX, FLT_MIN, -FLT_TRUE_MIN, 1e-30f, 1e30f };
constexpr float kThresholds[] = { 180.0f, 90.0f, 20.0f, 0.0f };

struct Mesh {
    std::vector<std::array<float, 8>> vertices;
    std::vector<std::vector<uint32_t>> faces;
    std::vector<std::vector<int>> calls; // per face and corner
    std::vector<std::pair<int, int>> order;
    bool finite = true;
};

Mesh& MeshOf(const SMikkTSpaceContext* context) { return *static_cast<Mesh*>(context->m_pUserData); }

const float* Value(const SMikkTSpaceContext* context, int face, int corner, size_t offset)
{
    const Mesh& mesh = MeshOf(context);
    return &mesh.vertices[mesh.faces[size_t(face)][size_t(corner)]][offset];
}

void SetBasic(const SMikkTSpaceContext* context, const float tangent[], float sign, int face, int corner)
{
    Mesh& mesh = MeshOf(context);
    ORVALO_QRV_FUZZ_CHECK(face >= 0 && size_t(face) < mesh.faces.size());
    ORVALO_QRV_FUZZ_CHECK(corner >= 0 && size_t(corner) < mesh.faces[size_t(face)].size());
    ++mesh.calls[size_t(face)][size_t(corner)];
    mesh.order.emplace_back(face, corner);
    ORVALO_QRV_FUZZ_CHECK(sign == 1.0f || sign == -1.0f);
    if (mesh.finite) {
        const float lengthSquared = tangent[0] * tangent[0] + tangent[1] * tangent[1] + tangent[2] * tangent[2];
        ORVALO_QRV_FUZZ_CHECK(std::isfinite(lengthSquared));
        const bool zero
            = std::fabs(tangent[0]) <= FLT_MIN && std::fabs(tangent[1]) <= FLT_MIN && std::fabs(tangent[2]) <= FLT_MIN;
        ORVALO_QRV_FUZZ_CHECK(zero || std::fabs(lengthSquared - 1.0f) < 1e-4f);
    }
}

std::vector<uint8_t> Encode(const Mesh& mesh, uint8_t flags, const std::vector<std::array<uint8_t, 8>>& values)
{
    std::vector<uint8_t> bytes { uint8_t(mesh.faces.size() - 1), uint8_t(values.size() - 1), flags };
    for (const auto& face : mesh.faces) {
        bytes.push_back(face.size() == 4 ? 5 : 0);
        for (uint32_t vertex : face) {
            bytes.push_back(uint8_t(vertex));
        }
    }
    for (const auto& vertex : values) {
        bytes.insert(bytes.end(), vertex.begin(), vertex.end());
    }
    return bytes;
}

// A 3 × 2 grid in the z = 0 plane with palette coordinates 0, 1, 2, 3 (indices 0, 2, 6, 8),
// normal +z, u = x (mirrored about x = 2 when asked), v = y; triangles or quads.
FuzzSeed GridSeed(std::string name, bool quads, bool mirrored)
{
    constexpr uint8_t kCoordinate[] = { 0, 2, 6, 8 };
    Mesh mesh;
    std::vector<std::array<uint8_t, 8>> values;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int u = mirrored && x > 2 ? 4 - x : x;
            values.push_back({ kCoordinate[x], kCoordinate[y], 0, 0, 0, 2, kCoordinate[u], kCoordinate[y] });
        }
    }
    auto at = [](int x, int y) { return uint32_t(y * 4 + x); };
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            if (quads) {
                mesh.faces.push_back({ at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1) });
            } else {
                mesh.faces.push_back({ at(x, y), at(x + 1, y), at(x + 1, y + 1) });
                mesh.faces.push_back({ at(x, y), at(x + 1, y + 1), at(x, y + 1) });
            }
        }
    }
    return { std::move(name), Encode(mesh, 0, values) };
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    return {
        GridSeed("grid_triangles", false, false),
        GridSeed("grid_quads", true, false),
        GridSeed("grid_mirrored", false, true),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t position = 0;
    auto next = [&]() -> uint8_t { return position < size ? data[position++] : uint8_t(0); };
    Mesh mesh;
    const size_t faceCount = 1 + next() % 48;
    const size_t vertexCount = 1 + next() % 24;
    const uint8_t flags = next();
    const bool extremes = (flags & 1) != 0;
    const float threshold = kThresholds[(flags >> 1) & 3];
    bool handled = false;
    for (size_t f = 0; f < faceCount; ++f) {
        const uint8_t kind = next() % 8;
        const size_t corners = kind < 5 ? 3 : (kind < 7 ? 4 : 5);
        handled = handled || corners != 5;
        std::vector<uint32_t> face;
        for (size_t c = 0; c < corners; ++c) {
            face.push_back(uint32_t(next() % vertexCount));
        }
        mesh.faces.push_back(std::move(face));
        mesh.calls.emplace_back(corners, 0);
    }
    for (size_t v = 0; v < vertexCount; ++v) {
        std::array<float, 8> vertex;
        for (float& value : vertex) {
            const size_t pick = next();
            constexpr size_t kPaletteSize = std::size(kPalette);
            if (extremes && pick % 16 >= kPaletteSize) {
                value = kExtremes[pick % std::size(kExtremes)];
                mesh.finite = false;
            } else {
                value = kPalette[pick % kPaletteSize];
            }
        }
        mesh.vertices.push_back(vertex);
    }

    SMikkTSpaceInterface api {};
    api.m_getNumFaces = [](const SMikkTSpaceContext* context) { return int(MeshOf(context).faces.size()); };
    api.m_getNumVerticesOfFace
        = [](const SMikkTSpaceContext* context, int face) { return int(MeshOf(context).faces[size_t(face)].size()); };
    api.m_getPosition = [](const SMikkTSpaceContext* context, float out[], int face, int corner) {
        std::memcpy(out, Value(context, face, corner, 0), 12);
    };
    api.m_getNormal = [](const SMikkTSpaceContext* context, float out[], int face, int corner) {
        std::memcpy(out, Value(context, face, corner, 3), 12);
    };
    api.m_getTexCoord = [](const SMikkTSpaceContext* context, float out[], int face, int corner) {
        std::memcpy(out, Value(context, face, corner, 6), 8);
    };
    api.m_setTSpaceBasic = SetBasic;
    const SMikkTSpaceContext context { &api, &mesh };
    const bool succeeded = genTangSpace(&context, threshold) != 0;
    ORVALO_QRV_FUZZ_CHECK(succeeded == handled);

    size_t call = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const bool triangleOrQuad = mesh.faces[f].size() == 3 || mesh.faces[f].size() == 4;
        for (size_t c = 0; c < mesh.faces[f].size(); ++c) {
            ORVALO_QRV_FUZZ_CHECK(mesh.calls[f][c] == (succeeded && triangleOrQuad ? 1 : 0));
            if (mesh.calls[f][c] == 1) {
                ORVALO_QRV_FUZZ_CHECK(mesh.order[call] == std::make_pair(int(f), int(c)));
                ++call;
            }
        }
    }
    ORVALO_QRV_FUZZ_CHECK(call == mesh.order.size());
    return 0;
}
