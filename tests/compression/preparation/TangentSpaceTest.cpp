// Tangent-space generation: planar and mirrored mappings, curved surfaces,
// degenerate input, the angular threshold and the callback contract.
#include "TangentMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Testing;

namespace {

using Vec = std::array<float, 3>;

float Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void ExpectTangent(const CornerResult& result, Vec tangent, float sign, const char* where)
{
    EXPECT_EQ(result.calls, 1) << where;
    EXPECT_NEAR(result.tangent[0], tangent[0], 1e-6f) << where;
    EXPECT_NEAR(result.tangent[1], tangent[1], 1e-6f) << where;
    EXPECT_NEAR(result.tangent[2], tangent[2], 1e-6f) << where;
    EXPECT_EQ(result.sign, sign) << where;
}

// Every corner got one finite result with a sign of exactly +1 or -1, in face
// order, and faces that are neither triangles nor quads got none.
void ExpectWellFormed(const TangentMesh& mesh)
{
    size_t call = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const bool handled = mesh.faces[f].size() == 3 || mesh.faces[f].size() == 4;
        for (size_t c = 0; c < mesh.faces[f].size(); ++c) {
            const CornerResult& result = mesh.results[f][c];
            ASSERT_EQ(result.calls, handled ? 1 : 0) << "face " << f << " corner " << c;
            if (!handled) {
                continue;
            }
            ASSERT_LT(call, mesh.callOrder.size());
            EXPECT_EQ(mesh.callOrder[call], std::make_pair(int(f), int(c)));
            ++call;
            for (float v : result.tangent) {
                EXPECT_TRUE(std::isfinite(v)) << "face " << f << " corner " << c;
            }
            EXPECT_TRUE(result.sign == 1.0f || result.sign == -1.0f) << "face " << f << " corner " << c;
        }
    }
    EXPECT_EQ(call, mesh.callOrder.size());
}

TEST(TangentSpace, GridGivesTangentAlongUWithPositiveSign)
{
    struct Case {
        const char* name;
        bool quads;
        float uScale;
    };
    for (const Case& c : { Case { "triangles", false, 1.0f }, Case { "quads", true, 1.0f },
             Case { "stretched u", false, 3.0f }, Case { "quads, squeezed u", true, 0.25f } }) {
        TangentMesh mesh = MakeGrid(4, 3, c.quads, c.uScale);
        ASSERT_TRUE(mesh.Generate()) << c.name;
        ExpectWellFormed(mesh);
        for (const auto& face : mesh.results) {
            for (const CornerResult& result : face) {
                ExpectTangent(result, { 1.0f, 0.0f, 0.0f }, 1.0f, c.name);
            }
        }
    }
}

// u runs up to the seam at x = 3 and back down after it: the mirrored half
// has T along -x and sign -1, and the seam vertex (one value on both sides)
// is split between the two windings.
TEST(TangentSpace, MirroredURegionGivesNegativeSign)
{
    TangentMesh mesh = MakeGrid(6, 2);
    for (TangentVertex& vertex : mesh.vertices) {
        if (vertex.position[0] > 3.0f) {
            vertex.uv[0] = 6.0f - vertex.position[0];
        }
    }
    ASSERT_TRUE(mesh.Generate());
    ExpectWellFormed(mesh);
    int seamCorners[2] = { 0, 0 };
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        float centreX = 0.0f;
        for (int c = 0; c < 3; ++c) {
            centreX += mesh.Corner(int(f), c).position[0] / 3.0f;
        }
        const bool mirrored = centreX > 3.0f;
        for (int c = 0; c < 3; ++c) {
            if (mesh.Corner(int(f), c).position[0] == 3.0f) {
                ++seamCorners[mirrored ? 1 : 0];
            }
            ExpectTangent(mesh.results[f][size_t(c)], { mirrored ? -1.0f : 1.0f, 0.0f, 0.0f }, mirrored ? -1.0f : 1.0f,
                mirrored ? "mirrored" : "plain");
        }
    }
    EXPECT_GT(seamCorners[0], 0);
    EXPECT_GT(seamCorners[1], 0);
}

// Latitude-longitude mapped surfaces of revolution around z: a cylinder and a
// sphere whose pole rows hold triangles with two corners at the pole.
TangentMesh MakeRevolution(bool sphere, int segments, int rings)
{
    TangentMesh mesh;
    const float pi = std::numbers::pi_v<float>;
    for (int j = 0; j <= rings; ++j) {
        for (int i = 0; i <= segments; ++i) {
            const float theta = 2.0f * pi * float(i) / float(segments);
            const float v = float(j) / float(rings);
            Vec position;
            Vec normal;
            if (sphere) {
                const float phi = pi * (v - 0.5f);
                normal = { std::cos(phi) * std::cos(theta), std::cos(phi) * std::sin(theta), std::sin(phi) };
                if (j == 0 || j == rings) {
                    normal = { 0.0f, 0.0f, j == 0 ? -1.0f : 1.0f };
                }
                position = normal;
            } else {
                normal = { std::cos(theta), std::sin(theta), 0.0f };
                position = { normal[0], normal[1], 2.0f * v };
            }
            mesh.AddVertex(position, normal, { float(i) / float(segments), v });
        }
    }
    auto at = [&](int i, int j) { return uint32_t(j * (segments + 1) + i); };
    for (int j = 0; j < rings; ++j) {
        for (int i = 0; i < segments; ++i) {
            mesh.faces.push_back({ at(i, j), at(i + 1, j), at(i + 1, j + 1) });
            mesh.faces.push_back({ at(i, j), at(i + 1, j + 1), at(i, j + 1) });
        }
    }
    return mesh;
}

TEST(TangentSpace, CurvedSurfacesGiveUnitOrthogonalContinuousTangents)
{
    for (const bool sphere : { false, true }) {
        const char* name = sphere ? "sphere" : "cylinder";
        TangentMesh mesh = MakeRevolution(sphere, 24, 8);
        ASSERT_TRUE(mesh.Generate()) << name;
        ExpectWellFormed(mesh);
        std::vector<const CornerResult*> byVertex(mesh.vertices.size(), nullptr);
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            for (size_t c = 0; c < 3; ++c) {
                const CornerResult& result = mesh.results[f][c];
                const uint32_t vertex = mesh.faces[f][c];
                const TangentVertex& value = mesh.vertices[vertex];
                EXPECT_NEAR(Dot(result.tangent, result.tangent), 1.0f, 1e-5f) << name;
                EXPECT_NEAR(Dot(result.tangent, value.normal), 0.0f, 1e-5f) << name;
                // Away from the poles T follows the circle of growing u. Two
                // pole vertices lie on degenerate triangles only and keep the
                // fallback frame (+x, sign -1).
                const float theta = 2.0f * std::numbers::pi_v<float> * value.uv[0];
                if (std::fabs(value.normal[2]) < 0.99f) {
                    EXPECT_EQ(result.sign, 1.0f) << name;
                    EXPECT_GT(Dot(result.tangent, { -std::sin(theta), std::cos(theta), 0.0f }), 0.99f) << name;
                }
                // Corners of one vertex share one result bit for bit.
                if (byVertex[vertex] == nullptr) {
                    byVertex[vertex] = &result;
                } else {
                    EXPECT_EQ(byVertex[vertex]->tangent, result.tangent) << name << " vertex " << vertex;
                }
            }
        }
    }
}

// Around a 2 × 2 grid (all +x, +1): a triangle with two corners on one grid
// vertex borrows the grid's results; a triangle with a corner of zero texture
// area on a grid edge joins the grid's groups at the shared corners; isolated
// degenerate, zero-texture-area and collinear triangles stay finite.
TEST(TangentSpace, DegenerateTrianglesGiveFiniteResults)
{
    TangentMesh mesh = MakeGrid(2, 2);
    const size_t gridFaces = mesh.faces.size();
    const Vec up { 0.0f, 0.0f, 1.0f };
    // Two corners at grid vertex 4 (1, 1); same values, so the same vertex.
    const uint32_t twin = mesh.AddVertex({ 1.0f, 1.0f, 0.0f }, up, { 1.0f, 1.0f });
    mesh.faces.push_back({ 0, 4, twin });
    // Below the grid's bottom edge 0 -> 1, wound the other way, its apex at
    // the texture coordinate of vertex 0: zero texture area.
    const uint32_t flat = mesh.AddVertex({ 0.5f, -1.0f, 0.0f }, up, { 0.0f, 0.0f });
    mesh.faces.push_back({ 1, 0, flat });
    // Isolated: one point, zero texture area, collinear positions.
    const uint32_t p0 = mesh.AddVertex({ 9.0f, 9.0f, 0.0f }, up, { 0.0f, 0.0f });
    const uint32_t p1 = mesh.AddVertex({ 9.0f, 9.0f, 0.0f }, up, { 1.0f, 0.0f });
    const uint32_t p2 = mesh.AddVertex({ 9.0f, 9.0f, 0.0f }, up, { 0.0f, 1.0f });
    mesh.faces.push_back({ p0, p1, p2 });
    const uint32_t q0 = mesh.AddVertex({ 20.0f, 0.0f, 0.0f }, up, { 0.5f, 0.5f });
    const uint32_t q1 = mesh.AddVertex({ 21.0f, 0.0f, 0.0f }, up, { 0.5f, 0.5f });
    const uint32_t q2 = mesh.AddVertex({ 20.0f, 1.0f, 0.0f }, up, { 0.5f, 0.5f });
    mesh.faces.push_back({ q0, q1, q2 });
    const uint32_t l0 = mesh.AddVertex({ 30.0f, 0.0f, 0.0f }, up, { 0.0f, 0.0f });
    const uint32_t l1 = mesh.AddVertex({ 31.0f, 0.0f, 0.0f }, up, { 1.0f, 0.0f });
    const uint32_t l2 = mesh.AddVertex({ 32.0f, 0.0f, 0.0f }, up, { 0.0f, 1.0f });
    mesh.faces.push_back({ l0, l1, l2 });

    ASSERT_TRUE(mesh.Generate());
    ExpectWellFormed(mesh);
    for (size_t f = 0; f < gridFaces; ++f) {
        for (const CornerResult& result : mesh.results[f]) {
            ExpectTangent(result, { 1.0f, 0.0f, 0.0f }, 1.0f, "grid");
        }
    }
    const auto& borrowed = mesh.results[gridFaces];
    for (const CornerResult& result : borrowed) {
        ExpectTangent(result, { 1.0f, 0.0f, 0.0f }, 1.0f, "two corners on one vertex");
    }
    const auto& joined = mesh.results[gridFaces + 1];
    ExpectTangent(joined[0], { 1.0f, 0.0f, 0.0f }, 1.0f, "zero texture area, shared corner");
    ExpectTangent(joined[1], { 1.0f, 0.0f, 0.0f }, 1.0f, "zero texture area, shared corner");
    // Corners that no group reaches keep the fallback frame: +x with sign -1.
    ExpectTangent(joined[2], { 1.0f, 0.0f, 0.0f }, -1.0f, "zero texture area, own corner");
    for (const size_t f : { gridFaces + 2, gridFaces + 3 }) {
        for (const CornerResult& result : mesh.results[f]) {
            ExpectTangent(result, { 1.0f, 0.0f, 0.0f }, -1.0f, "isolated degenerate");
        }
    }
    // Collinear corners: no angle, so two corners carry a zero vector, not NaN.
    const auto& line = mesh.results[gridFaces + 4];
    ExpectTangent(line[1], { 1.0f, 0.0f, 0.0f }, 1.0f, "collinear, straight corner");
    ExpectTangent(line[0], { 0.0f, 0.0f, 0.0f }, 1.0f, "collinear, end corner");
}

// A quad whose corners 2 and 3 coincide is cut along 0-2 (a tie in texture
// and in space); its degenerate half's own corner 3 takes corner 2's result.
TEST(TangentSpace, QuadWithOneDegenerateHalf)
{
    TangentMesh mesh;
    const Vec up { 0.0f, 0.0f, 1.0f };
    mesh.AddVertex({ 0.0f, 0.0f, 0.0f }, up, { 0.0f, 0.0f });
    mesh.AddVertex({ 1.0f, 0.0f, 0.0f }, up, { 1.0f, 0.0f });
    mesh.AddVertex({ 1.0f, 1.0f, 0.0f }, up, { 1.0f, 1.0f });
    mesh.AddVertex({ 1.0f, 1.0f, 0.0f }, up, { 0.0f, 1.0f });
    mesh.faces.push_back({ 0, 1, 2, 3 });
    ASSERT_TRUE(mesh.Generate());
    ExpectWellFormed(mesh);
    for (const CornerResult& result : mesh.results[0]) {
        ExpectTangent(result, { 1.0f, 0.0f, 0.0f }, 1.0f, "quad corner");
    }
}

using Vec3d = std::array<double, 3>;

double DotD(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3d NormalizedD(const Vec3d& v)
{
    const double length = std::sqrt(DotD(v, v));
    return { v[0] / length, v[1] / length, v[2] / length };
}

// v less its part along n (n as given, not normalised).
Vec3d InPlaneD(const Vec3d& v, const Vec3d& n)
{
    const double d = DotD(n, v);
    return { v[0] - d * n[0], v[1] - d * n[1], v[2] - d * n[2] };
}

// A fan of five triangles around the origin whose texture angle runs at twice
// the spatial angle: their tangents turn by 30 degrees from one to the next,
// 120 degrees in all. At the centre the derivatives are projected with the
// centre's normal, normalised and, within the threshold, averaged with the
// corner angles (projected the same way) as weights. A tilted, non-unit centre
// normal moves the projected directions out of the fan's plane.
TEST(TangentSpace, AngularThresholdSplitsAFan)
{
    struct Case {
        const char* name;
        Vec centreNormal;
        float threshold;
        bool shared;
    };
    constexpr int kTriangles = 5;
    const double step = std::numbers::pi / 6.0;
    for (const Case& c : { Case { "unit normal", { 0.0f, 0.0f, 1.0f }, 180.0f, true },
             Case { "tilted normal", { 0.5f, 0.0f, 2.0f }, 180.0f, true },
             Case { "tilted normal, 75 degrees", { 0.5f, 0.0f, 2.0f }, 75.0f, false },
             Case { "below 30 degrees", { 0.0f, 0.0f, 1.0f }, 20.0f, false } }) {
        TangentMesh mesh;
        const uint32_t centre = mesh.AddVertex({ 0.0f, 0.0f, 0.0f }, c.centreNormal, { 0.0f, 0.0f });
        for (int k = 0; k <= kTriangles; ++k) {
            const double theta = step * k;
            mesh.AddVertex({ float(std::cos(theta)), float(std::sin(theta)), 0.0f }, { 0.0f, 0.0f, 1.0f },
                { float(0.5 * std::cos(2.0 * theta)), float(0.5 * std::sin(2.0 * theta)) });
        }
        for (int k = 0; k < kTriangles; ++k) {
            mesh.faces.push_back({ centre, uint32_t(k + 1), uint32_t(k + 2) });
        }
        const Vec3d n { c.centreNormal[0], c.centreNormal[1], c.centreNormal[2] };
        std::vector<Vec3d> own;
        std::vector<double> angles;
        for (int k = 0; k < kTriangles; ++k) {
            const TangentVertex& a = mesh.vertices[size_t(k) + 1];
            const TangentVertex& b = mesh.vertices[size_t(k) + 2];
            const Vec3d pa { a.position[0], a.position[1], a.position[2] };
            const Vec3d pb { b.position[0], b.position[1], b.position[2] };
            // dP/du times the texture area: t2 e1 - t1 e2 with the centre at the origin.
            const Vec3d tangent { b.uv[1] * pa[0] - a.uv[1] * pb[0], b.uv[1] * pa[1] - a.uv[1] * pb[1], 0.0 };
            own.push_back(NormalizedD(InPlaneD(tangent, n)));
            angles.push_back(std::acos(DotD(NormalizedD(InPlaneD(pb, n)), NormalizedD(InPlaneD(pa, n)))));
        }
        // Corner k averages the triangles whose direction lies within the
        // threshold of its own (no pair sits near the threshold's edge).
        const double thresholdCos = std::cos(double(c.threshold) * std::numbers::pi / 180.0);
        std::vector<Vec3d> expected;
        bool shared = true;
        for (int k = 0; k < kTriangles; ++k) {
            Vec3d sum {};
            for (int j = 0; j < kTriangles; ++j) {
                const double cosine = DotD(own[size_t(k)], own[size_t(j)]);
                ASSERT_GT(std::fabs(cosine - thresholdCos), 1e-3) << c.name;
                shared = shared && cosine > thresholdCos;
                if (cosine > thresholdCos) {
                    for (int i = 0; i < 3; ++i) {
                        sum[size_t(i)] += angles[size_t(j)] * own[size_t(j)][size_t(i)];
                    }
                }
            }
            expected.push_back(NormalizedD(sum));
        }
        EXPECT_EQ(shared, c.shared) << c.name;

        ASSERT_TRUE(mesh.Generate(c.threshold)) << c.name;
        ExpectWellFormed(mesh);
        for (int k = 0; k < kTriangles; ++k) {
            const CornerResult& result = mesh.results[size_t(k)][0];
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(result.tangent[size_t(i)], expected[size_t(k)][size_t(i)], 1e-5)
                    << c.name << ", triangle " << k;
            }
            if (c.shared) {
                EXPECT_EQ(result.tangent, mesh.results[0][0].tangent) << c.name;
            }
            EXPECT_EQ(result.sign, 1.0f) << c.name;
        }
    }
}

// An open fan around the origin over 200 degrees whose texture angle runs at
// twice the spatial angle: the centre's tangents spread over about 180
// degrees, too far for the quick checks at a 90-degree threshold. Up to 256
// triangles the threshold splits the centre member by member, so the fan's two
// ends differ; past that the whole fan shares one angle-weighted average, which
// keeps a fan of any size linear to process.
TEST(TangentSpace, LargeFanSharesOneAverage)
{
    for (const int triangles : { 200, 257, 2000 }) {
        TangentMesh mesh;
        const uint32_t centre = mesh.AddVertex({ 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, { 0.0f, 0.0f });
        const double span = 200.0 * std::numbers::pi / 180.0;
        for (int k = 0; k <= triangles; ++k) {
            const double theta = span * k / triangles;
            mesh.AddVertex({ float(std::cos(theta)), float(std::sin(theta)), 0.0f }, { 0.0f, 0.0f, 1.0f },
                { float(0.5 * std::cos(2.0 * theta)), float(0.5 * std::sin(2.0 * theta)) });
        }
        Vec3d sum {};
        for (int k = 0; k < triangles; ++k) {
            mesh.faces.push_back({ centre, uint32_t(k + 1), uint32_t(k + 2) });
            const TangentVertex& a = mesh.vertices[size_t(k) + 1];
            const TangentVertex& b = mesh.vertices[size_t(k) + 2];
            // dP/du times the texture area, with the centre at the origin.
            const Vec3d own = NormalizedD({ b.uv[1] * a.position[0] - a.uv[1] * b.position[0],
                b.uv[1] * a.position[1] - a.uv[1] * b.position[1], 0.0 });
            for (int i = 0; i < 3; ++i) {
                sum[size_t(i)] += (span / triangles) * own[size_t(i)];
            }
        }
        const Vec3d average = NormalizedD(sum);
        ASSERT_TRUE(mesh.Generate(90.0f)) << triangles;
        ExpectWellFormed(mesh);
        const CornerResult& first = mesh.results.front()[0];
        const CornerResult& last = mesh.results.back()[0];
        if (triangles <= 256) {
            EXPECT_LT(Dot(first.tangent, last.tangent), 0.0f) << triangles;
            continue;
        }
        for (const auto& face : mesh.results) {
            EXPECT_EQ(face[0].tangent, first.tangent) << triangles;
        }
        // Corner angles this small lose precision in float.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(first.tangent[size_t(i)], average[size_t(i)], 2e-3) << triangles;
        }
        EXPECT_EQ(first.sign, 1.0f) << triangles;
    }
}

TEST(TangentSpace, RefusesWhatItCannotProcess)
{
    TangentMesh empty;
    EXPECT_FALSE(empty.Generate());

    TangentMesh pentagons = MakeGrid(1, 1);
    pentagons.faces = { { 0, 1, 3, 2, 0 } };
    EXPECT_FALSE(pentagons.Generate());
    EXPECT_TRUE(pentagons.callOrder.empty());

    EXPECT_FALSE(genTangSpaceDefault(nullptr));
    SMikkTSpaceInterface api {};
    SMikkTSpaceContext context { &api, nullptr };
    EXPECT_FALSE(genTangSpaceDefault(&context));
    context.m_pInterface = nullptr;
    EXPECT_FALSE(genTangSpaceDefault(&context));

    // Faces of other sizes are skipped; the rest is handled.
    TangentMesh mixed = MakeGrid(2, 1);
    mixed.faces.insert(mixed.faces.begin() + 1, { 0, 1, 4, 3, 0 });
    mixed.faces.push_back({ 0, 1 });
    ASSERT_TRUE(mixed.Generate());
    ExpectWellFormed(mixed);
}

} // namespace
