// The edge tests both edge pairings share, so that the whole-mesh neighbours and
// the per-meshlet links link exactly the same triangle pairs.
#pragma once

#include "codec/topology/AdjacencyMesh.h"

#include <cstdint>

namespace Orvalo::QRV {

// Whether t traverses the edge {lo, hi} from lo to hi; for a triangle listing the
// edge twice the first match decides.
inline bool RunsFromLowToHigh(const Triangle& t, uint32_t lo, uint32_t hi)
{
    if (t[0] == lo)
        return t[1] == hi;
    if (t[1] == lo)
        return t[2] == hi;
    return t[0] == hi;
}

// The first corner c of t whose edge to the next corner is {lo, hi}.
inline uint8_t EdgeCorner(const Triangle& t, uint32_t lo, uint32_t hi)
{
    for (uint8_t c = 0; c < 2; ++c) {
        if ((t[c] == lo && t[c + 1] == hi) || (t[c] == hi && t[c + 1] == lo))
            return c;
    }
    return 2;
}

// How many corners of l are vertices of m.
inline uint32_t SharedCornerCount(const Triangle& l, const Triangle& m)
{
    uint32_t shared = 0;
    for (uint32_t v : l)
        shared += (v == m[0] || v == m[1] || v == m[2]) ? 1u : 0u;
    return shared;
}

} // namespace Orvalo::QRV
