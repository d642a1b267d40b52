// The message for a frame number that an open sequence does not hold.
#include "decompression/MissingFrame.h"

namespace Orvalo::QRV::Decompression {

using OrvaloQRVFile::SequenceFileReader;

std::string DescribeMissingFrame(
    const OrvaloQRVFile::SequenceFileReaderHandle& fileReader, const SequenceInfo& info, int32_t frameNumber)
{
    const std::string base = "The sequence has no frame " + std::to_string(frameNumber);
    if (frameNumber < info.firstFrameNumber || frameNumber > info.lastFrameNumber) {
        return base + ", its frame range is " + std::to_string(info.firstFrameNumber) + "-"
            + std::to_string(info.lastFrameNumber) + ".";
    }
    // The first stored frame whose number is not below the one asked for.
    uint32_t low = 0;
    uint32_t high = info.frameCount;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        int32_t number = 0;
        if (SequenceFileReader::GetFrameNumber(fileReader, middle, &number) != ResultCode::Success)
            return base + ".";
        if (number < frameNumber)
            low = middle + 1;
        else
            high = middle;
    }
    int32_t below = 0;
    int32_t above = 0;
    if (low == 0 || SequenceFileReader::GetFrameNumber(fileReader, low - 1, &below) != ResultCode::Success
        || SequenceFileReader::GetFrameNumber(fileReader, low, &above) != ResultCode::Success)
        return base + ".";
    return base + ", the nearest frames are " + std::to_string(below) + " and " + std::to_string(above) + ".";
}

} // namespace Orvalo::QRV::Decompression
