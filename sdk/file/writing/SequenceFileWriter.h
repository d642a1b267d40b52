// The sequence file writer: turns the encoded frames of a sequence into one
// .qrvm file, either streamed (frames arrive one by one, their mesh sections go
// to the payload temp file at once and their compressed meshes are dropped) or
// in one pass from an in-memory list of frames.
//
// Used by one thread at a time; it takes no lock.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/EncodedFrame.h"
#include "file/format/MeshSections.h"
#include "file/format/SequenceDescription.h"
#include "file/io/PayloadFile.h"
#include "file/writing/MeshSectionStore.h"
#include "file/writing/SequenceEncoder.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace OrvaloQRVFile {

using Orvalo::QRV::EncodedFrame;
using Orvalo::QRV::ResultCode;
using Orvalo::QRV::SequenceDescription;

inline constexpr uint32_t kNoRepeat = 0xFFFFFFFFu;

class SequenceFileWriter {
public:
    SequenceFileWriter() = default;
    SequenceFileWriter(const SequenceFileWriter&) = delete;
    SequenceFileWriter& operator=(const SequenceFileWriter&) = delete;

    // Sends the payload to a temp file at `path`, which is deleted with the
    // writer. Only before the first payload byte.
    ResultCode OpenPayloadFile(const std::string& path, std::string& error);

    // Takes the frame whatever the result. Its mesh sections are stored at once
    // and its meshes released. repeatIndex names the earlier frame (counted in
    // the order frames were added) whose mesh this frame repeats, or kNoRepeat.
    ResultCode AddFrame(EncodedFrame&& frame, uint32_t repeatIndex, std::string& error);

    // The metadata of the storeIndex-th frame given to AddFrame; the caller
    // keeps storeIndex below the number of frames added.
    void SetFrameMetadata(uint32_t storeIndex, std::vector<Orvalo::QRV::Encoding::MetadataPair>&& pairs);

    // Drops frames without mesh and without socket transforms from both ends,
    // unless every frame is such a frame. Returns the number dropped.
    uint32_t TrimEmptyFrames();

    // Writes the file once; afterwards the writer only refuses.
    ResultCode Finish(const std::string& path, const SequenceDescription& description, std::string& error);

private:
    // The test hook of this subsystem's tests (defined there): reads what the
    // writer holds, changes nothing.
    friend class SequenceFileWriterProbe;
    // Adds the caller's frames by reference, without taking them.
    friend ResultCode WriteSequenceFile(const std::string& path, std::span<const EncodedFrame> frames,
        const SequenceDescription& description, std::string& error);

    // Records frame F (kept by reference) under the next frame index.
    ResultCode AddFrameRecord(const EncodedFrame& frame, uint32_t repeatIndex, std::string& error);
    bool IsEmptyFrame(size_t frameIndex) const;
    // Checks the frames and the description, then writes the file under a
    // temporary name and renames it over the path; a failed write leaves the
    // path as it was.
    ResultCode WriteFile(const std::string& path, const SequenceDescription& description, std::string& error);

    // Declared before the encoder so that it outlives it: the encoder reads and
    // writes through it.
    std::unique_ptr<PayloadFile> payloadFile;
    Orvalo::QRV::Encoding::SequenceEncoder encoder;
    MeshSectionStore sectionStore { encoder };
    std::deque<EncodedFrame> frameStore;
    std::vector<const EncodedFrame*> frames;
    std::vector<FrameSectionRecord> records;
    bool finished = false;
};

using SequenceFileWriterHandle = std::unique_ptr<SequenceFileWriter>;

// A new writer in its initial state: payload in memory, no frames.
void CreateSequenceFileWriter(SequenceFileWriterHandle& handle);

// Writes the caller's frames (read in place, never changed) as one file.
ResultCode WriteSequenceFile(const std::string& path, std::span<const EncodedFrame> frames,
    const SequenceDescription& description, std::string& error);

// The built-in name of a type; "custom" for 7 and 10 to 63; else "unknown".
const char* AttributeName(uint32_t type);

// [first, end): from the first element that is not empty to one past the last;
// (0, n) when every element is empty.
std::pair<uint64_t, uint64_t> FindNonEmptyRange(uint64_t count, const std::function<bool(uint64_t)>& isEmpty);

} // namespace OrvaloQRVFile
