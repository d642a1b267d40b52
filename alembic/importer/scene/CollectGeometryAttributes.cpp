// The geometry attribute layout: constant-scope colours and velocities.
#include "importer/scene/CollectGeometryAttributes.h"

#include "importer/mesh/ClassifyMeshParams.h"

namespace AlembicImporter {

using Orvalo::QRV::GeometryAttribute;

namespace {

    constexpr uint64_t kColorBit = uint64_t { 1 } << ORVALO_QRV_ATTRIBUTE_COLOR;
    constexpr uint64_t kVelocityBit = uint64_t { 1 } << ORVALO_QRV_ATTRIBUTE_VELOCITY;

} // namespace

std::vector<GeometryAttribute> CollectGeometryAttributes(std::span<const Alembic::AbcGeom::IPolyMesh> meshes,
    const Orvalo::QRV::CompressionSettings& settings, std::vector<uint64_t>& masks)
{
    masks.assign(meshes.size(), 0);
    // Baked meshes share one geometry, so nothing can be told apart per geometry.
    if (settings.bakeGeometryTransforms) {
        return {};
    }
    uint64_t any = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        const MeshParamFlags flags = ClassifyMeshParams(meshes[m].getSchema());
        if (flags.colorPresent && flags.colorConstant) {
            masks[m] |= kColorBit;
        }
        // Only velocities kept as stored travel once per geometry.
        if (flags.velocityPresent && flags.velocityConstant && settings.velocityMode == ORVALO_QRV_KEEP_VELOCITIES) {
            masks[m] |= kVelocityBit;
        }
        any |= masks[m];
    }
    std::vector<GeometryAttribute> list;
    // A constant colour travels as red, green and blue, also when the param holds alpha.
    if (any & kColorBit) {
        list.push_back({ ORVALO_QRV_ATTRIBUTE_COLOR, 3, nullptr, ORVALO_QRV_DATA_FLOAT32 });
    }
    if (any & kVelocityBit) {
        list.push_back({ ORVALO_QRV_ATTRIBUTE_VELOCITY, 3, nullptr, ORVALO_QRV_DATA_FLOAT32 });
    }
    return list;
}

} // namespace AlembicImporter
