// Small readers for the OFF and OBJ meshes the tests and benchmarks load.
// Polygons are fan-triangulated; OBJ corners (v, v/vt, v//vn, v/vt/vn, with
// negative indices counting from the end) become one vertex per distinct
// corner, carrying a normal and texture coordinates when the file has them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace Orvalo::TestSupport {

struct LoadedMesh {
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals; // 3 per vertex, or empty
    std::vector<float> texcoords; // 2 per vertex, or empty
    std::vector<std::array<uint32_t, 3>> triangles;
    std::string error; // empty when the file was read

    size_t VertexCount() const { return positions.size() / 3; }
};

namespace Detail {

    inline bool NextDataLine(std::istream& in, std::string& line)
    {
        while (std::getline(in, line)) {
            const size_t hash = line.find('#');
            if (hash != std::string::npos)
                line.resize(hash);
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                return true;
        }
        return false;
    }

    inline void FanTriangulate(const std::vector<uint32_t>& polygon, std::vector<std::array<uint32_t, 3>>& triangles)
    {
        for (size_t k = 2; k < polygon.size(); ++k)
            triangles.push_back({ polygon[0], polygon[k - 1], polygon[k] });
    }

    // 1-based or negative (relative to the end) OBJ index into count entries; -1 when absent or out of range.
    inline int64_t ResolveObjIndex(const std::string& text, size_t count)
    {
        if (text.empty())
            return -1;
        const long long value = std::stoll(text);
        const long long index = value < 0 ? (long long)count + value : value - 1;
        return index >= 0 && index < (long long)count ? index : -1;
    }

} // namespace Detail

inline LoadedMesh LoadOff(const std::string& path)
{
    LoadedMesh mesh;
    std::ifstream in(path);
    std::string line;
    if (!in || !Detail::NextDataLine(in, line)) {
        mesh.error = "cannot read " + path;
        return mesh;
    }
    std::istringstream header(line);
    std::string magic;
    header >> magic;
    if (magic.rfind("OFF", 0) != 0) {
        mesh.error = "not an OFF file: " + path;
        return mesh;
    }
    size_t vertexCount = 0, faceCount = 0;
    if (!(header >> vertexCount >> faceCount)) {
        if (!Detail::NextDataLine(in, line)) {
            mesh.error = "missing counts in " + path;
            return mesh;
        }
        std::istringstream counts(line);
        counts >> vertexCount >> faceCount;
    }
    mesh.positions.reserve(vertexCount * 3);
    for (size_t v = 0; v < vertexCount; ++v) {
        float x = 0, y = 0, z = 0;
        if (!Detail::NextDataLine(in, line) || !(std::istringstream(line) >> x >> y >> z)) {
            mesh.error = "truncated vertex list in " + path;
            return mesh;
        }
        mesh.positions.insert(mesh.positions.end(), { x, y, z });
    }
    std::vector<uint32_t> polygon;
    for (size_t f = 0; f < faceCount; ++f) {
        if (!Detail::NextDataLine(in, line)) {
            mesh.error = "truncated face list in " + path;
            return mesh;
        }
        std::istringstream face(line);
        size_t corners = 0;
        face >> corners;
        polygon.assign(corners, 0);
        for (uint32_t& index : polygon) {
            if (!(face >> index) || index >= vertexCount) {
                mesh.error = "bad face in " + path;
                return mesh;
            }
        }
        Detail::FanTriangulate(polygon, mesh.triangles);
    }
    return mesh;
}

inline LoadedMesh LoadObj(const std::string& path)
{
    LoadedMesh mesh;
    std::ifstream in(path);
    if (!in) {
        mesh.error = "cannot read " + path;
        return mesh;
    }
    std::vector<float> filePositions, fileNormals, fileTexcoords;
    std::map<std::tuple<int64_t, int64_t, int64_t>, uint32_t> cornerIds;
    std::vector<std::tuple<int64_t, int64_t, int64_t>> corners;
    std::string line;
    std::vector<uint32_t> polygon;
    while (Detail::NextDataLine(in, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "v") {
            float x = 0, y = 0, z = 0;
            fields >> x >> y >> z;
            filePositions.insert(filePositions.end(), { x, y, z });
        } else if (tag == "vn") {
            float x = 0, y = 0, z = 0;
            fields >> x >> y >> z;
            fileNormals.insert(fileNormals.end(), { x, y, z });
        } else if (tag == "vt") {
            float u = 0, v = 0;
            fields >> u >> v;
            fileTexcoords.insert(fileTexcoords.end(), { u, v });
        } else if (tag == "f") {
            polygon.clear();
            std::string corner;
            while (fields >> corner) {
                std::string parts[3];
                size_t part = 0;
                for (char c : corner) {
                    if (c == '/')
                        part = std::min<size_t>(part + 1, 2);
                    else
                        parts[part] += c;
                }
                const auto key = std::make_tuple(Detail::ResolveObjIndex(parts[0], filePositions.size() / 3),
                    Detail::ResolveObjIndex(parts[1], fileTexcoords.size() / 2),
                    Detail::ResolveObjIndex(parts[2], fileNormals.size() / 3));
                if (std::get<0>(key) < 0) {
                    mesh.error = "bad face corner '" + corner + "' in " + path;
                    return mesh;
                }
                auto [found, added] = cornerIds.emplace(key, uint32_t(corners.size()));
                if (added)
                    corners.push_back(key);
                polygon.push_back(found->second);
            }
            Detail::FanTriangulate(polygon, mesh.triangles);
        }
    }
    bool haveNormals = !corners.empty(), haveTexcoords = !corners.empty();
    for (const auto& corner : corners) {
        haveTexcoords = haveTexcoords && std::get<1>(corner) >= 0;
        haveNormals = haveNormals && std::get<2>(corner) >= 0;
    }
    for (const auto& [p, t, n] : corners) {
        mesh.positions.insert(mesh.positions.end(), filePositions.begin() + p * 3, filePositions.begin() + p * 3 + 3);
        if (haveTexcoords)
            mesh.texcoords.insert(
                mesh.texcoords.end(), fileTexcoords.begin() + t * 2, fileTexcoords.begin() + t * 2 + 2);
        if (haveNormals)
            mesh.normals.insert(mesh.normals.end(), fileNormals.begin() + n * 3, fileNormals.begin() + n * 3 + 3);
    }
    return mesh;
}

// By extension: .off or .obj.
inline LoadedMesh LoadMeshFile(const std::string& path)
{
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".off") == 0)
        return LoadOff(path);
    return LoadObj(path);
}

} // namespace Orvalo::TestSupport
