// Meshes crowded on one edge or in one place, as a host or an archive can hand them over:
// an edge that thousands of triangles of both windings share, coincident triangles that do
// not weld, one triangle repeated, a star of triangles around one vertex that share no
// edge, small pieces stacked in one spot, pages that repeat a vertex of their edge, a chain
// of crowded edges. Each compresses and decodes to its own triangles, its meshlets still
// merge, and the bytes do not depend on the threads. At these sizes linking every pair of
// a crowded edge or weighing every pair of overlapping clusters took seconds.
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "ExactRoundTrip.h"
#include "SingleMeshTestSupport.h"
#include "file/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace OrvaloQRVTest;

constexpr uint32_t kTriangles = 6000;

// A mesh of positions and texture coordinates, one material.
struct CrowdBuilder {
    std::vector<float> positions;
    std::vector<float> texcoords;
    std::vector<uint32_t> indices;

    uint32_t Vertex(float x, float y, float z, float u, float v)
    {
        positions.insert(positions.end(), { x, y, z });
        texcoords.insert(texcoords.end(), { u, v });
        return uint32_t(positions.size() / 3 - 1);
    }
    void Triangle(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), { a, b, c }); }

    HostMesh Mesh() const
    {
        HostMesh mesh;
        mesh.indices = indices;
        mesh.materialIds.assign(indices.size() / 3, 0);
        mesh.Add(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
        mesh.Add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, texcoords);
        return mesh;
    }
};

float Turn(uint32_t i, uint32_t count) { return 6.2831853f * float(i) / float(count); }

// Pages on the edge from vertex 0 to 1, every other one wound back; with `repeats`
// every seventh page is (0, 1, 1) instead.
HostMesh Book(bool repeats)
{
    CrowdBuilder b;
    b.Vertex(0, 0, 0, 0, 0);
    b.Vertex(1, 0, 0, 1, 0);
    for (uint32_t i = 0; i < kTriangles; ++i) {
        const uint32_t apex
            = b.Vertex(0.5f, std::cos(Turn(i, kTriangles)), std::sin(Turn(i, kTriangles)), float(i) / kTriangles, 1);
        if (repeats && i % 7 == 3)
            b.Triangle(0, 1, 1);
        else if (i % 2 == 1)
            b.Triangle(1, 0, apex);
        else
            b.Triangle(0, 1, apex);
    }
    return b.Mesh();
}

// The same three positions, each triangle with vertices of its own texture coordinate.
HostMesh Coincident()
{
    CrowdBuilder b;
    for (uint32_t i = 0; i < kTriangles; ++i) {
        const float u = float(i) / kTriangles;
        b.Triangle(b.Vertex(0, 0, 0, u, 0), b.Vertex(1, 0, 0, u, 0.5f), b.Vertex(0, 1, 0, u, 1));
    }
    return b.Mesh();
}

HostMesh Repeated()
{
    CrowdBuilder b;
    b.Vertex(0, 0, 0, 0, 0);
    b.Vertex(1, 0, 0, 1, 0);
    b.Vertex(0, 1, 0, 0, 1);
    for (uint32_t i = 0; i < kTriangles; ++i)
        b.Triangle(0, 1, 2);
    return b.Mesh();
}

// Triangles around vertex 0, each over two rim vertices of its own.
HostMesh Star()
{
    CrowdBuilder b;
    b.Vertex(0, 0, 0, 0.5f, 0.5f);
    for (uint32_t i = 0; i < kTriangles; ++i) {
        const float a = Turn(i, kTriangles);
        const float c = a + 3.0f / kTriangles;
        b.Triangle(0, b.Vertex(std::cos(a), std::sin(a), 0, 0, 0), b.Vertex(std::cos(c), std::sin(c), 0.1f, 1, 1));
    }
    return b.Mesh();
}

// Unit quads of two triangles, each a little off the one before, all in one spot.
HostMesh StackedQuads()
{
    CrowdBuilder b;
    for (uint32_t q = 0; q < kTriangles / 2; ++q) {
        const float d = 0.01f * float(q % 97) / 97.0f;
        const float u = float(q) / (kTriangles / 2);
        const uint32_t v = b.Vertex(d, d, 0, u, 0);
        b.Vertex(1 + d, d, 0, u, 0.3f);
        b.Vertex(1 + d, 1 + d, 0, u, 0.6f);
        b.Vertex(d, 1 + d, 0, u, 0.9f);
        b.Triangle(v, v + 1, v + 2);
        b.Triangle(v, v + 2, v + 3);
    }
    return b.Mesh();
}

// Edges 0-1, 1-2, ... each shared by 40 pages of both windings.
HostMesh BookChain()
{
    CrowdBuilder b;
    const uint32_t links = kTriangles / 40;
    for (uint32_t c = 0; c <= links; ++c)
        b.Vertex(float(c), 0, 0, float(c) / links, 0);
    for (uint32_t c = 0; c < links; ++c) {
        for (uint32_t p = 0; p < 40; ++p) {
            const uint32_t apex = b.Vertex(float(c) + 0.5f, std::cos(Turn(p, 40)), std::sin(Turn(p, 40)), 0, 1);
            if (p % 2 == 1)
                b.Triangle(c + 1, c, apex);
            else
                b.Triangle(c, c + 1, apex);
        }
    }
    return b.Mesh();
}

struct Crowd {
    const char* name;
    std::function<HostMesh()> make;
    // Whether its triangles gather into meshlets: a star's share no edge and lie apart,
    // so each is a meshlet of its own.
    bool gathers;
};

const Crowd kCrowds[] = {
    { "edge of both windings", [] { return Book(false); }, true },
    { "edge of both windings with repeated corners", [] { return Book(true); }, true },
    { "coincident triangles", Coincident, true },
    { "one triangle repeated", Repeated, true },
    { "star", Star, false },
    { "stacked quads", StackedQuads, true },
    { "chain of crowded edges", BookChain, true },
};

// At most the triangles of one meshlet in 16, for a crowd that gathers.
uint32_t MeshletBound(const Crowd& crowd, const HostMesh& mesh)
{
    return uint32_t(crowd.gathers ? mesh.TriangleCount() / 16 : mesh.TriangleCount());
}

uint32_t TrianglesOfThreeVertices(const HostMesh& mesh)
{
    uint32_t count = 0;
    for (size_t t = 0; t < mesh.TriangleCount(); ++t) {
        const uint32_t* c = &mesh.indices[t * 3];
        count += (c[0] != c[1] && c[1] != c[2] && c[2] != c[0]) ? 1 : 0;
    }
    return count;
}

} // namespace

// Unwelded, every meshlet decodes to the triangles its partition lists; with the default
// preparation (duplicates kept) only triangles that repeat a vertex go. Either way a crowd
// whose triangles link or overlap is cut into meshlets of a fair size, not left in pieces.
TEST(CrowdedMeshCompression, CrowdsRoundTripInMeshletsOfAFairSize)
{
    for (const Crowd& crowd : kCrowds) {
        SCOPED_TRACE(crowd.name);
        const HostMesh mesh = crowd.make();
        CompressionSettings settings;
        settings.removeDuplicateTriangles = false;
        settings.optimizeMesh = false;
        const Compressed plain = Compress(mesh, settings);
        ASSERT_EQ(plain.outcome.code, ResultCode::Success) << plain.outcome.message;
        EXPECT_EQ(plain.mesh->triangleCount, mesh.TriangleCount());
        EXPECT_LE(plain.mesh->meshletCount, MeshletBound(crowd, mesh));
        ExpectExactRoundTrip(mesh, *plain.mesh, settings.predictFromPreviousVertex);

        settings.optimizeMesh = true;
        const Compressed prepared = Compress(mesh, settings);
        ASSERT_EQ(prepared.outcome.code, ResultCode::Success) << prepared.outcome.message;
        EXPECT_EQ(prepared.mesh->triangleCount, TrianglesOfThreeVertices(mesh));
        EXPECT_LE(prepared.mesh->meshletCount, MeshletBound(crowd, mesh));
        const DecodedRecord decoded = DecodeRecord(*prepared.mesh, settings.predictFromPreviousVertex);
        EXPECT_EQ(decoded.triangles.size(), size_t(prepared.mesh->triangleCount) * 3);
    }
}

class CrowdedMeshCompressionThreads : public WatchedTest { };

// Through AddFrame with default settings, on one worker and on four: the same bytes, for the
// edge of both windings, the coincident triangles and the chain of crowded edges (past the
// bound on edge links and past the merge's budget).
TEST_F(CrowdedMeshCompressionThreads, SameBytesOnOneAndFourWorkers)
{
    TempDirectory directory;
    for (const Crowd& crowd : { kCrowds[0], kCrowds[2], kCrowds[6] }) {
        SCOPED_TRACE(crowd.name);
        const HostMesh mesh = crowd.make();
        std::vector<uint8_t> reference;
        for (const uint32_t threads : { 1u, 4u }) {
            TestFrame frame;
            frame.indices = mesh.indices;
            frame.materialIds = mesh.materialIds;
            for (const HostMesh::Attribute& attribute : mesh.attributes)
                frame.attributes.push_back(TestAttribute(attribute.type, attribute.components, attribute.floats));
            TestCompressor compressor(threads);
            ASSERT_NE(compressor.impl, nullptr);
            const Outcome added = compressor.Add(frame);
            ASSERT_EQ(added.code, ResultCode::Success) << added.message;
            const Outcome finished = compressor.Finish();
            ASSERT_EQ(finished.code, ResultCode::Success) << finished.message;
            const std::string path = directory.File("crowd.qrvm");
            ASSERT_EQ(compressor.WriteFile(path).code, ResultCode::Success);
            const std::vector<uint8_t> bytes = WithoutFileIdentity(ReadFileBytes(path));
            if (reference.empty())
                reference = bytes;
            else
                EXPECT_TRUE(bytes == reference) << "four workers differ from one";
        }
    }
}
