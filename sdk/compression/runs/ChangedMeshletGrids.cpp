// Quantisation grids for the changed meshlets of a run follower, fitted on the anchor
// mesh's grids: a changed meshlet decodes from its own statistics, and unchanged values
// must land on the very points the anchor's meshlets decode to.
#include "codec/meshlets/MeshEncoder.h"
#include "codec/values/AttributeVocabulary.h"
#include "compression/runs/ChangedMeshletFrame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Orvalo::QRV::Compression {

bool FitChangedMeshletGrids(const OrvaloMesh& anchorMesh, const ChangedMeshletFrame& changed,
    const CompressionSettings& settings, std::vector<ComponentGrid>& grids)
{
    grids.clear();
    // The follower has the anchor's attribute layout, so the k-th stored component sits at
    // the position of the k-th mapped entry in the anchor mesh too.
    std::vector<size_t> anchorComponents;
    for (size_t c = 0; c < changed.componentMap.size(); ++c) {
        if (changed.componentMap[c] != kComponentNotStored)
            anchorComponents.push_back(c);
    }

    const RawFrame& frame = changed.frame;
    const uint64_t vertexCount = VertexCount(frame);
    std::vector<uint64_t> vertexMasks;
    const bool masked = !frame.partAttributeMasks.empty();
    if (masked)
        vertexMasks
            = ComputeVertexDynamicMasks(frame.triangles, frame.triangleParts, frame.partAttributeMasks, vertexCount);

    size_t next = 0;
    for (size_t a = 0; a < frame.attributes.size(); ++a) {
        const AttributeDesc& attribute = frame.attributes[a];
        const uint32_t components = attribute.components;
        if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
            // int32 values are stored as offsets from their own minimum, on no grid.
            grids.insert(grids.end(), components, ComponentGrid { 0, false, 0.0f, 0.0f });
            next += components;
            continue;
        }
        const uint32_t bits = QuantizationBits(attribute.type, components, settings);
        const uint32_t typeBit = attribute.type % 64;
        const std::vector<float>& data = frame.attributeData[a];
        for (uint32_t k = 0; k < components; ++k, ++next) {
            if (next >= anchorComponents.size() || anchorComponents[next] >= anchorMesh.componentStats.size())
                return false;
            const ComponentStats& stats = anchorMesh.componentStats[anchorComponents[next]];
            float low = FLT_MAX;
            float high = -FLT_MAX;
            bool seen = false;
            for (uint64_t v = 0; v < vertexCount; ++v) {
                if (masked && ((vertexMasks[size_t(v)] >> typeBit) & 1u) == 0)
                    continue;
                const uint64_t index = v * components + k;
                if (index >= data.size() || !std::isfinite(data[size_t(index)]))
                    continue;
                low = std::min(low, data[size_t(index)]);
                high = std::max(high, data[size_t(index)]);
                seen = true;
            }
            if (!seen)
                low = high = stats.min;
            if (attribute.type == ORVALO_QRV_ATTRIBUTE_COLOR) {
                low = std::clamp(low, 0.0f, 1.0f);
                high = std::clamp(high, 0.0f, 1.0f);
            }
            ComponentGrid grid;
            if (!FitQuantizationGrid(stats, low, high, bits, grid))
                return false;
            grids.push_back(grid);
        }
    }
    return true;
}

} // namespace Orvalo::QRV::Compression
