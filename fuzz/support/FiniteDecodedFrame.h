// What a file the compressor wrote from finite input must hold once decoded: finite bounds
// (an empty box is finite too) and finite geometry and socket transforms, whatever
// transforms the host gave.
#pragma once

#include "OrvaloQRVSDK.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Orvalo::QRV::Fuzzing {

inline bool FiniteValues(const float* values, size_t count)
{
    return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
}

inline bool HasFiniteBounds(const Decompression::SequenceInfo& info)
{
    return FiniteValues(info.boundsMin, 3) && FiniteValues(info.boundsMax, 3);
}

inline bool HasFiniteBoundsAndTransforms(const Decompression::DecodedFrame& frame)
{
    if (!FiniteValues(frame.boundsMin, 3) || !FiniteValues(frame.boundsMax, 3))
        return false;
    for (const Decompression::DecodedGeometry* g = frame.geometriesBegin; g != frame.geometriesEnd; ++g) {
        if (!FiniteValues(g->transform, 16))
            return false;
    }
    for (auto socket = frame.socketTransformsBegin; socket != frame.socketTransformsEnd; ++socket) {
        if (!FiniteValues(*socket, 16))
            return false;
    }
    return true;
}

} // namespace Orvalo::QRV::Fuzzing
