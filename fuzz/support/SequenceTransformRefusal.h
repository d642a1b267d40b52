// What the compressor answers a host's sequence transform with, from the rule as a host
// reads it, for the targets that hand one over.
#pragma once

#include <cmath>

namespace Orvalo::QRV::Fuzzing {

// The refusal's text for a transform with an infinite or NaN element, or whose row 3
// (elements 3, 7, 11 and 15 of the column-major matrix) is not 0, 0, 0, 1; null for one the
// compressor accepts. The first rule broken answers.
inline const char* SequenceTransformRefusal(const float (&transform)[16])
{
    for (const float element : transform) {
        if (!std::isfinite(element))
            return "The sequence transform is not finite.";
    }
    if (transform[3] != 0.0f || transform[7] != 0.0f || transform[11] != 0.0f || transform[15] != 1.0f)
        return "The sequence transform is projective; its last column must be 0, 0, 0, 1.";
    return nullptr;
}

} // namespace Orvalo::QRV::Fuzzing
