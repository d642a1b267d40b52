// Vertex fetch order with meshoptimizer, applied to every attribute.
#include "compression/preparation/VertexFetchOptimization.h"

#include "compression/preparation/TriangleIndexBuffer.h"

#include <meshoptimizer.h>

#include <vector>

namespace Orvalo::QRV::Compression {

// Builds one table from old to new vertex numbers, rewrites the indices with it and then copies
// each attribute array through the same table, so that indices and attributes stay in step.
void OptimizeVertexFetch(RawFrame& frame, uint64_t& vertexCount)
{
    const std::span<uint32_t> indexBuffer = IndexBuffer(frame.triangles);
    uint32_t* indices = indexBuffer.data();
    const size_t indexCount = indexBuffer.size();
    std::vector<uint32_t> remap(static_cast<size_t>(vertexCount));
    size_t newCount = 0;
    if (vertexCount > 0) {
        newCount = meshopt_optimizeVertexFetchRemap(remap.data(), indices, indexCount, size_t(vertexCount));
        meshopt_remapIndexBuffer(indices, indices, indexCount, remap.data());
    }
    for (size_t a = 0; a < frame.attributes.size() && a < frame.attributeData.size(); ++a) {
        const size_t components = frame.attributes[a].components;
        // Sized for the vertices still in use, while the source is laid out by the old
        // vertexCount; that count is therefore replaced only after the loop.
        std::vector<float> remapped(newCount * components);
        if (components > 0 && newCount > 0) {
            meshopt_remapVertexBuffer(remapped.data(), frame.attributeData[a].data(), size_t(vertexCount),
                components * sizeof(float), remap.data());
        }
        frame.attributeData[a] = std::move(remapped);
    }
    vertexCount = newCount;
    // The loop replaced the attribute storage, so pointers to the former arrays no longer hold.
    RepointAttributeData(frame);
}

} // namespace Orvalo::QRV::Compression
