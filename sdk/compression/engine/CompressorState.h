// The lifecycle state of a sequence compressor.
#pragma once

#include <cstdint>

namespace Orvalo::QRV::Compression {

// Only Finish moves a compressor out of Begun, and nothing moves it back.
enum class CompressorState : uint32_t {
    Begun = 0, // accepts frames
    Finished = 1, // a Finish succeeded
    Failed = 2, // a Finish failed; the compressor can only be released
};

} // namespace Orvalo::QRV::Compression
