// The meshes the codec comparison runs on: the real meshes of the shared data
// folder, welded, and a generated mesh of a few million triangles.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvalo::Bench {

// One indexed triangle mesh with its float attributes, vertex after vertex.
struct BenchMesh {
    std::string name;
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals; // 3 per vertex (unit length), or empty
    std::vector<float> texcoords; // 2 per vertex, or empty
    std::vector<std::array<uint32_t, 3>> triangles;

    size_t VertexCount() const { return positions.size() / 3; }
};

// Loads an OFF or OBJ file, merges vertices whose attributes are identical
// (one of the files is a triangle soup), drops triangles that name one vertex
// twice and scales normals to unit length, so every codec sees the same mesh.
// Empty error on success.
BenchMesh LoadBenchMesh(const std::string& path, std::string& error);

// A bumpy torus of rings x segments quads, two triangles each, positions only.
BenchMesh MakeBumpyTorus(uint32_t rings, uint32_t segments);

} // namespace Orvalo::Bench
