// The frame source behind the compressor's FrameSource: loads a frame of the open scene (or
// repeats an earlier frame's mesh), hands it out as a FrameData, frees it on release and
// reports progress, which may cancel the work.
#pragma once

#include "importer/export/AlembicCompressionOptions.h"
#include "importer/frames/ImportedFrame.h"
#include "importer/scene/SceneInfo.h"

#include "OrvaloQRVSDK.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AlembicImporter {

// load and release run on the compressor's threads, several at once for different indices
// and in whatever order its read-ahead gives. stateMutex guards the maps and flags and is held
// only to update them or to wait; progressMutex serialises progress. Lock order: progressMutex
// before stateMutex. The scene and the options outlive the frame source, which outlives every
// load and release.
class AlembicFrameSource {
public:
    // Only when partialMeshletDedup is set and bakeGeometryTransforms is not does a frame
    // marked repeatable repeat the first frame of its run.
    AlembicFrameSource(const SceneInfo& scene, const Orvalo::QRV::CompressionSettings& settings,
        const AlembicCompressionOptions& options);

    AlembicFrameSource(const AlembicFrameSource&) = delete;
    AlembicFrameSource& operator=(const AlembicFrameSource&) = delete;

    // Reads (or repeats) the frame and fills `out`, which then points into the frame until it
    // is released. False after the first failure or a cancellation, and when this frame fails,
    // whose text is then recorded. Never throws: an exception becomes the frame's failure.
    bool LoadFrame(uint32_t index, Orvalo::QRV::FrameData& out) noexcept;
    // Frees a loaded frame, returns its buffers to the pool and counts progress; an index that
    // is not loaded is ignored and not counted. Never throws.
    void ReleaseFrame(uint32_t index) noexcept;
    // Keeps the text only when no failure is recorded yet; wakes every waiting load.
    void SetFirstError(std::string text) noexcept;
    // The FrameData of a read frame (repeatIndex -1) or of one that repeats frame repeatIndex.
    void FillFrameData(uint32_t index, int32_t repeatIndex, ImportedFrame& frame, Orvalo::QRV::FrameData& out) const;

    // What the driver reads once the compressor has stopped calling.
    std::string FirstError() const;
    bool Cancelled() const;

private:
    bool Load(uint32_t index, Orvalo::QRV::FrameData& out);
    void Release(uint32_t index);
    void RecordLoadFailure(uint32_t index, const char* what) noexcept;

    const SceneInfo* scene;
    const AlembicCompressionOptions* options;
    std::vector<std::string> geometryNames; // copied at construction; index = geometry id
    std::vector<int32_t> repeatSourceOfFrame; // per frame: -1, or the earlier frame it repeats
    std::vector<uint8_t> statusesWanted; // per frame: 1 when a later frame repeats it

    mutable std::mutex stateMutex;
    std::condition_variable stateChanged;
    std::map<uint32_t, std::vector<uint8_t>> publishedStatuses;
    std::map<uint32_t, std::unique_ptr<ImportedFrame>> loadedFrames;
    std::string firstError;
    bool cancelled = false;

    std::mutex progressMutex;
    uint32_t framesDone = 0;
};

// The FrameSource callbacks; userData is the AlembicFrameSource.
bool LoadFrameThunk(uint32_t index, Orvalo::QRV::FrameData* frame, void* userData) noexcept;
void ReleaseFrameThunk(uint32_t index, void* userData) noexcept;

} // namespace AlembicImporter
