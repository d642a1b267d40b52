// The meshlet-by-meshlet comparison of a run follower with its anchor.
#include "compression/runs/MeshletDiff.h"

#include <cstring>

namespace Orvalo::QRV::Compression {
namespace {

    // Types 64 apart share a bit: a mask of 0x8 matches type 3 and type 67.
    bool HasType(uint64_t typeMask, uint32_t type) { return ((typeMask >> (type % 64)) & 1u) != 0; }

    // Whether any corner of the meshlet's triangles holds other bits in the two arrays. A
    // corner outside either array counts as a difference, so inconsistent frames are
    // stored, never read past their data.
    bool MeshletValuesDiffer(std::span<const uint32_t> triangleList, std::span<const Triangle> triangles,
        const std::vector<float>& anchorData, const std::vector<float>& followerData, uint32_t components)
    {
        const size_t bytes = size_t(components) * sizeof(float);
        for (const uint32_t t : triangleList) {
            if (t >= triangles.size())
                return true;
            for (const uint32_t vertex : triangles[t]) {
                // Widened before adding 1, so vertex 0xFFFFFFFF cannot wrap to 0 and pass the
                // check. Vertex 4 with 3 components gives 15 and covers floats 12 to 14.
                const uint64_t end = (uint64_t(vertex) + 1) * components;
                if (end > anchorData.size() || end > followerData.size())
                    return true;
                const size_t offset = size_t(vertex) * components;
                // Compares bits, not numbers: 0.0 and -0.0 count as a change, while identical NaN
                // patterns do not, as they would with a float comparison.
                if (std::memcmp(anchorData.data() + offset, followerData.data() + offset, bytes) != 0)
                    return true;
            }
        }
        return false;
    }

} // namespace

// Joins the change masks of all pieces that a meshlet's triangles come from: triangles from pieces
// with masks 0x1 and 0x4 give the meshlet 0x5. DiffMeshlets takes the result as pieceMasks.
std::vector<uint64_t> PieceMeshletMasks(
    const OrvaloMesh& anchorMesh, std::span<const uint32_t> anchorPieceIds, const PieceChangeMap& pieceChanges)
{
    // Sized by meshletCount, so a meshlet without a triangle list keeps the mask 0.
    std::vector<uint64_t> masks(anchorMesh.meshletCount, 0);
    for (size_t m = 0; m < masks.size() && m < anchorMesh.keptTriangleLists.size(); ++m) {
        uint64_t mask = 0;
        for (const uint32_t t : anchorMesh.keptTriangleLists[m]) {
            if (t >= anchorPieceIds.size())
                continue;
            const auto change = pieceChanges.find(anchorPieceIds[t]);
            if (change != pieceChanges.end())
                mask |= change->second;
        }
        masks[m] = mask;
    }
    return masks;
}

// Settles each meshlet and candidate attribute by the piece mask first and compares values only
// where the mask is silent. Both value arrays are read at the follower's triangle corners, so the
// anchor's vertices must be numbered the same way.
MeshletDiff DiffMeshlets(const OrvaloMesh& anchorMesh, const RawFrame& anchorFrame, const RawFrame& follower,
    uint64_t equalAttributeMask, const std::vector<uint64_t>* pieceMasks)
{
    MeshletDiff diff;
    const uint32_t meshletCount = anchorMesh.meshletCount;
    // One bit per meshlet, rounded up to whole words: 33 meshlets take (33 + 31) / 32 = 2 words.
    diff.changedMeshlets.assign((size_t(meshletCount) + 31) / 32, 0);
    diff.changedAttributes.assign(follower.attributes.size(), false);

    // Attributes the adding thread found equal everywhere are never looked at.
    std::vector<uint32_t> candidates;
    // An attribute without a value array on either side is left out too and stays marked
    // unchanged; this also keeps the attributeData lookups below in range.
    for (uint32_t i = 0; i < follower.attributes.size(); ++i) {
        if (!HasType(equalAttributeMask, follower.attributes[i].type) && i < anchorFrame.attributeData.size()
            && i < follower.attributeData.size())
            candidates.push_back(i);
    }

    for (uint32_t m = 0; m < meshletCount; ++m) {
        // Without piece masks nothing is flagged, and every candidate is decided by its values.
        const uint64_t pieceMask = pieceMasks != nullptr && m < pieceMasks->size() ? (*pieceMasks)[m] : 0;
        const std::span<const uint32_t> triangleList = m < anchorMesh.keptTriangleLists.size()
            ? std::span<const uint32_t>(anchorMesh.keptTriangleLists[m])
            : std::span<const uint32_t>();
        bool changed = false;
        bool counted = false;
        for (const uint32_t i : candidates) {
            // Once the meshlet is stored, an attribute already stored needs no look.
            if (changed && diff.changedAttributes[i])
                continue;
            const AttributeDesc& attribute = follower.attributes[i];
            // A flagged attribute counts as changed without a look at its values, even if they are
            // equal. For a meshlet with an empty triangle list this is the only way to become
            // changed.
            bool attributeChanged = HasType(pieceMask, attribute.type);
            if (!attributeChanged && !triangleList.empty()) {
                attributeChanged = MeshletValuesDiffer(triangleList, follower.triangles, anchorFrame.attributeData[i],
                    follower.attributeData[i], attribute.components);
                // Counts meshlets, not attributes, in which the values differ though the piece
                // mask did not say so. The first such pair is kept, and its two fields mean
                // something only when unflaggedCount is above 0.
                if (attributeChanged && pieceMasks != nullptr && !counted) {
                    counted = true;
                    if (diff.unflaggedCount == 0) {
                        diff.firstUnflaggedMeshlet = m;
                        diff.firstUnflaggedAttribute = i;
                    }
                    ++diff.unflaggedCount;
                }
            }
            if (attributeChanged) {
                // Set for the whole frame: ExtractChangedMeshlets then stores this attribute for
                // every changed meshlet, including those where it is equal.
                diff.changedAttributes[i] = true;
                changed = true;
            }
        }
        if (changed) {
            // Meshlet 37 sets bit 5 of word 1. The list beside it holds the same meshlets in
            // ascending order.
            diff.changedMeshlets[m / 32] |= uint32_t(1) << (m % 32);
            diff.changedList.push_back(m);
        }
    }
    return diff;
}

} // namespace Orvalo::QRV::Compression
