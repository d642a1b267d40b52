// What a sequence compressor keeps of the host's options: thread and frame counts for the
// thread budget, the playback rate, and the log function.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Orvalo::QRV::Compression {

// Receives one message at a time; the text is NUL-terminated through c_str(). Empty when
// the host gave no log callback.
using LogFunction = std::function<void(LogSeverity severity, const std::string& text)>;

struct CompressorOptions {
    uint32_t threadCount = 0; // 0: the thread budget chooses
    uint32_t expectedFrameCount = 0; // 0 counts as 100
    PlaybackInfo playbackInfo = { 30, 1, 1 };
    LogFunction log;
};

} // namespace Orvalo::QRV::Compression
