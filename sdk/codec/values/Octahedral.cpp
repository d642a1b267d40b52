// Octahedral normal encoding and decoding, in single precision.
#include "codec/values/Octahedral.h"

#include <cmath>

namespace Orvalo::QRV {

namespace {

    // Negative zero counts as non-negative.
    float SignNotZero(float t) { return t >= 0.0f ? 1.0f : -1.0f; }

} // namespace

std::array<float, 2> OctahedralEncode(const std::array<float, 3>& v)
{
    const float x = v[0], y = v[1], z = v[2];
    const float d = (std::abs(x) + std::abs(y)) + std::abs(z);
    if (!(d > 0.0f) || std::isinf(d))
        return { 0.0f, 0.0f };
    const float px = x / d, py = y / d;
    if (z < 0.0f) // fold the lower half over the diagonals
        return { (1.0f - std::abs(py)) * SignNotZero(px), (1.0f - std::abs(px)) * SignNotZero(py) };
    return { px, py };
}

std::array<float, 3> OctahedralDecode(const std::array<float, 2>& e)
{
    const float u = e[0], v = e[1];
    const float z = (1.0f - std::abs(u)) - std::abs(v);
    const float negZ = -z;
    const float t = negZ < 0.0f ? 0.0f : negZ; // max(0, -z) that lets NaN through
    const float x = u >= 0.0f ? u - t : u + t;
    const float y = v >= 0.0f ? v - t : v + t;
    const float length = std::sqrt((y * y + x * x) + z * z);
    const float divisor = length < 1e-6f ? 1e-6f : length;
    return { x / divisor, y / divisor, z / divisor };
}

} // namespace Orvalo::QRV
