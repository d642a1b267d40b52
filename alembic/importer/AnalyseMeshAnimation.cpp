// Seam: the animation analysis is not built yet. Until it is, no scene counts as of constant
// topology or static, which only turns off velocity generation and nothing else.
#include "importer/AnalyseMeshAnimation.h"

namespace AlembicImporter {

std::pair<bool, bool> AnalyseMeshAnimation(std::span<const Alembic::AbcGeom::IPolyMesh>, bool)
{
    return { false, false };
}

} // namespace AlembicImporter
