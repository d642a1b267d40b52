// 4 x 4 transform arithmetic for geometries and sockets: products, the identity and
// mirroring tests, and transforming attribute values. Transforms are 16 floats,
// column-major for column vectors: element 4c + r is row r of column c, the translation is
// elements 12 to 14, and the linear part A is the upper-left 3 x 3 block. All arithmetic is
// single precision in one fixed order, so results are the same on every build.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/EncodedFrame.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Compression {

using TransformView = std::span<const float, 16>;

inline constexpr TransformMatrix kIdentityTransform = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

// A x B: column j of the result is A applied to column j of B, summed over k = 0 to 3.
TransformMatrix MultiplyTransforms(TransformView a, TransformView b);

// What a host's transform may not be: an element with all exponent bits set (infinite or
// NaN), or a row 3 (elements 3, 7, 11, 15) other than 0, 0, 0, 1 compared as floats, so -0
// passes. The first fault found, in this order.
enum class TransformFault { None, NonFinite, Projective };
TransformFault FindTransformFault(TransformView m);

// No element differs from the identity's by more than 1e-6; a NaN element differs.
bool IsIdentityTransform(TransformView m);

// No element has all exponent bits set.
bool IsFiniteTransform(TransformView m);

// determinant(A) = (m5 m10 - m6 m9) m0 - (m4 m10 - m8 m6) m1 + (m4 m9 - m8 m5) m2.
float LinearDeterminant(TransformView m);

// determinant(A) < 0. When the single-precision determinant overflows, its sign is taken
// from a double-precision one, which cannot.
bool IsMirroring(TransformView m);

// For n < 3: vectors whose components n to 2 are zero stay so (rows n to 2 of the
// translation and of the first n columns are exactly 0; NaN fails). True for n >= 3.
bool TransformKeepsComponents(TransformView m, uint32_t n);

// Transforms `count` consecutive vertices of one attribute, `stride` floats apart: POSITION
// (any component count, missing components read as 0) as points, VELOCITY as vectors,
// NORMAL by the cofactor of A (negated for a mirroring A) and normalised, TANGENT by A and
// normalised with its fourth value, the handedness, negated under a mirroring A. NORMAL,
// TANGENT and VELOCITY with fewer than 3 components and every other type are left alone; a
// vector whose new length is not above 0 keeps its old x, y, z. A finite normal or tangent
// whose single-precision product or length overflows is mapped in double precision, so its
// direction stays finite under any finite transform.
void TransformAttributeValues(uint32_t type, float* values, uint64_t count, uint32_t stride, TransformView m);

// sequenceTransform x G, or G bit for bit when sequenceTransform is an identity.
TransformMatrix ComposeWithSequenceTransform(TransformView g, const CompressionSettings& settings);

// Every transform of the list composed with ComposeWithSequenceTransform.
void ComposeGeometryTransforms(std::vector<TransformMatrix>& transforms, const CompressionSettings& settings);

} // namespace Orvalo::QRV::Compression
