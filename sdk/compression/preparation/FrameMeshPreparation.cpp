// Preparation of a frame's mesh: the order of the steps and what each one is given.
#include "compression/preparation/FrameMeshPreparation.h"

#include "compression/preparation/AttributeSorting.h"
#include "compression/preparation/DegenerateTriangles.h"
#include "compression/preparation/DuplicateTriangles.h"
#include "compression/preparation/FrameVertexWeld.h"
#include "compression/preparation/PositionExpansion.h"
#include "compression/preparation/TrianglePartGrouping.h"
#include "compression/preparation/VertexFetchOptimization.h"
#include "compression/preparation/VertexOrderOptimization.h"

namespace Orvalo::QRV::Compression {
namespace {

    // Chains the mesh steps of one frame. Vertices are merged or remapped first, because the
    // triangle filters compare indices and see equal corners only afterwards. A frame with a run
    // remap skips the reordering done here. Duplicate removal, tangent baking and attribute
    // sorting follow on both paths, and a failing step ends the chain.
    void OptimizeMeshOrder(RawFrame& frame, uint64_t vertexCount)
    {
        const std::vector<PartRange> ranges = GroupTrianglesByPart(frame);
        const float* positions = nullptr;
        size_t positionStride = 0;
        // Declared outside the loop because positions may point into it until OptimizeVertexOrder
        // has run.
        std::vector<float> expanded;
        for (size_t i = 0; i < frame.attributes.size() && i < frame.attributeData.size(); ++i) {
            const AttributeDesc& attribute = frame.attributes[i];
            if (attribute.type != ORVALO_QRV_ATTRIBUTE_POSITION)
                continue;
            if (attribute.components >= 3) {
                positions = frame.attributeData[i].data();
                positionStride = size_t(attribute.components) * sizeof(float);
            } else if (attribute.components > 0) {
                expanded = ExpandPositions(frame.attributeData[i].data(), vertexCount, attribute.components);
                positions = expanded.data();
                positionStride = 3 * sizeof(float);
            }
            break;
        }
        // Fetch order depends on the final triangle order, so it comes second.
        OptimizeVertexOrder(frame, vertexCount, positions, positionStride, ranges);
        OptimizeVertexFetch(frame, vertexCount);
    }

} // namespace

void WeldFrameVertices(
    RawFrame& frame, const CompressionSettings& settings, const std::vector<uint32_t>* sourceVertexIds)
{
    if (frame.triangles.empty() || frame.attributes.empty())
        return;
    const VertexRemap remap = GenerateVertexRemap(frame, sourceVertexIds);
    // An invalid remap leaves the frame unwelded, with its degenerate triangles still in place.
    if (!remap.valid)
        return;
    ApplyVertexRemap(frame, remap.remap, remap.vertexCount, remap.uniqueCount);
    RemoveDegenerateTriangles(frame, nullptr);
    if (settings.optimizeMesh)
        OptimizeMeshOrder(frame, remap.uniqueCount);
}

ResultCode PrepareFrameMesh(RawFrame& frame, const CompressionSettings& settings, const VertexRemap* runRemap,
    const std::vector<uint32_t>* sourceVertexIds, std::vector<uint32_t>* pieceIds, std::string& error)
{
    if (runRemap != nullptr) {
        const ResultCode result = ApplyRunVertexRemap(frame, *runRemap, error);
        if (result != ResultCode::Success)
            return result;
        RemoveDegenerateTriangles(frame, pieceIds);
    } else {
        WeldFrameVertices(frame, settings, sourceVertexIds);
        // Cleared even when the weld returned early, so callers cannot count on ids after this
        // path.
        if (pieceIds != nullptr)
            pieceIds->clear();
    }
    if (settings.removeDuplicateTriangles)
        RemoveDuplicateTriangles(frame, pieceIds);
    // Baked after the filters, so a dropped triangle has no influence on the tangents.
    if (settings.bakeTangents) {
        const ResultCode result = GenerateTangents(frame, error);
        if (result != ResultCode::Success)
            return result;
    }
    // GenerateTangents appends its attribute at the end, so the sort has to follow it.
    SortAttributes(frame);
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
