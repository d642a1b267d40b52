/*
 * Compares a decoded mesh with its input in two stages: it first finds, for every decoded vertex,
 * the input vertices it could stand for, then pairs each decoded triangle with an unused input
 * triangle built from those candidates. The first stage looks vertices up in a sorted list of grid
 * cells sized from the tolerance, so the tolerance must be worked out beforehand, from bit counts
 * or from given steps. CheckDecodedRun makes that choice and passes on the steps in which position
 * errors are reported. The first mismatch ends the check with an error text.
 */
#include "MatchCheck.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace Orvalo::Bench {
namespace {

    using Triangle = std::array<uint32_t, 3>;

    // Picks the lexicographically smallest of the three rotations, so triangles that differ only
    // in their starting corner compare equal. (5, 2, 9) becomes (2, 9, 5), while the opposite
    // winding (5, 9, 2) becomes (2, 5, 9) and stays different.
    Triangle CanonicalRotation(const Triangle& t)
    {
        Triangle best = t;
        for (int k = 1; k < 3; ++k)
            best = std::min(best, Triangle { t[k], t[(k + 1) % 3], t[(k + 2) % 3] });
        return best;
    }

    struct Extent {
        std::vector<float> min, max;
    };

    // Values are interleaved, so index modulo width selects the component. With no values the
    // result stays inverted, min at FLT_MAX and max at -FLT_MAX, and callers have to allow for
    // that.
    Extent ComputeExtent(const std::vector<float>& values, size_t width)
    {
        Extent extent { std::vector<float>(width, FLT_MAX), std::vector<float>(width, -FLT_MAX) };
        for (size_t i = 0; i < values.size(); ++i) {
            extent.min[i % width] = std::min(extent.min[i % width], values[i]);
            extent.max[i % width] = std::max(extent.max[i % width], values[i]);
        }
        return extent;
    }

    // For a largest extent of 2 and 14 bits this gives 0.5 * 2 / 16383 * 1.01, about 0.0000616. An
    // extent below a few float roundings of the largest magnitude is raised to that amount. The
    // added 1e-30 keeps the result above zero even when all values are 0, because position
    // distances are later divided by it.
    float HalfStepOfLargestExtent(const std::vector<float>& values, size_t width, int bits)
    {
        if (values.empty())
            return 0.0f;
        const Extent extent = ComputeExtent(values, width);
        double largest = 0.0;
        for (size_t k = 0; k < width; ++k) {
            largest = std::max(largest, double(extent.max[k]) - extent.min[k]);
            largest
                = std::max(largest, 4.0 * FLT_EPSILON * std::max(std::fabs(extent.min[k]), std::fabs(extent.max[k])));
        }
        return float(0.5 * largest / (std::exp2(bits) - 1.0) * 1.01 + 1e-30);
    }

    // Three 21-bit cell coordinates fill 63 bits of the key. Each must lie in 0 to kCellLimit, or
    // it would spill into its neighbour's bits; cellOf clamps to that range.
    constexpr uint32_t kCellBits = 21;
    constexpr int64_t kCellLimit = (int64_t(1) << kCellBits) - 1;

    uint64_t CellKey(int64_t x, int64_t y, int64_t z)
    {
        return uint64_t(x) << (2 * kCellBits) | uint64_t(y) << kCellBits | uint64_t(z);
    }

    std::string Describe(const char* what, size_t index, const float* position)
    {
        char text[160];
        std::snprintf(text, sizeof text, "%s %zu at (%g, %g, %g)", what, index, position[0], position[1], position[2]);
        return text;
    }

} // namespace

MatchTolerance ToleranceForBits(const BenchMesh& mesh, int positionBits, int normalBits, int texcoordBits)
{
    MatchTolerance tolerance;
    const float position = HalfStepOfLargestExtent(mesh.positions, 3, positionBits);
    tolerance.position = { position, position, position };
    // Unit normals: a component step over [-1, 1], with room for codecs that
    // quantise the direction on the octahedron instead of per component.
    tolerance.normal = mesh.normals.empty() ? 0.0f : float(4.0 * 2.0 / (std::exp2(normalBits) - 1.0));
    const float texcoord = HalfStepOfLargestExtent(mesh.texcoords, 2, texcoordBits);
    tolerance.texcoord = { texcoord, texcoord };
    return tolerance;
}

MatchTolerance ToleranceForSteps(
    const BenchMesh& mesh, const std::array<double, 3>& positionSteps, int normalBits, int texcoordBits)
{
    // The position bits only size the position tolerance, replaced below.
    MatchTolerance tolerance = ToleranceForBits(mesh, 1, normalBits, texcoordBits);
    // A step of 0.01 gives a tolerance of 0.00505 on that axis, independent of the other axes.
    for (size_t k = 0; k < 3; ++k)
        tolerance.position[k] = float(0.5 * positionSteps[k] * 1.01);
    return tolerance;
}

// Tolerance and reporting unit can differ. Without given steps the tolerance follows the largest
// extent, while errors are counted in each axis's own step. With extents of 10 and 1, a codec that
// shares one grid may therefore report up to about 5 steps on the short axis and still match.
MatchResult CheckDecodedRun(const BenchMesh& input, const BenchMesh& decoded,
    const std::array<double, 3>& positionSteps, int positionBits, int normalBits, int texcoordBits)
{
    if (positionSteps[0] > 0.0)
        return CheckDecodedMesh(
            input, decoded, ToleranceForSteps(input, positionSteps, normalBits, texcoordBits), positionSteps);
    return CheckDecodedMesh(input, decoded, ToleranceForBits(input, positionBits, normalBits, texcoordBits),
        PositionSteps(input, positionBits));
}

std::array<double, 3> PositionSteps(const BenchMesh& mesh, int bits)
{
    const Extent extent = ComputeExtent(mesh.positions, 3);
    std::array<double, 3> steps {};
    // The floor of 1e-30 keeps the step positive for a flat axis or an empty mesh, as
    // CheckDecodedMesh divides by it.
    for (int k = 0; k < 3; ++k)
        steps[k] = std::max(double(extent.max[k]) - extent.min[k], 1e-30) / (std::exp2(bits) - 1.0);
    return steps;
}

int PositionBitsForStep(const BenchMesh& mesh, double step)
{
    const Extent extent = ComputeExtent(mesh.positions, 3);
    double largest = 0.0;
    for (size_t k = 0; k < 3 && !mesh.positions.empty(); ++k)
        largest = std::max(largest, double(extent.max[k]) - extent.min[k]);
    int bits = 1;
    // For an extent of 10 and a step of 0.01, 9 bits give 10 / 511, about 0.0196 and too coarse,
    // and 10 bits give about 0.0098, so the result is 10. A flat or empty mesh gets 1 bit. A very
    // fine step stops at 30, the most Draco accepts, even if the step is then still coarser than
    // asked.
    while (bits < 30 && largest / (std::exp2(bits) - 1.0) > step)
        ++bits;
    return bits;
}

MatchResult CheckDecodedMesh(const BenchMesh& input, const BenchMesh& decoded, const MatchTolerance& tolerance,
    const std::array<double, 3>& positionStep)
{
    MatchResult result;
    const size_t inputVertices = input.VertexCount(), decodedVertices = decoded.VertexCount();
    if (decoded.triangles.size() != input.triangles.size()) {
        result.error = "decoded " + std::to_string(decoded.triangles.size()) + " triangles instead of "
            + std::to_string(input.triangles.size());
        return result;
    }
    // Vertex counts are not compared, since codecs may duplicate or drop vertices. The attribute
    // lengths must fit the decoded vertex count, because the loops below index them by vertex
    // without further checks.
    if (input.normals.empty() != decoded.normals.empty() || input.texcoords.empty() != decoded.texcoords.empty()
        || (!decoded.normals.empty() && decoded.normals.size() != decodedVertices * 3)
        || (!decoded.texcoords.empty() && decoded.texcoords.size() != decodedVertices * 2)) {
        result.error = "decoded attributes differ from the input's";
        return result;
    }

    // Input vertices by cell; a cell is twice the tolerance wide, so every
    // vertex within tolerance of a point lies in the point's cell or a neighbour.
    const Extent extent = ComputeExtent(input.positions, 3);
    std::array<double, 3> cell {};
    // The second term widens the cells of a large mesh so that its extent spans at most kCellLimit
    // - 2 of them. Wider cells only add candidates to test; narrower ones would overflow the key.
    for (int k = 0; k < 3; ++k)
        cell[k] = std::max(
            2.0 * tolerance.position[k], (double(extent.max[k]) - extent.min[k] + 1e-30) / double(kCellLimit - 2));
    auto cellOf = [&](const float* p, int k) {
        // The + 1 places input vertices in cells from 1 upwards, leaving a border for decoded
        // points just below the minimum. Points further out are clamped to an edge cell and
        // rejected by the distance test.
        return std::clamp(int64_t(std::floor((double(p[k]) - extent.min[k]) / cell[k])) + 1, int64_t(0), kCellLimit);
    };
    std::vector<std::pair<uint64_t, uint32_t>> cells(inputVertices);
    for (size_t v = 0; v < inputVertices; ++v) {
        const float* p = &input.positions[v * 3];
        cells[v] = { CellKey(cellOf(p, 0), cellOf(p, 1), cellOf(p, 2)), uint32_t(v) };
    }
    // Sorting brings the vertices of one cell together. Searching for the key with vertex 0 then
    // lands on the first of them.
    std::sort(cells.begin(), cells.end());

    // Candidates of each decoded vertex, nearest first (CSR lists).
    std::vector<uint32_t> candidateStart(decodedVertices + 1, 0), candidates;
    std::vector<std::pair<double, uint32_t>> found;
    for (size_t u = 0; u < decodedVertices; ++u) {
        const float* p = &decoded.positions[u * 3];
        found.clear();
        const int64_t cx = cellOf(p, 0), cy = cellOf(p, 1), cz = cellOf(p, 2);
        for (int64_t x = std::max<int64_t>(cx - 1, 0); x <= std::min(cx + 1, kCellLimit); ++x) {
            for (int64_t y = std::max<int64_t>(cy - 1, 0); y <= std::min(cy + 1, kCellLimit); ++y) {
                for (int64_t z = std::max<int64_t>(cz - 1, 0); z <= std::min(cz + 1, kCellLimit); ++z) {
                    const uint64_t key = CellKey(x, y, z);
                    auto it = std::lower_bound(cells.begin(), cells.end(), std::pair<uint64_t, uint32_t>(key, 0));
                    for (; it != cells.end() && it->first == key; ++it) {
                        const uint32_t v = it->second;
                        // The distance is the largest axis error as a fraction of that axis's
                        // tolerance, so accepted candidates score from 0 to 1 and axes with
                        // different steps weigh alike.
                        double distance = 0.0;
                        bool within = true;
                        for (int k = 0; k < 3 && within; ++k) {
                            const double d = std::fabs(double(p[k]) - input.positions[v * 3 + k]);
                            within = d <= tolerance.position[k];
                            distance = std::max(distance, d / tolerance.position[k]);
                        }
                        for (size_t k = 0; k < 3 && within && !input.normals.empty(); ++k)
                            within
                                = std::fabs(decoded.normals[u * 3 + k] - input.normals[v * 3 + k]) <= tolerance.normal;
                        for (size_t k = 0; k < 2 && within && !input.texcoords.empty(); ++k)
                            within = std::fabs(decoded.texcoords[u * 2 + k] - input.texcoords[v * 2 + k])
                                <= tolerance.texcoord[k];
                        if (within)
                            found.push_back({ distance, v });
                    }
                }
            }
        }
        if (found.empty()) {
            result.error = Describe("decoded vertex", u, p) + " matches no input vertex";
            return result;
        }
        std::sort(found.begin(), found.end());
        for (const auto& [distance, v] : found)
            candidates.push_back(v);
        // The candidates of vertex u lie from candidateStart[u] up to candidateStart[u + 1]. The
        // range is never empty, because a vertex without a candidate has already ended the check,
        // so the first entry can be read freely below.
        candidateStart[u + 1] = uint32_t(candidates.size());
        for (int k = 0; k < 3; ++k) {
            const double error = std::fabs(double(p[k]) - input.positions[size_t(found[0].second) * 3 + k]);
            result.maxPositionSteps = std::max(result.maxPositionSteps, error / positionStep[k]);
        }
    }

    // Every decoded triangle must use up one input triangle.
    std::vector<Triangle> expected(input.triangles.size());
    for (size_t t = 0; t < expected.size(); ++t)
        expected[t] = CanonicalRotation(input.triangles[t]);
    std::sort(expected.begin(), expected.end());
    std::vector<bool> used(expected.size(), false);
    // Marks one unused copy of the triangle and reports whether there was one. A triangle that
    // occurs twice in the input can thus be matched twice but not three times. Failed attempts
    // change nothing, so the caller can try combinations freely. With equal triangle counts,
    // success for every decoded triangle also means no input triangle is left over.
    auto consume = [&](const Triangle& triangle) {
        const Triangle key = CanonicalRotation(triangle);
        for (auto it = std::lower_bound(expected.begin(), expected.end(), key); it != expected.end() && *it == key;
             ++it) {
            if (!used[size_t(it - expected.begin())]) {
                used[size_t(it - expected.begin())] = true;
                return true;
            }
        }
        return false;
    };
    for (size_t t = 0; t < decoded.triangles.size(); ++t) {
        const Triangle& corners = decoded.triangles[t];
        bool matched = false;
        for (int k = 0; k < 3; ++k) {
            // This must come before the candidate lists are read, since a corner out of range
            // would index past candidateStart.
            if (corners[k] >= decodedVertices) {
                result.error = "decoded triangle " + std::to_string(t) + " names vertex " + std::to_string(corners[k])
                    + " of " + std::to_string(decodedVertices);
                return result;
            }
        }
        // Nearest candidates first; other combinations only where vertices
        // closer than the tolerance make the nearest one ambiguous.
        const uint32_t* lists[3];
        uint32_t sizes[3];
        for (int k = 0; k < 3; ++k) {
            lists[k] = &candidates[candidateStart[corners[k]]];
            // At most the eight nearest candidates per corner are tried, which bounds the search
            // at 8 * 8 * 8 = 512 combinations for a triangle.
            sizes[k] = std::min<uint32_t>(candidateStart[corners[k] + 1] - candidateStart[corners[k]], 8);
        }
        for (uint32_t a = 0; a < sizes[0] && !matched; ++a)
            for (uint32_t b = 0; b < sizes[1] && !matched; ++b)
                for (uint32_t c = 0; c < sizes[2] && !matched; ++c)
                    matched = consume({ lists[0][a], lists[1][b], lists[2][c] });
        if (!matched) {
            result.error = "decoded triangle " + std::to_string(t) + " (" + std::to_string(lists[0][0]) + ", "
                + std::to_string(lists[1][0]) + ", " + std::to_string(lists[2][0]) + ") is not an input triangle";
            return result;
        }
    }
    return result;
}

} // namespace Orvalo::Bench
