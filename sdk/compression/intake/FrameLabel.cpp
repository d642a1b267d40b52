// The prefix that names one frame in messages.
#include "compression/intake/FrameLabel.h"

namespace Orvalo::QRV::Compression {

std::string FrameLabel(int32_t frameNumber) { return "Frame " + std::to_string(frameNumber) + ": "; }

} // namespace Orvalo::QRV::Compression
