// The reader's message helpers.
#include "file/reading/ReaderMessages.h"

#include "file/io/ResultMessages.h"

namespace OrvaloQRVFile {

using Orvalo::QRV::ResultCode;

// The text is rewritten in place, so a second call on the same string stacks a second prefix.
// Index 3 turns "bad" into "Frame 3: bad".
ResultCode FrameError(uint32_t frameIndex, ResultCode code, std::string& error)
{
    error = "Frame " + std::to_string(frameIndex) + ": " + error;
    return code;
}

std::string FrameErrorText(std::string_view what, ResultCode code)
{
    std::string text(what);
    text += ": ";
    text += Orvalo::QRV::ResultToString(code);
    return text;
}

} // namespace OrvaloQRVFile
