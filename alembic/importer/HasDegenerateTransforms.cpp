// Seam: the degenerate transform test is not built yet; it finds nothing until it is.
#include "importer/HasDegenerateTransforms.h"

namespace AlembicImporter {

bool HasDegenerateTransforms(std::span<const Alembic::AbcGeom::IPolyMesh>, uint32_t) { return false; }

} // namespace AlembicImporter
