// 4 x 4 transform arithmetic for geometries and sockets.
#include "compression/intake/GeometryTransforms.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Orvalo::QRV::Compression {
namespace {

    constexpr double kIdentityTolerance = 1e-6;

    // Element (row, column) of the linear part.
    float Linear(TransformView m, int row, int column) { return m[4 * column + row]; }

    // The cofactor matrix of A, row-major: the direction of the inverse transpose, scaled by
    // determinant(A), so it exists for singular A too.
    std::array<float, 9> Cofactors(TransformView m)
    {
        const auto a = [&](int row, int column) { return Linear(m, row, column); };
        return {
            a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1),
            -(a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)),
            a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0),
            -(a(0, 1) * a(2, 2) - a(0, 2) * a(2, 1)),
            a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0),
            -(a(0, 0) * a(2, 1) - a(0, 1) * a(2, 0)),
            a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1),
            -(a(0, 0) * a(1, 2) - a(0, 2) * a(1, 0)),
            a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0),
        };
    }

    // The same in double precision, where no product of floats and no sum of their squares
    // overflows: a normal's direction by the cofactors times sign, a tangent's by A.
    void WideDirection(TransformView m, bool normal, double sign, float x, float y, float z, double (&out)[3])
    {
        const auto a = [&](int row, int column) { return double(m[4 * column + row]); };
        for (int row = 0; row < 3; ++row) {
            if (!normal) {
                out[row] = (a(row, 0) * x + a(row, 1) * y) + a(row, 2) * z;
                continue;
            }
            const int r1 = (row + 1) % 3;
            const int r2 = (row + 2) % 3;
            // The cofactors of row `row` of A, with the signs the cyclic order carries.
            const double c0 = a(r1, 1) * a(r2, 2) - a(r1, 2) * a(r2, 1);
            const double c1 = a(r1, 2) * a(r2, 0) - a(r1, 0) * a(r2, 2);
            const double c2 = a(r1, 0) * a(r2, 1) - a(r1, 1) * a(r2, 0);
            out[row] = ((c0 * x + c1 * y) + c2 * z) * sign;
        }
    }

    // Divides by the length; a vector whose length is not above 0 (zero, or NaN somewhere)
    // keeps the values it had before the transform.
    template <typename T> void StoreNormalised(float* out, const T (&transformed)[3])
    {
        const T length = std::sqrt(
            transformed[0] * transformed[0] + transformed[1] * transformed[1] + transformed[2] * transformed[2]);
        if (!(length > T(0)))
            return;
        for (int i = 0; i < 3; ++i)
            out[i] = float(transformed[i] / length);
    }

    bool Finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

} // namespace

TransformFault FindTransformFault(TransformView m)
{
    if (!IsFiniteTransform(m))
        return TransformFault::NonFinite;
    if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f)
        return TransformFault::Projective;
    return TransformFault::None;
}

TransformMatrix MultiplyTransforms(TransformView a, TransformView b)
{
    TransformMatrix product {};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * k + row] * b[4 * column + k];
            product[4 * column + row] = sum;
        }
    }
    return product;
}

bool IsFiniteTransform(TransformView m)
{
    return std::all_of(
        m.begin(), m.end(), [](float e) { return (std::bit_cast<uint32_t>(e) & 0x7F800000u) != 0x7F800000u; });
}

bool IsIdentityTransform(TransformView m)
{
    for (int i = 0; i < 16; ++i) {
        if (!(std::fabs(double(m[i]) - double(kIdentityTransform[i])) <= kIdentityTolerance))
            return false;
    }
    return true;
}

float LinearDeterminant(TransformView m)
{
    return (m[5] * m[10] - m[6] * m[9]) * m[0] - (m[4] * m[10] - m[8] * m[6]) * m[1]
        + (m[4] * m[9] - m[8] * m[5]) * m[2];
}

bool IsMirroring(TransformView m)
{
    const float determinant = LinearDeterminant(m);
    if (std::isfinite(determinant))
        return determinant < 0.0f;
    // An overflowed product may carry the wrong sign, or none; products of three floats fit
    // a double.
    const auto d = [&](int i) { return double(m[i]); };
    const double wide = (d(5) * d(10) - d(6) * d(9)) * d(0) - (d(4) * d(10) - d(8) * d(6)) * d(1)
        + (d(4) * d(9) - d(8) * d(5)) * d(2);
    return wide < 0.0;
}

bool TransformKeepsComponents(TransformView m, uint32_t n)
{
    for (uint32_t row = n; row < 3; ++row) {
        if (!(m[12 + row] == 0.0f))
            return false;
        for (uint32_t column = 0; column < n; ++column) {
            if (!(m[row + 4 * column] == 0.0f))
                return false;
        }
    }
    return true;
}

void TransformAttributeValues(uint32_t type, float* values, uint64_t count, uint32_t stride, TransformView m)
{
    const bool normal = type == ORVALO_QRV_ATTRIBUTE_NORMAL;
    const bool tangent = type == ORVALO_QRV_ATTRIBUTE_TANGENT;
    const bool vector = normal || tangent || type == ORVALO_QRV_ATTRIBUTE_VELOCITY;
    if (stride == 0 || (type != ORVALO_QRV_ATTRIBUTE_POSITION && !(vector && stride >= 3)))
        return;
    const uint32_t used = std::min<uint32_t>(stride, 3);
    // Only directions turn with the basis, and only normals go by the cofactors.
    const bool mirroring = (normal || tangent) && IsMirroring(m);
    const std::array<float, 9> cofactors = normal ? Cofactors(m) : std::array<float, 9> {};
    const float cofactorSign = mirroring ? -1.0f : 1.0f;

    for (uint64_t vertex = 0; vertex < count; ++vertex) {
        float* v = values + vertex * stride;
        const float x = v[0];
        const float y = used > 1 ? v[1] : 0.0f;
        const float z = used > 2 ? v[2] : 0.0f;
        float out[3];
        if (normal) {
            for (int row = 0; row < 3; ++row) {
                out[row] = ((cofactors[3 * row] * x + cofactors[3 * row + 1] * y) + cofactors[3 * row + 2] * z)
                    * cofactorSign;
            }
        } else {
            for (int row = 0; row < 3; ++row)
                out[row] = (m[row] * x + m[4 + row] * y) + m[8 + row] * z;
        }
        if (type == ORVALO_QRV_ATTRIBUTE_POSITION) {
            for (uint32_t i = 0; i < used; ++i)
                v[i] = out[i] + m[12 + i];
            continue;
        }
        if (type == ORVALO_QRV_ATTRIBUTE_VELOCITY) {
            for (int i = 0; i < 3; ++i)
                v[i] = out[i];
            continue;
        }
        // The handedness flips with the basis, whatever becomes of the direction.
        if (tangent && stride > 3 && mirroring)
            v[3] = -v[3];
        const float squared = out[0] * out[0] + out[1] * out[1] + out[2] * out[2];
        if (Finite3(x, y, z) && !(Finite3(out[0], out[1], out[2]) && std::isfinite(squared))) {
            double wide[3];
            WideDirection(m, normal, cofactorSign, x, y, z, wide);
            StoreNormalised(v, wide);
        } else {
            StoreNormalised(v, out);
        }
    }
}

TransformMatrix ComposeWithSequenceTransform(TransformView g, const CompressionSettings& settings)
{
    const TransformView sequence(settings.sequenceTransform);
    if (IsIdentityTransform(sequence)) {
        TransformMatrix copy;
        std::copy(g.begin(), g.end(), copy.begin());
        return copy;
    }
    return MultiplyTransforms(sequence, g);
}

void ComposeGeometryTransforms(std::vector<TransformMatrix>& transforms, const CompressionSettings& settings)
{
    for (TransformMatrix& transform : transforms)
        transform = ComposeWithSequenceTransform(transform, settings);
}

} // namespace Orvalo::QRV::Compression
