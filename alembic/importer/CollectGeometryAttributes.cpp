// Seam: the geometry attribute layout is not built yet; until it is, every attribute stays
// per vertex.
#include "importer/CollectGeometryAttributes.h"

namespace AlembicImporter {

std::vector<Orvalo::QRV::GeometryAttribute> CollectGeometryAttributes(
    std::span<const Alembic::AbcGeom::IPolyMesh> meshes, const Orvalo::QRV::CompressionSettings&,
    std::vector<uint64_t>& masks)
{
    masks.assign(meshes.size(), 0);
    return {};
}

} // namespace AlembicImporter
