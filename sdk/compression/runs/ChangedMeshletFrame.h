// The changed meshlets of a run follower as a frame of their own, and the quantisation
// grids that make them decode on the anchor's grid.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/Quantization.h"
#include "compression/engine/RawFrame.h"
#include "compression/runs/MeshletDiff.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

inline constexpr int32_t kComponentNotStored = -1;

struct ChangedMeshletFrame {
    // Triangles, attributes with their data, part ids and the follower's part masks; the
    // bounds and the geometry members stay empty.
    RawFrame frame;
    // Per changed meshlet, in the diff's order: its triangles as indices into frame.triangles.
    std::vector<std::vector<uint32_t>> meshletTriangles;
    // Per component of the follower (attributes and their components in order): its index
    // among the components stored here, or kComponentNotStored.
    std::vector<int32_t> componentMap;
};

// Copies the changed meshlets' triangles with their vertices, renumbered, and of their
// attributes POSITION and those the diff found changed.
ChangedMeshletFrame ExtractChangedMeshlets(
    const OrvaloMesh& anchorMesh, const MeshletDiff& diff, const RawFrame& follower);

// One grid per component of the changed frame: the anchor mesh's grid of the same
// component, widened by whole steps to cover the changed values, so that values the
// follower shares with the anchor land on the same points. False when a grid would need
// more than 21 bits or a component has no anchor statistics; `grids` is then incomplete.
bool FitChangedMeshletGrids(const OrvaloMesh& anchorMesh, const ChangedMeshletFrame& changed,
    const CompressionSettings& settings, std::vector<ComponentGrid>& grids);

} // namespace Orvalo::QRV::Compression
