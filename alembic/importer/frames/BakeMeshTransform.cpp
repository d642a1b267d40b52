// Baking a world transform into a mesh sample.
#include "importer/frames/BakeMeshTransform.h"

#include <cmath>
#include <utility>

namespace AlembicImporter {

namespace {

    constexpr double kIdentityTolerance = 1e-6;

    bool IsNearIdentity(const double* m)
    {
        for (int i = 0; i < 16; ++i) {
            const double identity = i % 5 == 0 ? 1.0 : 0.0;
            if (!(std::fabs(m[i] - identity) <= kIdentityTolerance)) {
                return false;
            }
        }
        return true;
    }

    // The smallest double that rounds to float infinity; converting one beyond it is undefined,
    // so such values (from a divide by a w near 0, say) become infinities here.
    constexpr double kFloatOverflow = 0x1.ffffffp127;

    float ToFloat(double value)
    {
        if (std::fabs(value) >= kFloatOverflow) {
            return value > 0 ? HUGE_VALF : -HUGE_VALF;
        }
        return static_cast<float>(value);
    }

    Imath::V3f ToFloat(double x, double y, double z) { return Imath::V3f(ToFloat(x), ToFloat(y), ToFloat(z)); }

    // Row r, column c of the linear part.
    double Linear(const double* m, int r, int c) { return m[4 * c + r]; }

    // Swaps the values of corners 1 and 2 of every triangle; `width` values per corner.
    template <class T> void SwapCorners(std::vector<T>& values, size_t triangles, size_t width = 1)
    {
        if (values.size() < triangles * 3 * width) {
            return;
        }
        for (size_t t = 0; t < triangles; ++t) {
            T* second = values.data() + (3 * t + 1) * width;
            std::swap_ranges(second, second + width, second + width);
        }
    }

} // namespace

void BakeMeshTransform(const Imath::M44d& world, MeshSample& sample)
{
    const double* m = world.getValue();
    if (IsNearIdentity(m)) {
        return;
    }
    for (Imath::V3f& p : sample.positions) {
        const double x = p.x;
        const double y = p.y;
        const double z = p.z;
        // No test for w = 0: such a position becomes non-finite and its triangles are dropped.
        const double w = x * m[3] + y * m[7] + z * m[11] + m[15];
        p = ToFloat((x * m[0] + y * m[4] + z * m[8] + m[12]) / w, (x * m[1] + y * m[5] + z * m[9] + m[13]) / w,
            (x * m[2] + y * m[6] + z * m[10] + m[14]) / w);
    }

    double cofactors[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            // The cyclic order of the remaining rows and columns carries the cofactor's sign.
            cofactors[r][c] = Linear(m, r1, c1) * Linear(m, r2, c2) - Linear(m, r1, c2) * Linear(m, r2, c1);
        }
    }
    const double determinant
        = Linear(m, 0, 0) * cofactors[0][0] + Linear(m, 0, 1) * cofactors[0][1] + Linear(m, 0, 2) * cofactors[0][2];
    const bool mirroring = determinant < 0.0;
    const double sign = mirroring ? -1.0 : 1.0;
    for (Imath::V3f& n : sample.normals) {
        double mapped[3];
        for (int r = 0; r < 3; ++r) {
            mapped[r] = (cofactors[r][0] * n.x + cofactors[r][1] * n.y + cofactors[r][2] * n.z) * sign;
        }
        const double length = std::sqrt(mapped[0] * mapped[0] + mapped[1] * mapped[1] + mapped[2] * mapped[2]);
        if (length > 0.0) {
            n = ToFloat(mapped[0] / length, mapped[1] / length, mapped[2] / length);
        }
    }
    for (Imath::V3f& v : sample.velocities) {
        const double x = v.x;
        const double y = v.y;
        const double z = v.z;
        v = ToFloat(x * m[0] + y * m[4] + z * m[8], x * m[1] + y * m[5] + z * m[9], x * m[2] + y * m[6] + z * m[10]);
    }

    if (!mirroring) {
        return;
    }
    const size_t triangles = sample.indices.size() / 3;
    SwapCorners(sample.indices, triangles);
    SwapCorners(sample.normals, triangles);
    SwapCorners(sample.texcoords, triangles);
    SwapCorners(sample.texcoords1, triangles);
    SwapCorners(sample.texcoords2, triangles);
    SwapCorners(sample.colors, triangles);
    for (CustomAttributeArray& array : sample.customAttributes) {
        SwapCorners(array.values, triangles, array.components);
    }
}

} // namespace AlembicImporter
