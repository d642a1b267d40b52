// Closing a run, releasing the data only its followers need, and the bounds every frame
// keeps for frames that later repeat its mesh.
#include "compression/engine/Run.h"

#include "compression/engine/MeshBounds.h"

#include <algorithm>

namespace Orvalo::QRV::Compression {

// Ends a run of frames, takes out of it what only its followers needed, and builds the bounds that
// a later repeat of a mesh reads. The release does nothing until the run is closed, its anchor
// encoded and no follower pending, so it has to be tried again whenever one of these changes. What
// it takes moves into leftovers owned by the caller.
void TakeMeshletReuseData(
    OrvaloMesh& mesh, std::vector<std::vector<uint32_t>>& triangleLists, std::vector<MeshletRecord>& records)
{
    triangleLists = std::move(mesh.keptTriangleLists);
    records = std::move(mesh.keptMeshletRecords);
    mesh.keptTriangleLists.clear();
    mesh.keptMeshletRecords.clear();
}

void ReleaseRunData(Run& run, RunLeftovers& leftovers)
{
    if (!run.closed || !run.anchorEncoded || run.pendingFollowers != 0)
        return;
    leftovers.anchorFrame = std::move(run.anchorFrame);
    // Moving empties the arrays but leaves plain values such as the bounds and the position step;
    // a fresh frame resets those too.
    run.anchorFrame = RawFrame();
    leftovers.anchorPieceIds = std::move(run.anchorPieceIds);
    run.anchorPieceIds.clear();
    if (run.anchorMesh)
        TakeMeshletReuseData(*run.anchorMesh, leftovers.keptTriangleLists, leftovers.keptMeshletRecords);
}

void GeometrySequenceCompressor::CloseRun()
{
    if (!currentRun)
        return;
    // Declared outside the locked block, so the arrays it receives are freed after stateMutex is
    // released.
    RunLeftovers leftovers;
    {
        std::lock_guard lock(stateMutex);
        currentRun->closed = true;
        ReleaseRunData(*currentRun, leftovers);
    }
    currentRun.reset();
    currentAnchorFrame.reset();
}

std::shared_ptr<const std::vector<uint32_t>> GeometrySequenceCompressor::SortedGeometryIds()
{
    // A list once made is handed out again, so a change of lastGeometryIndices shows only after
    // sortedGeometryIds is reset.
    if (!sortedGeometryIds) {
        auto sorted = std::make_shared<std::vector<uint32_t>>(lastGeometryIndices);
        std::sort(sorted->begin(), sorted->end());
        sortedGeometryIds = std::move(sorted);
    }
    return sortedGeometryIds;
}

std::shared_ptr<const MeshBounds> GeometrySequenceCompressor::MakeMeshBounds(const RawFrame& frame)
{
    auto bounds = std::make_shared<MeshBounds>();
    bounds->geometryBounds = frame.geometryBounds;
    bounds->highestGeometryIndex = frame.highestGeometryIndex;
    bounds->geometryIds = SortedGeometryIds();
    return bounds;
}

} // namespace Orvalo::QRV::Compression
