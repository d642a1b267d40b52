// Encoder output pinned by digest: real meshes and random meshes with
// degenerate, duplicate and fin triangles over several parts, on one thread
// and on all. The digests were taken from the encoder as it stood before its
// data structures were reworked for speed; a change of any encoded byte
// (streams, descriptors, kept topology) shows up here.
#include "../EncoderTestSupport.h"
#include "EncodingDigest.h"
#include "support/MeshFiles.h"

#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>

namespace Orvalo::QRV::Testing {
namespace {

    // Only raw mt19937 outputs, which every standard library gives alike.
    class Draw {
    public:
        explicit Draw(uint32_t seed)
            : m_rng(seed)
        {
        }
        // Gives 0 to n - 1, and n must not be zero. The standard distributions are avoided because
        // their results may differ between libraries.
        uint32_t Below(uint32_t n) { return uint32_t(m_rng() % n); }
        // The top 24 bits of a draw fit a float exactly, and dividing by 2^24 puts them in the
        // range from 0 up to but not including 1. A draw of 0x80000000 gives 0.5, halfway between
        // lo and hi.
        float Real(float lo, float hi) { return lo + (hi - lo) * float(m_rng() >> 8) / 16777216.0f; }

    private:
        std::mt19937 m_rng;
    };

    // Builds the mesh and its settings from one seed. All choices come from a single sequence of
    // draws, so an added, removed or reordered draw changes everything after it and breaks the
    // pinned digests.
    TestMesh RandomPinMesh(uint32_t seed, CompressionSettings& settings)
    {
        Draw draw(seed);
        const uint32_t w = 8 + draw.Below(40), h = 8 + draw.Below(30);
        // Up to seven vertices beyond the grid, which no grid triangle uses. They can be reached
        // only by the odd triangles below.
        const uint32_t vertexCount = w * h + draw.Below(8);
        TestMesh mesh;
        for (uint32_t y = 0; y + 1 < h; ++y) {
            for (uint32_t x = 0; x + 1 < w; ++x) {
                const uint32_t a = y * w + x;
                mesh.triangles.push_back({ a, a + 1, a + w + 1 });
                mesh.triangles.push_back({ a, a + w + 1, a + w });
            }
        }
        const uint32_t oddities = draw.Below(40);
        for (uint32_t i = 0; i < oddities; ++i) {
            // All three are drawn whichever case follows, so the number of draws here does not
            // depend on the case.
            const uint32_t a = draw.Below(vertexCount), b = draw.Below(vertexCount), c = draw.Below(vertexCount);
            // A copy and not a reference, because push_back may move the triangles while t is
            // still needed for the second one.
            const Triangle t = mesh.triangles[draw.Below(uint32_t(mesh.triangles.size()))];
            switch (draw.Below(5)) {
            case 0:
                mesh.triangles.push_back({ a, a, b });
                break;
            case 1:
                mesh.triangles.push_back(t); // duplicate
                break;
            case 2:
                mesh.triangles.push_back({ t[1], t[0], c }); // fin: three triangles on one edge
                mesh.triangles.push_back({ t[0], t[1], c });
                break;
            case 3:
                mesh.triangles.push_back({ t[2], t[1], t[0] }); // reversed copy
                break;
            default:
                mesh.triangles.push_back({ a, b, c });
            }
        }
        // Half of the meshes are shuffled, from the back with i + 1 choices at step i. The
        // smallest grid has 98 triangles, so size() - 1 cannot wrap.
        if (draw.Below(2) == 1) {
            for (size_t i = mesh.triangles.size() - 1; i > 0; --i)
                std::swap(mesh.triangles[i], mesh.triangles[draw.Below(uint32_t(i + 1))]);
        }
        const uint32_t parts = 1 + draw.Below(4);
        // About three in four triangles get their part from their place in the list, which makes
        // long runs; the rest get a random part. With 100 triangles and 2 parts, triangle 60 falls
        // into part 60 * 2 / 100 = 1.
        for (size_t t = 0; t < mesh.triangles.size(); ++t)
            mesh.parts.push_back(draw.Below(4) == 0 ? draw.Below(parts) : uint32_t(t * parts / mesh.triangles.size()));

        std::vector<float> positions;
        for (uint32_t v = 0; v < vertexCount; ++v) {
            const bool onGrid = v < w * h;
            // Only the chosen side of the conditional is evaluated, so a grid vertex takes one
            // draw, for its height, and an extra vertex takes three.
            positions.push_back(onGrid ? float(v % w) : draw.Real(0, float(w)));
            positions.push_back(onGrid ? float(v / w) : draw.Real(0, float(h)));
            positions.push_back(draw.Real(-1, 1));
        }
        mesh.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
        std::vector<float> uv;
        for (uint32_t v = 0; v < 2 * vertexCount; ++v)
            uv.push_back(draw.Real(0, 1));
        mesh.AddFloat(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, uv);
        mesh.AddVertexIds(vertexCount);

        settings = CompressionSettings();
        settings.predictFromPreviousVertex = draw.Below(2) == 1;
        // Each limit bounds the next, so that minimum <= target <= maximum holds: the maximum is
        // 16 to 256, the target 8 up to the maximum, and the minimum 1 up to the target.
        settings.maxMeshletSize = 16 + draw.Below(241);
        settings.targetMeshletSize = 8 + draw.Below(settings.maxMeshletSize - 7);
        settings.minMeshletSize = 1 + draw.Below(settings.targetMeshletSize);
        return mesh;
    }

    TestMesh RealPinMesh(const char* file)
    {
        const TestSupport::LoadedMesh loaded
            = TestSupport::LoadMeshFile(std::string(ORVALO_QRV_SHARED_DIR) + "/data/meshes/" + file);
        TestMesh input;
        input.triangles = loaded.triangles;
        input.SetOnePart();
        input.AddFloat(ORVALO_QRV_ATTRIBUTE_POSITION, 3, loaded.positions);
        // Normals and texture coordinates are added only if the file has them, so an absent
        // attribute does not reach the encoder as an empty one.
        if (!loaded.normals.empty())
            input.AddFloat(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, loaded.normals);
        if (!loaded.texcoords.empty())
            input.AddFloat(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, loaded.texcoords);
        return input;
    }

    // Digest of the encoding with kept topology, and of a follower that reuses
    // that topology for values moved by a quarter.
    uint64_t EncodingDigestOf(const TestMesh& input, const CompressionSettings& settings)
    {
        MeshletReuseInfo keep;
        // The second encoding below takes its partition and base records from what this one keeps,
        // so the flag must be set before the call.
        keep.keepTopology = true;
        OrvaloMesh mesh;
        Encode(mesh, input, settings, keep);
        EncodingDigest digest;
        digest.Mesh(mesh);
        EXPECT_EQ(mesh.error, "");
        // EXPECT_EQ does not stop the function, so a failed encoding returns here, before its kept
        // lists are used for a follower.
        if (!mesh.error.empty())
            return digest.Result();
        TestMesh follower = input;
        // Attribute 0 holds the positions, since both mesh builders add them first.
        for (float& value : follower.attributes[0].words)
            value += 0.25f;
        MeshletReuseInfo reuse;
        // These point into the first mesh, which must stay alive and unchanged until the second
        // encoding is done.
        reuse.partition = &mesh.keptTriangleLists;
        reuse.baseRecords = &mesh.keptMeshletRecords;
        OrvaloMesh next;
        Encode(next, follower, settings, reuse);
        EXPECT_EQ(next.error, "");
        // The same digest runs on over the second mesh, so one pinned number covers both
        // encodings.
        digest.Mesh(next);
        return digest.Result();
    }

    struct PinCase {
        const char* name;
        uint64_t digest;
    };

    void ExpectPinned(const PinCase& pin, const TestMesh& input, const CompressionSettings& settings)
    {
        uint64_t single = 0;
        {
            // The limit lasts to the end of this block, so the encoding after it runs on all
            // threads again.
            Platform::ScopedParallelismLimit limit(1);
            single = EncodingDigestOf(input, settings);
        }
        const uint64_t all = EncodingDigestOf(input, settings);
        EXPECT_EQ(single, all) << pin.name;
        // On a mismatch the digest found is printed in hex, in the form the pins are written in.
        EXPECT_EQ(all, pin.digest) << pin.name << ": 0x" << std::hex << all;
    }

    TEST(EncodingPin, RealMeshesOnOneThreadAndAllThreads)
    {
        const PinCase pins[] = {
            { "spider.obj", 0x5da098ca3bef21cbull },
            { "WusonOBJ.obj", 0xdd7a1104d83abc1aull },
            { "cgal-ChineseDragon-10kv.off", 0x9deefebb41fa2a7bull },
        };
        for (const PinCase& pin : pins)
            ExpectPinned(pin, RealPinMesh(pin.name), CompressionSettings());
    }

    // A mesh of several stream parts codes its sets in parts on the thread
    // pool: the same bytes on one thread (one part), two and all threads.
    TEST(EncodingPinThreads, StreamPartsGiveTheBytesOfOnePart)
    {
        const TestMesh input = RealPinMesh("cgal-refined_elephant.off");
        uint64_t digests[3] = {};
        // A limit of 0 stands for all threads, and the one-thread run comes first, as the other
        // two are compared with it.
        const size_t limits[3] = { 1, 2, 0 };
        uint32_t meshlets = 0;
        for (size_t i = 0; i < 3; ++i) {
            Platform::ScopedParallelismLimit limit(limits[i]);
            OrvaloMesh mesh;
            Encode(mesh, input, CompressionSettings(), MeshletReuseInfo());
            EXPECT_EQ(mesh.error, "");
            digests[i] = DigestOf(mesh);
            meshlets = mesh.meshletCount;
        }
        // Makes sure the mesh has enough meshlets for more than two parts. On a smaller mesh the
        // equal digests would say nothing about coding in parts.
        EXPECT_GT(meshlets, 2 * kMeshletsPerStreamPart);
        EXPECT_EQ(digests[1], digests[0]);
        EXPECT_EQ(digests[2], digests[0]);
    }

    TEST(EncodingPin, RandomMeshesOnOneThreadAndAllThreads)
    {
        const uint64_t digests[]
            = { 0xee93604d7e674aa6ull, 0xaaf9383cbea8a5f1ull, 0x18d8f871fc3b5600ull, 0x6467dba56baee2caull,
                  0xcd3fc6d6cc4721ddull, 0x4e308f8801347c8aull, 0x5ce4d1a24b10bebeull, 0x43ef7d8ea77973a9ull,
                  0xd2a7544cad0238b2ull, 0x70d06b23d5cfe687ull, 0x2ca440138ce5bd35ull, 0x590f56b524ee32daull };
        for (uint32_t i = 0; i < std::size(digests); ++i) {
            CompressionSettings settings;
            // The seed is tied to the place in the list, so digest i belongs to seed 1000 + i; new
            // digests go at the end and the order must stay.
            const TestMesh input = RandomPinMesh(1000 + i, settings);
            // The case holds just a pointer to the name's characters, so the string needs a
            // variable that lives through the call.
            const std::string name = "random mesh " + std::to_string(i);
            ExpectPinned({ name.c_str(), digests[i] }, input, settings);
        }
    }

} // namespace
} // namespace Orvalo::QRV::Testing
