// A .qrvm file opened and read the way the SDK's exports do: through a path, with the
// sequence file reader, every frame rebuilt in turn.
#pragma once

#include "support/FuzzTarget.h"
#include "support/ScratchFile.h"

#include "file/SequenceFileReader.h"

namespace Orvalo::QRV::Fuzzing {

// Damaged directories may claim many frames; a few show whether reading them is safe.
inline constexpr uint32_t kMaxFramesRead = 32;

inline void ReadSequenceFile(const uint8_t* data, size_t size)
{
    static ScratchFile scratch("input.qrvm");
    const std::string& path = scratch.Write(data, size);
    OrvaloQRVFile::SequenceFileReaderHandle handle;
    std::string error;
    const ResultCode opened = OrvaloQRVFile::SequenceFileReader::Open(handle, path, error);
    ORVALO_QRV_FUZZ_CHECK((opened == ResultCode::Success) == (handle != nullptr));
    ORVALO_QRV_FUZZ_CHECK(opened == ResultCode::Success || !error.empty());
    if (opened != ResultCode::Success)
        return;
    const uint32_t frameCount = OrvaloQRVFile::SequenceFileReader::GetFrameCount(handle);
    for (uint32_t i = 0; i < frameCount && i < kMaxFramesRead; ++i) {
        EncodedFrame frame;
        std::string frameError;
        const ResultCode read = OrvaloQRVFile::SequenceFileReader::ReadFrame(handle, i, frame, frameError);
        ORVALO_QRV_FUZZ_CHECK(read == ResultCode::Success || !frameError.empty());
    }
}

} // namespace Orvalo::QRV::Fuzzing
