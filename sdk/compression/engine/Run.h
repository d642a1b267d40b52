// A run of consecutive frames that share one topology: the first (the anchor) is encoded
// whole, the others (followers) against it. Also closing a run and releasing its data.
#pragma once

#include "codec/meshlets/OrvaloMesh.h"
#include "compression/engine/GeometrySequenceCompressor.h"
#include "compression/engine/RawFrame.h"
#include "compression/engine/VertexRemap.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Orvalo::QRV::Compression {

// Shared by the compressor and the jobs of the run. anchorMesh, anchorEncoded, closed and
// pendingFollowers are read and written under stateMutex only; vertexRemap is complete
// before the first job of a run with followers is queued, and anchorFrame and
// anchorPieceIds are written before anchorEncoded is set; all three are only read after.
struct GeometrySequenceCompressor::Run {
    // Sequence index of the anchor.
    int32_t anchorIndex = 0;
    int32_t anchorFrameNumber = 0;
    // Set when the anchor's job is encoded; stays empty when the anchor produced no mesh.
    std::shared_ptr<OrvaloMesh> anchorMesh;
    // The anchor's weld, made once.
    VertexRemap vertexRemap;
    // The anchor's prepared frame and piece ids, kept only when the run has followers and
    // partialMeshletDedup is set.
    RawFrame anchorFrame;
    std::vector<uint32_t> anchorPieceIds;
    // OR of the followers' piece changes so far.
    PieceChangeMap pieceChanges = PieceChangeMap(8);
    // False once a follower came without piece changes.
    bool usePieceChanges = true;
    bool anchorEncoded = false;
    // No further frame joins the run.
    bool closed = false;
    // Followers queued and not yet encoded.
    uint32_t pendingFollowers = 0;
};

using Run = GeometrySequenceCompressor::Run;

// What releasing a run's data takes out of it, to be freed once the lock is released.
struct RunLeftovers {
    RawFrame anchorFrame;
    std::vector<uint32_t> anchorPieceIds;
    std::vector<std::vector<uint32_t>> keptTriangleLists;
    std::vector<MeshletRecord> keptMeshletRecords;
};

// With stateMutex held: when the run is closed, its anchor encoded and no follower pending,
// moves out what only its followers needed (the anchor's prepared frame and piece ids, the
// anchor mesh's kept partition and meshlet records). Nothing the second time.
void ReleaseRunData(Run& run, RunLeftovers& leftovers);

// The mesh's kept meshlet partition and records, moved out.
void TakeMeshletReuseData(
    OrvaloMesh& mesh, std::vector<std::vector<uint32_t>>& triangleLists, std::vector<MeshletRecord>& records);

} // namespace Orvalo::QRV::Compression
