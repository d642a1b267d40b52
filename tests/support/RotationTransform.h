// The moving transforms of sample sequences: a rotation about z and a translation.
#pragma once

#include <array>
#include <cmath>

namespace Orvalo::TestSupport {

// Column-major, translation in elements 12 to 14.
inline std::array<float, 16> RotationAboutZ(float angle, float x, float y, float z)
{
    std::array<float, 16> m {};
    m[0] = std::cos(angle);
    m[1] = std::sin(angle);
    m[4] = -m[1];
    m[5] = m[0];
    m[10] = 1.0f;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    m[15] = 1.0f;
    return m;
}

} // namespace Orvalo::TestSupport
