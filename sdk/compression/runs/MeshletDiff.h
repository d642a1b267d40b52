// Which meshlets of a run anchor's mesh a follower changed, and in which attributes: the
// per-meshlet comparison, and the per-meshlet masks of the host's piece changes.
#pragma once

#include "codec/meshlets/OrvaloMesh.h"
#include "compression/engine/PieceChangeMap.h"
#include "compression/engine/RawFrame.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Compression {

inline constexpr uint32_t kNoMeshlet = 0xFFFFFFFFu;

struct MeshletDiff {
    // Bit m (bit m mod 32 of word m / 32) set when anchor meshlet m changed.
    std::vector<uint32_t> changedMeshlets;
    // The changed meshlets, ascending.
    std::vector<uint32_t> changedList;
    // Per attribute of the follower: it changed in at least one meshlet.
    std::vector<bool> changedAttributes;
    // Meshlets whose values changed in an attribute their pieces did not flag, each
    // counted once.
    uint32_t unflaggedCount = 0;
    uint32_t firstUnflaggedMeshlet = kNoMeshlet;
    // The attribute found changed in firstUnflaggedMeshlet.
    uint32_t firstUnflaggedAttribute = 0;
};

// Per anchor meshlet, the OR of the changes the map gives for the pieces of its triangles
// (0 for a piece the map does not hold). anchorPieceIds: per prepared anchor triangle.
std::vector<uint64_t> PieceMeshletMasks(
    const OrvaloMesh& anchorMesh, std::span<const uint32_t> anchorPieceIds, const PieceChangeMap& pieceChanges);

// Compares the follower with the anchor meshlet by meshlet over the anchor mesh's kept
// triangle lists. The two frames must share attribute layout, triangles and vertex
// numbering. Attributes whose type is in equalAttributeMask are taken as unchanged without
// a look; an attribute whose type bit is in a meshlet's piece mask is taken as changed
// there. pieceMasks: one per anchor meshlet, or null when the host gave no piece changes;
// with them, a meshlet whose values changed outside its flags counts as unflagged.
MeshletDiff DiffMeshlets(const OrvaloMesh& anchorMesh, const RawFrame& anchorFrame, const RawFrame& follower,
    uint64_t equalAttributeMask, const std::vector<uint64_t>* pieceMasks);

} // namespace Orvalo::QRV::Compression
