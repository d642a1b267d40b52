/*
 * Supplies the codec comparison with indexed triangle meshes, either read from a file or computed.
 * A loaded mesh has its normals scaled first and is then welded with meshoptimizer: one remap
 * table, built from all attributes present, is applied to every attribute and to the indices,
 * which keeps them consistent. Triangles that collapse are removed last, since welding can create
 * them. The generated torus needs none of this, because its indices wrap around and no vertex is
 * stored twice.
 */
#include "BenchMeshes.h"

#include "support/MeshFiles.h"

#include <meshoptimizer.h>

#include <cmath>

namespace Orvalo::Bench {

BenchMesh LoadBenchMesh(const std::string& path, std::string& error)
{
    TestSupport::LoadedMesh loaded = TestSupport::LoadMeshFile(path);
    BenchMesh mesh;
    // Without a slash, find_last_of returns npos, and adding 1 wraps to 0, so the whole path
    // becomes the name.
    mesh.name = path.substr(path.find_last_of('/') + 1);
    error = loaded.error;
    if (!error.empty())
        return mesh;

    // Done before welding, so normals that become equal once scaled can merge. (0, 3, 4) has
    // length 5 and becomes (0, 0.6, 0.8); a zero normal becomes (0, 0, 1) to avoid dividing by
    // zero.
    for (size_t v = 0; v + 2 < loaded.normals.size(); v += 3) {
        const float length = std::sqrt(loaded.normals[v] * loaded.normals[v]
            + loaded.normals[v + 1] * loaded.normals[v + 1] + loaded.normals[v + 2] * loaded.normals[v + 2]);
        for (int k = 0; k < 3; ++k)
            loaded.normals[v + k] = length > 0 ? loaded.normals[v + k] / length : (k == 2 ? 1.0f : 0.0f);
    }

    const size_t vertexCount = loaded.VertexCount();
    // Each stream gives the size and stride in bytes: 12 for three floats, 8 for two. Vertices
    // merge only if they agree in all streams, so a corner with two different normals keeps two
    // vertices.
    std::vector<meshopt_Stream> streams { { loaded.positions.data(), 12, 12 } };
    if (!loaded.normals.empty())
        streams.push_back({ loaded.normals.data(), 12, 12 });
    if (!loaded.texcoords.empty())
        streams.push_back({ loaded.texcoords.data(), 8, 8 });
    std::vector<uint32_t> remap(vertexCount);
    const size_t unique = meshopt_generateVertexRemapMulti(remap.data(), &loaded.triangles[0][0],
        loaded.triangles.size() * 3, vertexCount, streams.data(), streams.size());

    // An absent attribute must stay empty. Without the clear it would come out as unique * width
    // zeros and look like real data.
    auto weld = [&](const std::vector<float>& source, size_t width) {
        std::vector<float> out(unique * width);
        if (!source.empty())
            meshopt_remapVertexBuffer(out.data(), source.data(), vertexCount, width * 4, remap.data());
        else
            out.clear();
        return out;
    };
    mesh.positions = weld(loaded.positions, 3);
    mesh.normals = weld(loaded.normals, 3);
    mesh.texcoords = weld(loaded.texcoords, 2);
    mesh.triangles.resize(loaded.triangles.size());
    meshopt_remapIndexBuffer(&mesh.triangles[0][0], &loaded.triangles[0][0], loaded.triangles.size() * 3, remap.data());
    // Triangles that name a vertex twice cover nothing; some codecs drop them.
    std::erase_if(
        mesh.triangles, [](const std::array<uint32_t, 3>& t) { return t[0] == t[1] || t[1] == t[2] || t[2] == t[0]; });
    return mesh;
}

BenchMesh MakeBumpyTorus(uint32_t rings, uint32_t segments)
{
    BenchMesh mesh;
    mesh.name = "torus (generated)";
    const double pi = 3.14159265358979323846;
    mesh.positions.reserve(size_t(rings) * segments * 3);
    for (uint32_t i = 0; i < rings; ++i) {
        // The angle stops one step short of the full circle, so the last ring does not repeat the
        // first. Whole-number frequencies in the bumps make the surface meet itself without a
        // step.
        const double u = 2 * pi * i / rings;
        for (uint32_t j = 0; j < segments; ++j) {
            const double v = 2 * pi * j / segments;
            // The two bump terms add at most 0.025, so the tube radius stays between 0.325 and
            // 0.375 and the tube never reaches the torus axis.
            const double r = 0.35 + 0.02 * std::sin(13 * u) * std::cos(17 * v) + 0.005 * std::sin(71 * u + 53 * v);
            const double ring = 1.0 + r * std::cos(v);
            mesh.positions.push_back(float(ring * std::cos(u)));
            mesh.positions.push_back(float(ring * std::sin(u)));
            mesh.positions.push_back(float(r * std::sin(v)));
        }
    }
    mesh.triangles.reserve(size_t(rings) * segments * 2);
    for (uint32_t i = 0; i < rings; ++i) {
        for (uint32_t j = 0; j < segments; ++j) {
            // The modulo joins the last segment and ring to the first. With 1,000 segments, i = 0
            // and j = 999 give b = 0, not 1000.
            const uint32_t a = i * segments + j, b = i * segments + (j + 1) % segments;
            const uint32_t c = ((i + 1) % rings) * segments + j, d = ((i + 1) % rings) * segments + (j + 1) % segments;
            mesh.triangles.push_back({ a, c, d });
            mesh.triangles.push_back({ a, d, b });
        }
    }
    return mesh;
}

} // namespace Orvalo::Bench
