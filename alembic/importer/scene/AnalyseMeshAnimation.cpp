// Constancy of topology and points from the properties' constant flags.
#include "importer/scene/AnalyseMeshAnimation.h"

#include "importer/scene/WorldTransform.h"

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // A property that is not there never changes.
    bool IsConstant(const IArrayProperty& property) { return !property.valid() || property.isConstant(); }

} // namespace

std::pair<bool, bool> AnalyseMeshAnimation(std::span<const IPolyMesh> meshes, bool bake)
{
    bool topologyConstant = true;
    bool sceneStatic = true;
    for (const IPolyMesh& mesh : meshes) {
        const IPolyMeshSchema& schema = mesh.getSchema();
        if (!IsConstant(schema.getFaceIndicesProperty()) || !IsConstant(schema.getFaceCountsProperty())) {
            topologyConstant = false;
        }
        if (!IsConstant(schema.getPositionsProperty()) || (bake && HasAnimatedParentXform(mesh))) {
            sceneStatic = false;
        }
    }
    return { topologyConstant, sceneStatic };
}

} // namespace AlembicImporter
