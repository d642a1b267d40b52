// Runs of frames with equal keys, and the frames that may repeat their run's first frame.
#include "importer/scene/FindIdenticalFrames.h"

#include "importer/scene/FrameKey.h"
#include "importer/scene/ImporterThreads.h"
#include "importer/scene/KeyProperties.h"

#include "platform/Parallel.h"

#include <algorithm>
#include <cstring>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // Keys held at once per importer thread: enough to keep every thread busy, while the key
    // memory stays independent of the frame count.
    constexpr uint32_t kKeysPerThread = 4;
    // Frames whose keys cannot be read before the rest are left to be read on their own.
    constexpr uint32_t kMaxUnreadableFrames = 16;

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

    // From the last stored change of every key property on, every frame has the keys of that
    // frame: a header that declares millions of samples costs no more key reads than the
    // changes it stores. Baked world transforms are read per frame.
    uint64_t lastChange = frameCount - 1;
    if (!bake) {
        lastChange = 0;
        for (const KeyProperties& properties : keyProperties) {
            for (const IArrayProperty& property : properties.mainProperties) {
                lastChange = std::max<uint64_t>(lastChange, property.valid() ? property.getLastChangedIndex() : 0);
            }
            for (const auto& [kind, property] : properties.kindProperties) {
                lastChange = std::max<uint64_t>(lastChange, property.valid() ? property.getLastChangedIndex() : 0);
            }
        }
        lastChange = std::min<uint64_t>(lastChange, frameCount - 1);
    }

    const uint32_t batchSize = kKeysPerThread * ImporterThreadCount(maxThreads);
    std::vector<FrameKey> batch;
    FrameKey reference;
    uint32_t referenceFrame = 0;
    FrameKey lastKey; // the key of frame lastChange, which every later frame shares
    uint32_t unreadable = 0;
    const auto decide = [&](uint32_t frame, FrameKey& key, bool keepKey) {
        const bool joins = frame != 0 && key.valid && reference.valid && key.mainKeys == reference.mainKeys
            && (!anyHidden || SameVisibility(visibility, meshes.size(), frameCount, frame, referenceFrame));
        if (joins) {
            repeats[frame].index = referenceFrame;
            repeats[frame].repeatable = repeatableAllowed && key.kindKeys == reference.kindKeys
                && SameMatrices(key.worldMatrices, reference.worldMatrices);
        } else {
            reference = keepKey ? key : std::move(key);
            referenceFrame = frame;
        }
    };
    for (uint32_t first = 0; first <= lastChange;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(batchSize, lastChange + 1 - first));
        batch.assign(count, FrameKey {});
        Orvalo::Platform::ParallelFor(count, [&](size_t k) {
            batch[k] = ComputeFrameKey(keyProperties, parentChains, first + static_cast<uint32_t>(k), bake);
        });
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t frame = first + k;
            unreadable += batch[k].valid ? 0 : 1;
            if (frame == lastChange) {
                lastKey = batch[k];
            }
            decide(frame, batch[k], false);
        }
        // A damaged archive whose keys keep failing: every further frame is read on its own, as
        // an unreadable key would have it, without paying for more failed reads.
        if (unreadable >= kMaxUnreadableFrames) {
            return repeats;
        }
        first += count;
    }
    if (anyHidden) {
        for (uint64_t frame = lastChange + 1; frame < frameCount; ++frame) {
            decide(static_cast<uint32_t>(frame), lastKey, true);
        }
    } else if (lastChange + 1 < frameCount) {
        // Every later frame has the same keys and visibility as the first of them, and so the
        // same outcome: it joins the current run (or, with unreadable keys, stands alone).
        const auto firstLater = static_cast<uint32_t>(lastChange + 1);
        decide(firstLater, lastKey, true);
        if (repeats[firstLater].index != firstLater) {
            for (uint64_t frame = firstLater + uint64_t { 1 }; frame < frameCount; ++frame) {
                repeats[frame] = repeats[firstLater];
            }
        }
    }
    return repeats;
}

} // namespace AlembicImporter
