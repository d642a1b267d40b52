// Runs of frames with equal keys, and the frames that may repeat their run's first frame.
#include "importer/FindIdenticalFrames.h"

#include "importer/FrameKey.h"
#include "importer/ImporterThreads.h"
#include "importer/KeyProperties.h"

#include "platform/Parallel.h"

#include <algorithm>
#include <cstring>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // Keys held at once per importer thread: enough to keep every thread busy, while the key
    // memory stays independent of the frame count.
    constexpr uint32_t kKeysPerThread = 4;

    bool SameMatrices(const std::vector<Imath::M44d>& first, const std::vector<Imath::M44d>& second)
    {
        return first.size() == second.size()
            && (first.empty() || std::memcmp(first.data(), second.data(), first.size() * sizeof(Imath::M44d)) == 0);
    }

    bool SameVisibility(
        std::span<const uint8_t> visibility, uint64_t meshCount, uint32_t frameCount, uint32_t frame, uint32_t other)
    {
        for (uint64_t m = 0; m < meshCount; ++m) {
            const uint64_t row = m * frameCount;
            if (row + std::max(frame, other) >= visibility.size()) {
                return false;
            }
            if (visibility[row + frame] != visibility[row + other]) {
                return false;
            }
        }
        return true;
    }

} // namespace

std::vector<FrameRepeat> FindIdenticalFrames(std::span<const IPolyMesh> meshes,
    std::span<const std::vector<IXform>> parentChains, uint32_t frameCount,
    const Orvalo::QRV::CompressionSettings& settings, bool repeatableAllowed, int32_t maxThreads,
    std::span<const uint8_t> visibility, bool anyHidden)
{
    std::vector<FrameRepeat> repeats(frameCount);
    for (uint32_t frame = 0; frame < frameCount; ++frame) {
        repeats[frame].index = frame;
    }
    if (frameCount <= 1) {
        return repeats;
    }
    const bool bake = settings.bakeGeometryTransforms;
    std::vector<KeyProperties> keyProperties;
    keyProperties.reserve(meshes.size());
    for (const IPolyMesh& mesh : meshes) {
        keyProperties.push_back(CollectKeyProperties(mesh, settings.recomputeNormals));
    }

    const uint32_t batchSize = kKeysPerThread * ImporterThreadCount(maxThreads);
    std::vector<FrameKey> batch;
    FrameKey reference;
    uint32_t referenceFrame = 0;
    for (uint32_t first = 0; first < frameCount;) {
        const uint32_t count = std::min(batchSize, frameCount - first);
        batch.assign(count, FrameKey {});
        Orvalo::Platform::ParallelFor(count, [&](size_t k) {
            batch[k] = ComputeFrameKey(keyProperties, parentChains, first + static_cast<uint32_t>(k), bake);
        });
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t frame = first + k;
            FrameKey& key = batch[k];
            const bool joins = frame != 0 && key.valid && reference.valid && key.mainKeys == reference.mainKeys
                && (!anyHidden || SameVisibility(visibility, meshes.size(), frameCount, frame, referenceFrame));
            if (joins) {
                repeats[frame].index = referenceFrame;
                repeats[frame].repeatable = repeatableAllowed && key.kindKeys == reference.kindKeys
                    && SameMatrices(key.worldMatrices, reference.worldMatrices);
            } else {
                reference = std::move(key);
                referenceFrame = frame;
            }
        }
        first += count;
    }
    return repeats;
}

} // namespace AlembicImporter
