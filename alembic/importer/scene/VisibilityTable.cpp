// The visibility table of a scene.
#include "importer/scene/VisibilityTable.h"

#include "importer/scene/MeshVisibility.h"
#include "importer/scene/ObjectWalks.h"

#include "platform/Parallel.h"

#include <algorithm>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // Expects the row to hold 1 in every byte already, since a mesh without visibility properties
    // leaves it untouched, and frameCount to be at least 1, or frameCount - 1 would wrap around.
    void FillRow(const IPolyMesh& mesh, uint8_t* row, uint32_t frameCount)
    {
        const std::vector<ICharProperty> properties = CollectVisibilityProperties(mesh);
        if (properties.empty()) {
            return;
        }
        const bool allConstant = std::all_of(
            properties.begin(), properties.end(), [](const ICharProperty& property) { return property.isConstant(); });
        // Frames after the last distinct sample read what it reads.
        const uint64_t last
            = allConstant ? 0 : std::min<uint64_t>(frameCount - 1, LastDistinctVisibilitySample(properties));
        for (uint64_t frame = 0; frame <= last; ++frame) {
            row[frame] = VisibleAtSample(properties, frame) ? 1 : 0;
        }
        // With 10 frames and last = 3, frames 4 to 9 copy row[3]. When last is frameCount - 1 the
        // range is empty.
        std::fill(row + last + 1, row + frameCount, row[last]);
    }

} // namespace

void BuildVisibilityTable(std::span<const IPolyMesh> meshes, uint32_t frameCount, std::vector<uint8_t>& table)
{
    table.assign(uint64_t { frameCount } * meshes.size(), 1);
    // The table is empty here, and FillRow cannot take a count of zero.
    if (frameCount == 0) {
        return;
    }
    // Each call writes only its own mesh's frameCount bytes, so the rows need no locking.
    Orvalo::Platform::ParallelFor(
        meshes.size(), [&](size_t m) { FillRow(meshes[m], table.data() + uint64_t { frameCount } * m, frameCount); });
}

} // namespace AlembicImporter
