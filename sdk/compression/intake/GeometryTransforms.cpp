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

    // Divides by the length; a vector whose length is not above 0 (zero, or NaN somewhere)
    // keeps the values it had before the transform.
    void StoreNormalised(float* out, const float transformed[3])
    {
        const float length = std::sqrt(
            transformed[0] * transformed[0] + transformed[1] * transformed[1] + transformed[2] * transformed[2]);
        if (!(length > 0.0f))
            return;
        for (int i = 0; i < 3; ++i)
            out[i] = transformed[i] / length;
    }

} // namespace

TransformFault FindTransformFault(TransformView m)
{
    for (const float element : m) {
        if ((std::bit_cast<uint32_t>(element) & 0x7F800000u) == 0x7F800000u)
            return TransformFault::NonFinite;
    }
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

bool IsMirroring(TransformView m) { return LinearDeterminant(m) < 0.0f; }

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
    const bool vector = type == ORVALO_QRV_ATTRIBUTE_NORMAL || type == ORVALO_QRV_ATTRIBUTE_TANGENT
        || type == ORVALO_QRV_ATTRIBUTE_VELOCITY;
    if (stride == 0 || (type != ORVALO_QRV_ATTRIBUTE_POSITION && !(vector && stride >= 3)))
        return;
    const uint32_t used = std::min<uint32_t>(stride, 3);
    const bool mirroring = IsMirroring(m);
    const std::array<float, 9> cofactors = Cofactors(m);
    const float cofactorSign = mirroring ? -1.0f : 1.0f;

    for (uint64_t vertex = 0; vertex < count; ++vertex) {
        float* v = values + vertex * stride;
        const float x = v[0];
        const float y = used > 1 ? v[1] : 0.0f;
        const float z = used > 2 ? v[2] : 0.0f;
        float out[3];
        if (type == ORVALO_QRV_ATTRIBUTE_NORMAL) {
            for (int row = 0; row < 3; ++row) {
                out[row] = ((cofactors[3 * row] * x + cofactors[3 * row + 1] * y) + cofactors[3 * row + 2] * z)
                    * cofactorSign;
            }
            StoreNormalised(v, out);
            continue;
        }
        for (int row = 0; row < 3; ++row)
            out[row] = (m[row] * x + m[4 + row] * y) + m[8 + row] * z;
        if (type == ORVALO_QRV_ATTRIBUTE_POSITION) {
            for (uint32_t i = 0; i < used; ++i)
                v[i] = out[i] + m[12 + i];
        } else if (type == ORVALO_QRV_ATTRIBUTE_VELOCITY) {
            for (int i = 0; i < 3; ++i)
                v[i] = out[i];
        } else {
            // The handedness flips with the basis, whatever becomes of the direction.
            if (stride > 3 && mirroring)
                v[3] = -v[3];
            StoreNormalised(v, out);
        }
    }
}

void ComposeGeometryTransforms(std::vector<TransformMatrix>& transforms, const CompressionSettings& settings)
{
    const TransformView sequence(settings.sequenceTransform);
    if (IsIdentityTransform(sequence))
        return;
    for (TransformMatrix& transform : transforms)
        transform = MultiplyTransforms(sequence, transform);
}

} // namespace Orvalo::QRV::Compression
