// One codec on one mesh: compressed size, encode and decode times (medians of
// several runs), the encoder's heap peak, and the check of the decoded mesh.
#pragma once

#include "BenchMeshes.h"
#include "MatchCheck.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace Orvalo::Bench {

// Precision every codec is asked for.
inline constexpr int kPositionBits = 14;
inline constexpr int kNormalBits = 12;
inline constexpr int kTexcoordBits = 12;

struct CodecRun {
    std::string codec;
    size_t compressedBytes = 0;
    double encodeMs = 0.0; // on one thread
    double encodeMsAllThreads = -1.0; // negative: the codec encodes on one thread only
    size_t encodePeakBytes = 0;
    double decodeMsOneThread = 0.0;
    double decodeMsAllThreads = -1.0; // negative: the codec decodes on one thread only
    MatchResult match;
    std::string error; // the codec failed; the figures are not valid
};

CodecRun RunOurCodec(const BenchMesh& mesh, int runs);
// positionSteps above 0: positions on a given grid of these steps per axis (a sequence
// frame's) instead of kPositionBits over each axis's extent. Draco, which puts all axes on
// one grid of whole bits, gets the fewest bits whose step is no coarser than the finest.
CodecRun RunMeshoptimizer(const BenchMesh& mesh, int runs, const std::array<double, 3>& positionSteps = {});
CodecRun RunDraco(const BenchMesh& mesh, int runs, const std::array<double, 3>& positionSteps = {});

template <class Work> double Milliseconds(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

} // namespace Orvalo::Bench
