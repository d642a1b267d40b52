// Meshes hidden in every sample.
#include "importer/scene/HiddenMeshes.h"

#include "importer/scene/MeshVisibility.h"
#include "importer/scene/ObjectWalks.h"

#include "platform/Parallel.h"

#include <algorithm>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

bool IsHiddenInEverySample(const IPolyMesh& mesh)
{
    const std::vector<ICharProperty> properties = CollectVisibilityProperties(mesh);
    if (properties.empty()) {
        return false;
    }
    uint64_t samples = 1;
    for (const ICharProperty& property : properties) {
        samples = std::max<uint64_t>(samples, property.getNumSamples());
    }
    // Samples after the last distinct one decide as it does: a header that declares billions
    // of samples costs no more reads than the samples stored.
    const uint64_t last = std::min(samples - 1, LastDistinctVisibilitySample(properties));
    for (uint64_t sample = 0; sample <= last; ++sample) {
        if (VisibleAtSample(properties, sample)) {
            return false;
        }
    }
    return true;
}

void RemoveHiddenMeshes(std::vector<IPolyMesh>& meshes)
{
    std::vector<uint8_t> hidden(meshes.size(), 0);
    // The platform loop catches what a body throws and rethrows the first on this thread.
    Orvalo::Platform::ParallelFor(meshes.size(), [&](size_t m) { hidden[m] = IsHiddenInEverySample(meshes[m]); });
    size_t kept = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        if (!hidden[m]) {
            if (kept != m) {
                meshes[kept] = std::move(meshes[m]);
            }
            ++kept;
        }
    }
    meshes.resize(kept);
}

} // namespace AlembicImporter
