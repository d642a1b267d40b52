// Smoothing groups by angle against the walk that made them before: from each unreached
// triangle in order, every triangle of its edges' runs compared with it. Random meshes over few
// vertices (edges of several triangles, degenerate and non-finite faces), fans, and edges that
// hundreds of triangles share (normals spread, clustered, in planes at the threshold's angle,
// slivers whose normals are mostly rounding), at thresholds that include the special ones and
// exact ties with cosines of the mesh.
#include "importer/frames/AngleGroups.h"
#include "importer/frames/ImporterNormals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Imath::V3f;

    struct Mesh {
        std::vector<V3f> positions;
        std::vector<uint32_t> indices;

        std::vector<V3f> Normals() const
        {
            std::vector<V3f> normals;
            for (size_t t = 0; t < indices.size() / 3; ++t) {
                normals.push_back(TriangleNormal(
                    positions[indices[3 * t + 2]], positions[indices[3 * t + 1]], positions[indices[3 * t]]));
            }
            return normals;
        }
    };

    // The former walk: every triangle sharing an edge with the popped one and not yet reached is
    // compared with it, so an edge of k triangles costs up to k squared comparisons.
    std::vector<uint32_t> WalkedGroups(const Mesh& mesh, const std::vector<V3f>& normals, float threshold)
    {
        const size_t triangles = mesh.indices.size() / 3;
        std::vector<std::pair<uint64_t, uint32_t>> edges;
        for (size_t e = 0; e < 3 * triangles; ++e) {
            const uint32_t a = mesh.indices[e];
            const uint32_t b = mesh.indices[e - e % 3 + (e % 3 + 1) % 3];
            edges.push_back({ (uint64_t { std::min(a, b) } << 32) | std::max(a, b), uint32_t(e / 3) });
        }
        std::sort(edges.begin(), edges.end());
        std::vector<std::vector<std::pair<size_t, size_t>>> runsOf(triangles);
        for (size_t begin = 0; begin < edges.size();) {
            size_t end = begin + 1;
            while (end < edges.size() && edges[end].first == edges[begin].first) {
                ++end;
            }
            for (size_t i = begin; i < end; ++i) {
                runsOf[edges[i].second].push_back({ begin, end });
            }
            begin = end;
        }
        std::vector<uint32_t> groups(triangles, 0);
        std::vector<bool> reached(triangles, false);
        uint32_t group = 0;
        for (size_t start = 0; start < triangles; ++start) {
            if (reached[start]) {
                continue;
            }
            reached[start] = true;
            std::vector<uint32_t> stack { uint32_t(start) };
            while (!stack.empty()) {
                const uint32_t u = stack.back();
                stack.pop_back();
                groups[u] = group;
                for (const auto& [begin, end] : runsOf[u]) {
                    for (size_t i = begin; i < end; ++i) {
                        const uint32_t w = edges[i].second;
                        if (!reached[w] && FacesAgree(normals[u], normals[w], threshold)) {
                            reached[w] = true;
                            stack.push_back(w);
                        }
                    }
                }
            }
            ++group;
        }
        return groups;
    }

    // The special thresholds, and exact ties: cosines of pairs of the mesh's normals as the
    // comparison computes them.
    std::vector<float> Thresholds(const std::vector<V3f>& normals, std::mt19937& random)
    {
        std::vector<float> thresholds = { 0.9f, 0.5f, 0.99f, 0.9999999f, std::nextafter(1.0f, 0.0f), 1.0f, 1.5f, 1e-6f,
            5e-7f, 0.0f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() };
        std::uniform_int_distribution<size_t> pick(0, normals.empty() ? 0 : normals.size() - 1);
        for (int k = 0; k < 4 && !normals.empty(); ++k) {
            thresholds.push_back(std::fabs(normals[pick(random)].dot(normals[pick(random)])));
        }
        return thresholds;
    }

    void ExpectSameGroups(const Mesh& mesh, std::mt19937& random, const std::string& what)
    {
        const std::vector<V3f> normals = mesh.Normals();
        for (const float threshold : Thresholds(normals, random)) {
            std::vector<uint32_t> groups;
            GroupFacesByAngle(mesh.indices, normals, threshold, groups);
            EXPECT_EQ(groups, WalkedGroups(mesh, normals, threshold)) << what << ", threshold " << threshold;
        }
    }

    // Triangles over a few vertices on a coarse lattice, so that edges are shared by several
    // triangles, faces repeat or oppose each other exactly and some are degenerate; now and then
    // a vertex repeated in a triangle or a position that is not finite.
    Mesh RandomMesh(std::mt19937& random, uint32_t vertices, uint32_t triangles)
    {
        Mesh mesh;
        std::uniform_int_distribution<int> lattice(-2, 2);
        std::uniform_int_distribution<int> chance(0, 99);
        for (uint32_t v = 0; v < vertices; ++v) {
            V3f position(float(lattice(random)), float(lattice(random)), float(lattice(random)));
            if (chance(random) < 3) {
                position.x = chance(random) < 50 ? std::numeric_limits<float>::quiet_NaN()
                                                 : std::numeric_limits<float>::infinity();
            } else if (chance(random) < 20) {
                position *= 0.37f + 0.01f * float(chance(random));
            }
            mesh.positions.push_back(position);
        }
        std::uniform_int_distribution<uint32_t> vertex(0, vertices - 1);
        for (uint32_t t = 0; t < triangles; ++t) {
            const uint32_t a = vertex(random);
            const uint32_t b = vertex(random);
            const uint32_t c = chance(random) < 5 ? a : vertex(random);
            mesh.indices.insert(mesh.indices.end(), { a, b, c });
        }
        return mesh;
    }

    enum class Spread {
        kUniform, // angles anywhere around the edge
        kClusters, // a few angles, each with a little jitter
        kThresholdPlanes, // two planes whose normals' cosine is about 0.9, with tiny jitter
        kSlivers, // third vertices almost on the edge's line: normals mostly rounding
        kMixed, // all of the above, with degenerate and non-finite faces between them
    };

    // k triangles on the edge from vertex 0 to vertex 1 (in either direction), the third vertex
    // of each at an angle around the edge that `spread` chooses.
    Mesh Book(std::mt19937& random, uint32_t k, Spread spread)
    {
        Mesh mesh;
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::uniform_int_distribution<int> chance(0, 99);
        const V3f from(unit(random), unit(random), unit(random));
        V3f along(unit(random), unit(random), unit(random));
        along.normalize();
        mesh.positions = { from, from + 2.0f * along };
        // Two directions across the edge.
        V3f across = along.cross(V3f(0.3f, -0.8f, 0.5f));
        across.normalize();
        const V3f other = along.cross(across);
        const double coneAngle = std::acos(0.9);
        for (uint32_t i = 0; i < k; ++i) {
            Spread kind = spread;
            if (kind == Spread::kMixed) {
                kind = Spread(chance(random) % 4);
            }
            double angle = 0.0;
            float distance = 0.5f + 0.5f * std::fabs(unit(random));
            float offset = 0.5f + 0.5f * unit(random);
            switch (kind) {
            case Spread::kUniform:
                angle = std::numbers::pi * double(unit(random));
                break;
            case Spread::kClusters:
                angle = 0.7 * double(chance(random) % 5) + 1e-4 * double(unit(random));
                break;
            case Spread::kThresholdPlanes:
                angle = (chance(random) < 50 ? 0.0 : coneAngle) + 1e-7 * double(unit(random));
                break;
            default:
                angle = std::numbers::pi * double(unit(random));
                distance = 1e-6f * (1.0f + std::fabs(unit(random)));
                offset = 20.0f * unit(random);
                break;
            }
            V3f third = from + (2.0f * offset) * along
                + distance * (float(std::cos(angle)) * across + float(std::sin(angle)) * other);
            if (spread == Spread::kMixed && chance(random) < 5) {
                third = chance(random) < 50 ? from : V3f(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
            }
            mesh.positions.push_back(third);
            const uint32_t v = uint32_t(mesh.positions.size() - 1);
            if (chance(random) < 50) {
                mesh.indices.insert(mesh.indices.end(), { 0u, 1u, v });
            } else {
                mesh.indices.insert(mesh.indices.end(), { v, 1u, 0u });
            }
        }
        return mesh;
    }

    TEST(AngleGroups, RandomMeshesGroupAsTheWalkDid)
    {
        std::mt19937 random(36);
        for (int round = 0; round < 120; ++round) {
            const uint32_t vertices = 4 + uint32_t(round % 12);
            const Mesh mesh = RandomMesh(random, vertices, 10 + uint32_t(round) * 3);
            ExpectSameGroups(mesh, random, "random mesh " + std::to_string(round));
        }
    }

    TEST(AngleGroups, FansGroupAsTheWalkDid)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> height(-0.3f, 0.3f);
        for (const uint32_t rim : { 3u, 40u, 400u }) {
            Mesh mesh;
            mesh.positions.push_back(V3f(0.0f, 0.0f, 0.0f));
            for (uint32_t i = 0; i < rim; ++i) {
                const float angle = 2.0f * std::numbers::pi_v<float> * float(i) / float(rim);
                mesh.positions.push_back(V3f(std::cos(angle), std::sin(angle), height(random)));
                mesh.indices.insert(mesh.indices.end(), { 0u, 1 + i, 1 + (i + 1) % rim });
            }
            ExpectSameGroups(mesh, random, "fan of " + std::to_string(rim));
        }
    }

    TEST(AngleGroups, EdgesOfManyTrianglesGroupAsTheWalkDid)
    {
        std::mt19937 random(11);
        for (const Spread spread :
            { Spread::kUniform, Spread::kClusters, Spread::kThresholdPlanes, Spread::kSlivers, Spread::kMixed }) {
            for (const uint32_t k : { 17u, 200u, 800u }) {
                const Mesh mesh = Book(random, k, spread);
                ExpectSameGroups(
                    mesh, random, "edge of " + std::to_string(k) + " triangles, spread " + std::to_string(int(spread)));
            }
        }
    }

} // namespace
} // namespace OrvaloAlembicTest
