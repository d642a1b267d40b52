// Vertex cache and overdraw order with meshoptimizer, over the whole mesh or range by range.
#include "compression/preparation/VertexOrderOptimization.h"

#include "compression/preparation/TriangleIndexBuffer.h"
#include "compression/preparation/VertexCacheOrder.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Orvalo::QRV::Compression {
namespace {

    // Reorders triangles for the vertex cache and then, where positions are given, for overdraw. A
    // single range goes straight to the optimisers on the frame's own indices. Several ranges pass
    // one by one through a shared optimizer, which translates each to compact local vertex
    // numbers, reorders it and writes frame indices back, so triangles never leave their range.
    // Its lookup table is sized once for the frame and must be all kUnseen between ranges.
    constexpr uint32_t kUnseen = 0xFFFFFFFF;

    // A range's own vertices, numbered by their order in the frame, so that the optimisers'
    // work follows the range's size rather than the frame's.
    class RangeOptimizer {
    public:
        RangeOptimizer(RawFrame& frame, uint64_t vertexCount, const float* positions, size_t positionStride)
            : frame_(frame)
            , positions_(reinterpret_cast<const unsigned char*>(positions))
            , positionStride_(positionStride)
            , localIndex_(size_t(vertexCount), kUnseen)
        {
        }

        void Optimize(const PartRange& range)
        {
            uint32_t* indices = IndexBuffer(frame_.triangles).data() + range.firstTriangle * 3;
            const size_t indexCount = size_t(range.triangleCount) * 3;

            vertices_.clear();
            for (size_t i = 0; i < indexCount; ++i) {
                uint32_t& local = localIndex_[indices[i]];
                if (local == kUnseen) {
                    // Any value but kUnseen marks the vertex as collected, so repeated uses add it
                    // once; its real number follows after the sort.
                    local = 0;
                    vertices_.push_back(indices[i]);
                }
            }
            // Sorting lets local numbers follow frame order: vertices 40, 7, 12 become 2, 0, 1.
            std::sort(vertices_.begin(), vertices_.end());
            for (size_t k = 0; k < vertices_.size(); ++k)
                localIndex_[vertices_[k]] = uint32_t(k);

            localIndices_.resize(indexCount);
            for (size_t i = 0; i < indexCount; ++i)
                localIndices_[i] = localIndex_[indices[i]];

            OptimizeVertexCache(localIndices_, vertices_.size());
            if (positions_ != nullptr) {
                localPositions_.resize(vertices_.size() * 3);
                // The stride counts bytes, hence the byte pointer; the copies are packed as three
                // floats in local order, matching the local indices.
                for (size_t k = 0; k < vertices_.size(); ++k) {
                    std::memcpy(&localPositions_[k * 3], positions_ + size_t(vertices_[k]) * positionStride_,
                        3 * sizeof(float));
                }
                // Runs after the cache pass because it expects cache-ordered triangles, and gives
                // up some of that order within the threshold.
                meshopt_optimizeOverdraw(localIndices_.data(), localIndices_.data(), indexCount, localPositions_.data(),
                    vertices_.size(), 3 * sizeof(float), kOverdrawThreshold);
            }

            for (size_t i = 0; i < indexCount; ++i)
                indices[i] = vertices_[localIndices_[i]];
            // Resets just the entries this range touched, which keeps the cost tied to the range
            // and lets the next one, even if it shares vertices, start from a clear table.
            for (const uint32_t vertex : vertices_)
                localIndex_[vertex] = kUnseen;
        }

    private:
        RawFrame& frame_;
        const unsigned char* positions_;
        size_t positionStride_;
        // Per frame vertex: its index within the range at hand, or kUnseen.
        std::vector<uint32_t> localIndex_;
        // The range's vertices, ascending.
        std::vector<uint32_t> vertices_;
        std::vector<uint32_t> localIndices_;
        std::vector<float> localPositions_;
    };

} // namespace

void OptimizeVertexOrder(RawFrame& frame, uint64_t vertexCount, const float* positions, size_t positionStride,
    std::span<const PartRange> ranges)
{
    // One range is taken to be the whole mesh: its bounds are not read, and the local copies are
    // spared.
    if (ranges.size() == 1) {
        uint32_t* indices = IndexBuffer(frame.triangles).data();
        const size_t indexCount = frame.triangles.size() * 3;
        OptimizeVertexCache({ indices, indexCount }, size_t(vertexCount));
        if (positions != nullptr) {
            meshopt_optimizeOverdraw(
                indices, indices, indexCount, positions, size_t(vertexCount), positionStride, kOverdrawThreshold);
        }
        return;
    }
    if (ranges.empty())
        return;
    RangeOptimizer optimizer(frame, vertexCount, positions, positionStride);
    for (const PartRange& range : ranges)
        optimizer.Optimize(range);
}

} // namespace Orvalo::QRV::Compression
