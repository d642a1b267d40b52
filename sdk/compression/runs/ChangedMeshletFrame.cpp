// The changed meshlets of a run follower copied out into a frame of their own.
#include "compression/runs/ChangedMeshletFrame.h"

namespace Orvalo::QRV::Compression {
namespace {

    // Stands for two things below: in newIndex, a follower vertex not copied yet; in a renumbered
    // corner, a vertex number the follower does not have.
    constexpr uint32_t kNoVertex = 0xFFFFFFFFu;

} // namespace

// Goes through the changed meshlets first to collect triangles and number their vertices, then
// copies attribute values in that numbering, so the second half depends on a finished
// frameVertices.
ChangedMeshletFrame ExtractChangedMeshlets(
    const OrvaloMesh& anchorMesh, const MeshletDiff& diff, const RawFrame& follower)
{
    ChangedMeshletFrame changed;
    RawFrame& frame = changed.frame;
    const uint64_t vertexCount = VertexCount(follower);

    // Frame vertex to vertex of the changed frame, and back.
    std::vector<uint32_t> newIndex(size_t(vertexCount), kNoVertex);
    std::vector<uint32_t> frameVertices;
    changed.meshletTriangles.reserve(diff.changedList.size());
    for (const uint32_t m : diff.changedList) {
        std::vector<uint32_t>& list = changed.meshletTriangles.emplace_back();
        // The list added above stays, empty, so meshletTriangles keeps one entry per entry of
        // changedList.
        if (m >= anchorMesh.keptTriangleLists.size())
            continue;
        for (const uint32_t t : anchorMesh.keptTriangleLists[m]) {
            // A triangle the follower lacks leaves the meshlet short, which the encoder
            // refuses against its base record.
            if (t >= follower.triangles.size())
                continue;
            const Triangle& corners = follower.triangles[t];
            Triangle renumbered {};
            // Numbers go out from corner 2 down to corner 0, while each corner keeps its place: a
            // first triangle (7, 3, 9) numbers 9, 3, 7 as 0, 1, 2 and becomes (2, 1, 0).
            for (int k = 2; k >= 0; --k) {
                const uint32_t vertex = corners[size_t(k)];
                if (vertex >= vertexCount) {
                    renumbered[size_t(k)] = kNoVertex;
                    continue;
                }
                if (newIndex[vertex] == kNoVertex) {
                    newIndex[vertex] = uint32_t(frameVertices.size());
                    frameVertices.push_back(vertex);
                }
                renumbered[size_t(k)] = newIndex[vertex];
            }
            // Taken before the push, so the size is the index the triangle is about to get.
            list.push_back(uint32_t(frame.triangles.size()));
            frame.triangles.push_back(renumbered);
            frame.triangleParts.push_back(t < follower.triangleParts.size() ? follower.triangleParts[t] : 0);
        }
    }
    frame.partAttributeMasks = follower.partAttributeMasks;

    int32_t nextComponent = 0;
    for (size_t i = 0; i < follower.attributes.size(); ++i) {
        const AttributeDesc& attribute = follower.attributes[i];
        // Positions are stored even when the diff found them unchanged.
        const bool stored = attribute.type == ORVALO_QRV_ATTRIBUTE_POSITION
            || (i < diff.changedAttributes.size() && diff.changedAttributes[i]);
        // With three position components, three unchanged ones and two changed ones, the map reads
        // 0, 1, 2, -1, -1, -1, 3, 4.
        for (uint32_t k = 0; k < attribute.components; ++k)
            changed.componentMap.push_back(stored ? nextComponent++ : kComponentNotStored);
        if (!stored)
            continue;
        frame.attributes.push_back(attribute);
        const uint32_t components = attribute.components;
        static const std::vector<float> kNoData;
        const std::vector<float>& source = i < follower.attributeData.size() ? follower.attributeData[i] : kNoData;
        std::vector<float>& values = frame.attributeData.emplace_back(frameVertices.size() * components, 0.0f);
        for (size_t v = 0; v < frameVertices.size(); ++v) {
            const size_t from = size_t(frameVertices[v]) * components;
            // Vertex 5 with 3 components needs 18 source floats; with fewer, its values stay at
            // the 0.0 set above.
            if (from + components <= source.size())
                std::copy_n(source.begin() + ptrdiff_t(from), components, values.begin() + ptrdiff_t(v * components));
        }
    }
    // Comes after the last value array is added; the descriptions pushed above are plain copies of
    // the follower's.
    RepointAttributeData(frame);
    return changed;
}

} // namespace Orvalo::QRV::Compression
