// A mesh of many triangles on one edge, from (0, 0, 0) to (1, 0, 0): triangles 0, 2, 4 ... lie in
// the plane z = 0 and triangles 1, 3, 5 ... in the plane y = 0, each with its own third corner.
// Faces of one plane agree and the two planes do not, so smoothing by angle must keep the planes
// apart while comparing very many triangles of one edge.
#pragma once

#include "alembic/support/OgawaTestWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace OrvaloAlembicTest {

inline TestObject TrianglesOnOneEdge(const std::string& name, uint32_t triangles)
{
    std::vector<float> positions { 0, 0, 0, 1, 0, 0 };
    std::vector<int32_t> indices;
    for (uint32_t i = 0; i < triangles; ++i) {
        const float out = 1.0f + 0.001f * static_cast<float>(i);
        if (i % 2 == 0) {
            positions.insert(positions.end(), { 0.5f, out, 0.0f });
        } else {
            positions.insert(positions.end(), { 0.5f, 0.0f, out });
        }
        indices.insert(indices.end(), { 0, 1, static_cast<int32_t>(2 + i) });
    }
    return TestMesh(name, { positions }, std::vector<int32_t>(triangles, 3), indices);
}

} // namespace OrvaloAlembicTest
