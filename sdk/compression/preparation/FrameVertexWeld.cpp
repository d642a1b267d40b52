// The weld of a frame's vertices by exact attribute bytes, and its application.
#include "compression/preparation/FrameVertexWeld.h"

#include "compression/preparation/TriangleIndexBuffer.h"
#include "compression/preparation/VertexStreamRemap.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <utility>

namespace Orvalo::QRV::Compression {
namespace {

    // Every attribute has its array and that array holds vertexCount vertices: what the
    // streams of the remap read.
    bool AttributesHoldVertices(const RawFrame& frame, uint64_t vertexCount)
    {
        if (frame.attributeData.size() != frame.attributes.size())
            return false;
        for (size_t i = 0; i < frame.attributes.size(); ++i) {
            if (frame.attributeData[i].size() / std::max<uint64_t>(frame.attributes[i].components, 1) < vertexCount)
                return false;
        }
        return true;
    }

    // Walking the vertices in order, each takes either the next new index or one already
    // given, and the new indices end at uniqueCount: every vertex then moves only towards
    // the front, so the arrays can be compacted in place.
    bool KeepsVertexOrder(std::span<const uint32_t> remap, uint64_t uniqueCount)
    {
        uint64_t next = 0;
        for (const uint32_t index : remap) {
            if (index == next)
                ++next;
            else if (index > next)
                return false;
        }
        return next == uniqueCount;
    }

} // namespace

VertexRemap GenerateVertexRemap(const RawFrame& frame, const std::vector<uint32_t>* sourceVertexIds)
{
    VertexRemap result;
    if (frame.attributes.empty() || frame.triangles.empty())
        return result;
    const uint64_t vertexCount = VertexCount(frame);
    // A frame that the remap could not address stays unwelded rather than being read out
    // of bounds; validated frames never get here.
    if (vertexCount > kMaxRemapVertices || !AttributesHoldVertices(frame, vertexCount))
        return result;

    std::vector<VertexStream> streams;
    streams.reserve(frame.attributes.size() + 1);
    for (size_t i = 0; i < frame.attributes.size(); ++i) {
        const size_t size = size_t(frame.attributes[i].components) * sizeof(float);
        streams.push_back(VertexStream { frame.attributeData[i].data(), size, size });
    }
    if (sourceVertexIds != nullptr && sourceVertexIds->size() == vertexCount)
        streams.push_back(VertexStream { sourceVertexIds->data(), sizeof(uint32_t), sizeof(uint32_t) });

    std::vector<uint32_t> remap(size_t(vertexCount), kUnreachedVertex);
    const std::optional<size_t> uniqueCount
        = GenerateVertexStreamRemap(remap, IndexBuffer(std::as_const(frame.triangles)), streams);
    if (!uniqueCount)
        return result;
    result.remap = std::move(remap);
    result.vertexCount = vertexCount;
    result.uniqueCount = *uniqueCount;
    result.valid = true;
    return result;
}

void ApplyVertexRemap(RawFrame& frame, std::span<const uint32_t> remap, uint64_t vertexCount, uint64_t uniqueCount)
{
    const std::span<uint32_t> indices = IndexBuffer(frame.triangles);
    if (!indices.empty())
        meshopt_remapIndexBuffer(indices.data(), indices.data(), indices.size(), remap.data());

    if (KeepsVertexOrder(remap, uniqueCount)) {
        for (size_t a = 0; a < frame.attributes.size(); ++a) {
            const size_t components = frame.attributes[a].components;
            std::vector<float>& data = frame.attributeData[a];
            uint64_t next = 0;
            for (size_t vertex = 0; vertex < remap.size(); ++vertex) {
                // Later vertices with a given index are equal to the first one.
                if (remap[vertex] != next)
                    continue;
                if (next != vertex) {
                    std::copy_n(data.begin() + std::ptrdiff_t(vertex * components), components,
                        data.begin() + std::ptrdiff_t(next * components));
                }
                ++next;
            }
            data.resize(size_t(uniqueCount) * components);
        }
    } else {
        for (size_t a = 0; a < frame.attributes.size(); ++a) {
            const size_t components = frame.attributes[a].components;
            std::vector<float> remapped(size_t(uniqueCount) * components, 0.0f);
            if (components > 0) {
                meshopt_remapVertexBuffer(remapped.data(), frame.attributeData[a].data(), size_t(vertexCount),
                    components * sizeof(float), remap.data());
            }
            frame.attributeData[a] = std::move(remapped);
        }
    }
    RepointAttributeData(frame);
}

ResultCode ApplyRunVertexRemap(RawFrame& frame, const VertexRemap& remap, std::string& error)
{
    if (!remap.valid || frame.attributes.empty() || frame.triangles.empty())
        return ResultCode::Success;
    const uint64_t vertexCount = VertexCount(frame);
    if (vertexCount != remap.vertexCount) {
        error = "The frame has " + std::to_string(vertexCount) + " vertices, its run's vertex remap is for "
            + std::to_string(remap.vertexCount) + ".";
        return ResultCode::Unexpected;
    }
    ApplyVertexRemap(frame, remap.remap, vertexCount, remap.uniqueCount);
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
