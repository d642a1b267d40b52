// What identifies one frame of a scene without reading any values: the stored sample keys of
// every mesh's key properties and, when baking, every mesh's world transform.
#pragma once

#include "importer/scene/KeyProperties.h"

#include "archive/IXform.h"

#include <Imath/ImathMatrix.h>

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace AlembicImporter {

struct FrameKey {
    bool valid = true; // every key could be taken
    // The keys of every mesh's main properties, meshes in order.
    std::vector<Alembic::AbcCoreAbstract::ArraySampleKey> mainKeys;
    // Per attribute kind, the keys of every mesh's properties of that kind.
    std::map<int32_t, std::vector<Alembic::AbcCoreAbstract::ArraySampleKey>> kindKeys;
    // With baking only: every mesh's world transform.
    std::vector<Imath::M44d> worldMatrices;
};

// The keys of one frame. A property that is not valid, or whose key cannot be read, adds no key
// and makes the frame key invalid; so does, when baking, a parent chain with an invalid Xform.
// xformChains (per mesh, nearest first) is read only when baking.
FrameKey ComputeFrameKey(std::span<const KeyProperties> keyProperties,
    std::span<const std::vector<Alembic::AbcGeom::IXform>> xformChains, uint32_t frame, bool bake);

} // namespace AlembicImporter
