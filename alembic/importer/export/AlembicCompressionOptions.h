// What the export hands its driver and frame source besides the settings: thread limit,
// progress and status reporting, the compressor's log callback and the output path.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <functional>
#include <string>

namespace AlembicImporter {

// Built by the export on its stack; the driver and the frame source keep a pointer to it
// for the whole call.
struct AlembicCompressionOptions {
    // The export's maxThreads, unchanged: the compressor's thread count and the limit of the
    // importer's own batches and pools.
    int32_t maxThreads = 0;
    // Called with (framesDone, frameCount) after each released frame, one call at a time;
    // false asks for cancellation. Empty: no progress and no cancellation.
    std::function<bool(uint32_t framesDone, uint32_t frameCount)> progress;
    // Called on the caller's thread with the driver's three status texts; may be empty.
    std::function<void(const std::string& text)> status;
    Orvalo::QRV::LogCallback logCallback = nullptr;
    void* logUserData = nullptr;
    // Empty: no output file is set and the sequence stays in memory.
    std::string outputPath;
};

} // namespace AlembicImporter
