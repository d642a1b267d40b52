// Parent Xform chains: world matrices, animation test and conversion to float.
#include "importer/scene/WorldTransform.h"

#include <cmath>
#include <limits>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // The smallest double that rounds to float infinity: halfway between the largest float and
    // 2^128. Tested before converting, since converting a double beyond it is undefined.
    constexpr double kFloatOverflow = 0x1.ffffffp127;

    // Infinity and NaN pass through for the caller to detect: 1e39 is finite as a double but
    // returns infinity, which makes ToFloatMatrix fail.
    float ToFloat(double value)
    {
        if (std::isnan(value)) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (std::fabs(value) >= kFloatOverflow) {
            return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        }
        return static_cast<float>(value);
    }

} // namespace

Imath::M44d WorldTransform(std::span<const IXform> chain, const ISampleSelector& selector)
{
    Imath::M44d world;
    for (const IXform& xform : chain) {
        XformSample sample;
        xform.getSchema().get(sample, selector);
        // Imath multiplies row vectors from the left, so each ancestor's matrix goes on the right
        // and applies after those nearer the mesh.
        world = world * sample.getMatrix();
        // Tested after the multiplication: an Xform that does not inherit still contributes its
        // own matrix, and only those above it are dropped.
        if (!sample.getInheritsXforms()) {
            break;
        }
    }
    return world;
}

bool TryWorldTransform(std::span<const IXform> chain, const ISampleSelector& selector, Imath::M44d& out)
{
    out.makeIdentity();
    for (const IXform& xform : chain) {
        // Checked before the sample is read. An invalid schema above an Xform that does not
        // inherit goes unnoticed, because the walk has ended by then.
        const IXformSchema schema = xform.getSchema();
        if (!schema.valid()) {
            return false;
        }
        XformSample sample;
        schema.get(sample, selector);
        out = out * sample.getMatrix();
        if (!sample.getInheritsXforms()) {
            break;
        }
    }
    return true;
}

bool HasAnimatedParentXform(const IObject& object)
{
    // Starts at the parent, so the object's own animation does not count, and ends when getParent
    // gives an invalid object.
    for (IObject parent = object.getParent(); parent.valid(); parent = parent.getParent()) {
        if (IXform::matches(parent.getHeader())) {
            const IXform xform(parent, kWrapExisting);
            if (!xform.getSchema().isConstant()) {
                return true;
            }
        }
    }
    return false;
}

bool ToFloatMatrix(const Imath::M44d& matrix, float out[16])
{
    const double* values = matrix.getValue();
    for (int i = 0; i < 16; ++i) {
        out[i] = ToFloat(values[i]);
        // Tests the converted value, so a double too large for float is caught too. Elements 3, 7,
        // 11 and 15 are tested as well, although they are overwritten below.
        if (!std::isfinite(out[i])) {
            return false;
        }
    }
    out[3] = 0.0f;
    out[7] = 0.0f;
    out[11] = 0.0f;
    out[15] = 1.0f;
    return true;
}

} // namespace AlembicImporter
