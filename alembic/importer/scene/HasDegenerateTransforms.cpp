// Degenerate world transforms of meshes.
#include "importer/scene/HasDegenerateTransforms.h"

#include "importer/scene/ObjectWalks.h"
#include "importer/scene/WorldTransform.h"

#include "platform/Parallel.h"

#include <atomic>
#include <cmath>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // Below this the transform squashes a mesh flat: baking it would make its normals and
    // winding meaningless.
    constexpr double kMinDeterminant = 1e-12;

    bool IsDegenerate(const Imath::M44d& matrix)
    {
        const double* values = matrix.getValue();
        for (int i = 0; i < 16; ++i) {
            if (!std::isfinite(values[i])) {
                return true;
            }
        }
        // Written as a negated >= so that a NaN determinant, which finite but huge elements can
        // produce, counts as degenerate. The absolute value lets mirroring transforms pass. A
        // uniform scale of 0.01 gives 1e-6 and passes, one of 1e-5 gives 1e-15 and does not.
        return !(std::fabs(matrix.determinant()) >= kMinDeterminant);
    }

} // namespace

bool HasDegenerateTransforms(std::span<const IPolyMesh> meshes, uint32_t frameCount)
{
    // One hit settles the answer, so the flag also tells the other bodies to stop early. Relaxed
    // order is enough because no other data is published through it.
    std::atomic<bool> found { false };
    Orvalo::Platform::ParallelFor(meshes.size(), [&](size_t m) {
        if (found.load(std::memory_order_relaxed)) {
            return;
        }
        const std::vector<IXform> chain = CollectParentXforms(meshes[m]);
        bool animated = false;
        for (const IXform& xform : chain) {
            animated = animated || !xform.getSchema().isConstant();
        }
        // A mesh without parent Xforms, or with only constant ones, has the same matrix at every
        // frame, so one sample decides.
        const uint32_t samples = animated ? frameCount : 1;
        for (uint32_t sample = 0; sample < samples; ++sample) {
            // Checked again per sample, so that a long animated chain stops soon after another
            // mesh was found degenerate.
            if (found.load(std::memory_order_relaxed)) {
                return;
            }
            if (IsDegenerate(WorldTransform(chain, ISampleSelector(static_cast<index_t>(sample))))) {
                found.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    return found.load();
}

} // namespace AlembicImporter
