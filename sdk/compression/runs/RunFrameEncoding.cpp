// Encoding a run follower: the anchor's topology, the anchor's mesh shared with a dynamic
// mesh of the changed meshlets, or, for a follower that no longer fits its anchor, on its
// own.
#include "compression/runs/RunFrameEncoding.h"

#include "codec/meshlets/MeshEncoder.h"
#include "compression/intake/FrameGeometry.h"
#include "compression/runs/ChangedMeshletFrame.h"
#include "compression/runs/MeshletDiff.h"
#include "file/writing/SequenceFileWriter.h"

namespace Orvalo::QRV::Compression {
namespace {

    // Encodes a run follower in the cheapest form its differences from the anchor allow.
    // CompressRunFrame compares the two frames meshlet by meshlet and then shares the anchor's
    // mesh outright, adds a dynamic mesh of the changed meshlets to it, or encodes the whole
    // follower on the anchor's topology. A follower whose layout no longer matches is encoded
    // without anything from the anchor. Each path ends in Encode or in the anchor's own mesh
    // pointer, and the result's flags tell the caller which special case occurred.
    std::shared_ptr<OrvaloMesh> Encode(const RawFrame& frame, const CompressionSettings& settings,
        const MeshletReuseInfo& reuse, std::span<const ComponentGrid> grids)
    {
        auto mesh = std::make_shared<OrvaloMesh>();
        EncodeMesh(*mesh, frame.triangles, frame.attributes, frame.triangleParts, settings, reuse, grids,
            frame.partAttributeMasks);
        return mesh;
    }

    // Everything the meshlet comparison relies on: the same attributes, triangles and
    // vertices, and the same parts carrying the same attributes.
    bool SharesAnchorLayout(const RawFrame& follower, const RawFrame& anchor)
    {
        // The attribute counts must be known equal before the loop below, which indexes both lists
        // with the same i.
        if (follower.attributes.size() != anchor.attributes.size()
            || follower.triangles.size() != anchor.triangles.size() || VertexCount(follower) != VertexCount(anchor)
            || follower.partAttributeMasks != anchor.partAttributeMasks)
            return false;
        for (size_t i = 0; i < follower.attributes.size(); ++i) {
            if (follower.attributes[i].type != anchor.attributes[i].type
                || follower.attributes[i].components != anchor.attributes[i].components)
                return false;
        }
        return true;
    }

    std::string DivergedText(
        int32_t frameNumber, int32_t anchorFrameNumber, const RawFrame& follower, const RawFrame& anchor)
    {
        return "Frame " + std::to_string(frameNumber) + ": diverged from its run anchor frame "
            + std::to_string(anchorFrameNumber) + " (attributes " + std::to_string(follower.attributes.size()) + " vs "
            + std::to_string(anchor.attributes.size()) + ", triangles " + std::to_string(follower.triangles.size())
            + " vs " + std::to_string(anchor.triangles.size()) + ", vertices " + std::to_string(VertexCount(follower))
            + " vs " + std::to_string(VertexCount(anchor)) + "), compressing it whole";
    }

    std::string UnflaggedText(int32_t frameNumber, const MeshletDiff& diff, const RawFrame& follower)
    {
        const uint32_t attribute = diff.firstUnflaggedAttribute;
        // An attribute index outside the follower's list is reported under type 0 instead of being
        // read.
        const uint32_t type = attribute < follower.attributes.size() ? follower.attributes[attribute].type : 0;
        return "Frame " + std::to_string(frameNumber) + ": " + std::to_string(diff.unflaggedCount)
            + " meshlet(s) changed although their pieces were flagged unchanged (first: meshlet "
            + std::to_string(diff.firstUnflaggedMeshlet) + ", attribute " + OrvaloQRVFile::AttributeName(type)
            + "); stored as dynamic";
    }

} // namespace

std::shared_ptr<OrvaloMesh> EncodeWithAnchorTopology(
    const RawFrame& frame, const CompressionSettings& settings, const OrvaloMesh& anchorMesh)
{
    // The reuse info only points into anchorMesh, so the kept lists and records must stay alive
    // and unchanged until Encode returns.
    MeshletReuseInfo reuse;
    reuse.partition = &anchorMesh.keptTriangleLists;
    reuse.baseRecords = &anchorMesh.keptMeshletRecords;
    reuse.keepTopology = true;
    return Encode(frame, settings, reuse, FrameComponentGrids(frame, settings));
}

RunFrameEncoding CompressRunFrame(int32_t frameNumber, int32_t anchorFrameNumber,
    const std::shared_ptr<const OrvaloMesh>& anchorMesh, const RawFrame& anchorFrame, const RawFrame& follower,
    const CompressionSettings& settings, uint64_t equalAttributeMask, const std::vector<uint64_t>* pieceMasks,
    const WarningLogger& logWarning)
{
    RunFrameEncoding result;
    EncodedFrame& frame = result.frame;
    // Without partial dedup there is no comparison: every follower gets a full mesh of its own
    // values, and neither anchorFrame nor the masks are read.
    if (!settings.partialMeshletDedup) {
        frame.mesh = EncodeWithAnchorTopology(follower, settings, *anchorMesh);
        return result;
    }
    // Checked before any meshlet is compared: the comparison reads both frames through
    // the anchor's triangle lists.
    if (!SharesAnchorLayout(follower, anchorFrame)) {
        // An empty std::function throws when called, so a caller without a logger is tested for
        // here and below.
        if (logWarning)
            logWarning(DivergedText(frameNumber, anchorFrameNumber, follower, anchorFrame));
        // The default reuse info names no partition and no base records, so this mesh does not
        // depend on the anchor's meshlets.
        frame.mesh = Encode(follower, settings, MeshletReuseInfo(), FrameComponentGrids(follower, settings));
        result.compressedWhole = true;
        return result;
    }

    const OrvaloMesh& anchor = *anchorMesh;
    const MeshletDiff diff = DiffMeshlets(anchor, anchorFrame, follower, equalAttributeMask, pieceMasks);
    if (diff.unflaggedCount != 0 && logWarning)
        logWarning(UnflaggedText(frameNumber, diff, follower));

    // Nothing changed: the frame holds the same mesh object as the anchor, with no copy. Tested
    // before the full-count case, so an anchor with zero meshlets also ends here.
    if (diff.changedList.empty()) {
        frame.mesh = anchorMesh;
        return result;
    }
    // The list holds each changed meshlet once, so equal counts mean that all changed, for example
    // 40 of 40. Sharing the anchor's mesh would then save nothing, as none of its meshlets would
    // be used.
    if (diff.changedList.size() == anchor.meshletCount) {
        frame.mesh = EncodeWithAnchorTopology(follower, settings, anchor);
        return result;
    }

    const ChangedMeshletFrame changed = ExtractChangedMeshlets(anchor, diff, follower);
    std::vector<ComponentGrid> grids;
    // When no grids can be fitted for the changed meshlets, the partial result is dropped and the
    // whole follower is encoded on the anchor's topology; storedAsDynamic stays false.
    if (!FitChangedMeshletGrids(anchor, changed, settings, grids)) {
        frame.mesh = EncodeWithAnchorTopology(follower, settings, anchor);
        return result;
    }
    MeshletReuseInfo reuse;
    // The partition is numbered by changed meshlet but the records by anchor meshlet, and
    // baseIndices links the two. If meshlets 2 and 5 changed, partition entry 0 goes with record 2
    // and entry 1 with record 5. Both lists must therefore keep the same ascending order.
    reuse.partition = &changed.meshletTriangles;
    reuse.baseRecords = &anchor.keptMeshletRecords;
    reuse.baseIndices = &diff.changedList;
    reuse.keepTopology = true;
    frame.dynamicMesh = Encode(changed.frame, settings, reuse, grids);
    frame.mesh = anchorMesh;
    // Tells which meshlets the dynamic mesh replaces: with 2 and 5 changed, word 0 is 4 + 32 = 36.
    frame.dynamicMeshletMask = diff.changedMeshlets;
    // -1 is stored as 0xFFFFFFFF.
    frame.dynamicComponentMapping.reserve(changed.componentMap.size());
    for (const int32_t entry : changed.componentMap)
        frame.dynamicComponentMapping.push_back(uint32_t(entry));
    result.storedAsDynamic = true;
    return result;
}

} // namespace Orvalo::QRV::Compression
