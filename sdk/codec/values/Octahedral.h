// Octahedral mapping between unit vectors and two floats in [-1, 1]
// (Cigolle et al., "A Survey of Efficient Representations for Independent Unit
// Vectors", JCGT 2014): normals travel in two components and are expanded back
// to three when decoded.
#pragma once

#include <array>

namespace Orvalo::QRV {

// (0, 0) for a zero vector and for any vector with an infinite or NaN component.
std::array<float, 2> OctahedralEncode(const std::array<float, 3>& v);

// A unit vector (NaN passes through).
std::array<float, 3> OctahedralDecode(const std::array<float, 2>& e);

} // namespace Orvalo::QRV
