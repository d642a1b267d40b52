// An indexed test mesh behind the tangent-space callbacks, recording every
// result the generator hands out, per face corner.
#pragma once

#include "compression/preparation/TangentSpace.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Testing {

// Feeds an indexed mesh to the tangent-space generator and keeps what comes back. Vertices and
// faces are filled first, by hand or by MakeGrid; Generate then sizes the result slots, wires up
// the callbacks and runs the generator, which reads corners and writes results through them.
// Results are stored per face corner, not per vertex, because corners sharing a vertex may get
// different tangents. Changing faces afterwards leaves the results out of step until Generate runs
// again.
struct TangentVertex {
    std::array<float, 3> position;
    std::array<float, 3> normal;
    std::array<float, 2> uv;
};

// A count of 0 marks a corner that was never reported, and 2 or more one reported repeatedly;
// tangent and sign hold the last report.
struct CornerResult {
    std::array<float, 3> tangent {};
    float sign = 0.0f;
    int calls = 0;
};

struct TangentMesh {
    std::vector<TangentVertex> vertices;
    // Faces of 3 or 4 (or, to be skipped, other counts of) vertex indices.
    std::vector<std::vector<uint32_t>> faces;
    // Filled by Generate: results[face][corner].
    std::vector<std::vector<CornerResult>> results;
    // (face, corner) in the order setTSpaceBasic was called.
    std::vector<std::pair<int, int>> callOrder;

    // Equal vertices are not merged: adding the same values twice gives two indices.
    uint32_t AddVertex(std::array<float, 3> position, std::array<float, 3> normal, std::array<float, 2> uv)
    {
        vertices.push_back({ position, normal, uv });
        return uint32_t(vertices.size() - 1);
    }

    // Indices are not range-checked, and the reference goes stale once AddVertex makes the vector
    // grow.
    const TangentVertex& Corner(int face, int corner) const { return vertices[faces[size_t(face)][size_t(corner)]]; }

    // Runs genTangSpace (angular threshold in degrees; 180 = genTangSpaceDefault).
    bool Generate(float threshold = 180.0f)
    {
        // Drops the slots of an earlier run; otherwise calls would go on counting from 1 to 2.
        results.assign(faces.size(), {});
        for (size_t f = 0; f < faces.size(); ++f) {
            results[f].resize(faces[f].size());
        }
        callOrder.clear();
        // Zero-initialised, so callbacks not assigned below stay null.
        SMikkTSpaceInterface api {};
        api.m_getNumFaces = [](const SMikkTSpaceContext* context) { return int(Self(context).faces.size()); };
        // Reports the true corner count, even 2 or 5, leaving it to the generator to skip such
        // faces.
        api.m_getNumVerticesOfFace
            = [](const SMikkTSpaceContext* context, int face) { return int(Self(context).faces[size_t(face)].size()); };
        api.m_getPosition = [](const SMikkTSpaceContext* context, float out[], int face, int corner) {
            const auto& value = Self(context).Corner(face, corner).position;
            out[0] = value[0];
            out[1] = value[1];
            out[2] = value[2];
        };
        api.m_getNormal = [](const SMikkTSpaceContext* context, float out[], int face, int corner) {
            const auto& value = Self(context).Corner(face, corner).normal;
            out[0] = value[0];
            out[1] = value[1];
            out[2] = value[2];
        };
        api.m_getTexCoord = [](const SMikkTSpaceContext* context, float out[], int face, int corner) {
            const auto& value = Self(context).Corner(face, corner).uv;
            out[0] = value[0];
            out[1] = value[1];
        };
        api.m_setTSpaceBasic
            = [](const SMikkTSpaceContext* context, const float tangent[], float sign, int face, int corner) {
                  TangentMesh& mesh = Self(context);
                  CornerResult& result = mesh.results[size_t(face)][size_t(corner)];
                  result.tangent = { tangent[0], tangent[1], tangent[2] };
                  result.sign = sign;
                  ++result.calls;
                  mesh.callOrder.emplace_back(face, corner);
              };
        // The lambdas capture nothing, as plain function pointers require, so the mesh travels as
        // user data. Both structs live only for this call.
        SMikkTSpaceContext context { &api, this };
        // The exact comparison is fine because 180.0f is representable and passed as a literal.
        return threshold == 180.0f ? genTangSpaceDefault(&context) != 0 : genTangSpace(&context, threshold) != 0;
    }

private:
    static TangentMesh& Self(const SMikkTSpaceContext* context)
    {
        // The const context still yields a mutable mesh, which the result callback needs for
        // writing.
        return *static_cast<TangentMesh*>(context->m_pUserData);
    }
};

// A width × height grid of unit squares in the z = 0 plane, normal +z, two
// triangles per square (or one quad), u = x × uScale and v = y.
inline TangentMesh MakeGrid(int width, int height, bool quads = false, float uScale = 1.0f)
{
    TangentMesh mesh;
    for (int y = 0; y <= height; ++y) {
        for (int x = 0; x <= width; ++x) {
            // A uScale of 3 gives u = 0, 3, 6 along a row; the direction of growing u stays +x.
            mesh.AddVertex({ float(x), float(y), 0.0f }, { 0.0f, 0.0f, 1.0f }, { float(x) * uScale, float(y) });
        }
    }
    auto at = [&](int x, int y) { return uint32_t(y * (width + 1) + x); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (quads) {
                // Counter-clockwise seen from +z, like the two triangles below, which split the
                // square along the diagonal from (x, y) to (x + 1, y + 1).
                mesh.faces.push_back({ at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1) });
            } else {
                mesh.faces.push_back({ at(x, y), at(x + 1, y), at(x + 1, y + 1) });
                mesh.faces.push_back({ at(x, y), at(x + 1, y + 1), at(x, y + 1) });
            }
        }
    }
    return mesh;
}

} // namespace Orvalo::QRV::Testing
