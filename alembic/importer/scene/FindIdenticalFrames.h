// Which frames share topology and materials with the first frame of their run, and which of
// them may repeat that frame's mesh, from the stored sample keys.
#pragma once

#include "importer/scene/FrameRepeat.h"

#include "archive/AbcGeom.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <span>
#include <vector>

namespace AlembicImporter {

// One FrameRepeat per frame. repeatableAllowed is the scene's decision whether any frame may
// repeat another; maxThreads sizes the batches of keys held at once; with anyHidden two frames
// of different visibility never share a run.
std::vector<FrameRepeat> FindIdenticalFrames(std::span<const Alembic::AbcGeom::IPolyMesh> meshes,
    std::span<const std::vector<Alembic::AbcGeom::IXform>> parentChains, uint32_t frameCount,
    const Orvalo::QRV::CompressionSettings& settings, bool repeatableAllowed, int32_t maxThreads,
    std::span<const uint8_t> visibility, bool anyHidden);

} // namespace AlembicImporter
