// What the truth-based expectations share: the truth files' numbers (with "nan", "inf" and
// "-inf" as strings), and the fan that turns a mesh's faces into triangles, corner by corner.
#pragma once

#include "TruthJson.h"

#include <cstdint>
#include <vector>

namespace OrvaloAlembicTest {

double TruthNumber(const JsonValue& value);
std::vector<double> TruthNumbers(const JsonValue& values);

// Triangle corner t of the fan: its vertex, its face and its face corner.
struct FanCorner {
    uint32_t vertex, face, faceCorner;
};

struct FanTopology {
    std::vector<int64_t> faceCounts;
    std::vector<FanCorner> corners;
    uint64_t vertexCount = 0;
    uint64_t faceCorners = 0;
    bool needsFan = false; // a face of other than three corners
};

// Face f with n corners gives the triangles (first, first + j, first + j + 1) for j from 1 to
// n - 2, where first is its first face corner.
FanTopology FanOf(const std::vector<double>& counts, const std::vector<double>& indices, uint64_t vertexCount);

// Flat values as elements of `width` values each; a trailing partial element is dropped.
std::vector<std::vector<double>> TruthElements(const std::vector<double>& flat, size_t width);

} // namespace OrvaloAlembicTest
