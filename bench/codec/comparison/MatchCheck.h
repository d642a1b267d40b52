// Checks that a decoded mesh is its input: the same triangles (any order, any
// rotation of a triangle, winding kept) over vertices whose every attribute
// lies within the tolerance of the input vertex it stands for. Codecs may
// reorder, duplicate or renumber vertices; the check finds the input vertex
// of each decoded vertex through a grid of tolerance-sized cells.
#pragma once

#include "BenchMeshes.h"

#include <array>
#include <string>

namespace Orvalo::Bench {

struct MatchTolerance {
    std::array<float, 3> position {};
    float normal = 0.0f; // per component
    std::array<float, 2> texcoord {};
};

struct MatchResult {
    std::string error; // empty when the decoded mesh matches
    // Largest |decoded - input| of a position component, in units of that
    // axis's step (positionStep of the check).
    double maxPositionSteps = 0.0;
};

MatchResult CheckDecodedMesh(const BenchMesh& input, const BenchMesh& decoded, const MatchTolerance& tolerance,
    const std::array<double, 3>& positionStep);

// Half a step of a bits-bit grid over the largest extent of each attribute,
// widened a little for single-precision rounding: it holds for codecs that
// quantise per axis and for those that share one grid over all axes.
MatchTolerance ToleranceForBits(const BenchMesh& mesh, int positionBits, int normalBits, int texcoordBits);

// The same with positions on grids of the given steps: half of each, widened a little.
MatchTolerance ToleranceForSteps(
    const BenchMesh& mesh, const std::array<double, 3>& positionSteps, int normalBits, int texcoordBits);

// The check of a codec run: positions on the given steps when the first is above 0, else on
// a positionBits grid; normals and texture coordinates on grids of their bits.
MatchResult CheckDecodedRun(const BenchMesh& input, const BenchMesh& decoded,
    const std::array<double, 3>& positionSteps, int positionBits, int normalBits, int texcoordBits);

// (max - min) / (2^bits - 1) per axis of the mesh's positions.
std::array<double, 3> PositionSteps(const BenchMesh& mesh, int bits);

// The fewest whole bits (at most 30) over the largest extent of the mesh's positions whose
// step is no coarser than `step`.
int PositionBitsForStep(const BenchMesh& mesh, double step);

} // namespace Orvalo::Bench
