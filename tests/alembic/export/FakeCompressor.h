// A stand-in for the SDK's sequence compressor, so that the export's driver can be tested for
// the order of its outcomes with every step failing at will. This test program
// defines Orvalo_QRV_Compression_CreateSequenceCompressor itself: the importer's call binds to
// that definition at link time, which hands out the fake, or the SDK's own compressor when a
// test asks for it.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace OrvaloAlembicTest {

struct FakeCompressorScript {
    bool useRealSdk = false; // creation goes to the SDK's own export
    Orvalo::QRV::ResultCode createCode = Orvalo::QRV::ResultCode::Success;
    Orvalo::QRV::ResultCode setOutputCode = Orvalo::QRV::ResultCode::Success;
    // What AddFrameSource returns once it has loaded, added and released every frame.
    Orvalo::QRV::ResultCode addCode = Orvalo::QRV::ResultCode::Success;
    Orvalo::QRV::ResultCode finishCode = Orvalo::QRV::ResultCode::Success;
    // Called with each loaded frame's index and FrameData, and the source, before the frame is
    // released.
    std::function<void(uint32_t, const Orvalo::QRV::FrameData&, const Orvalo::QRV::FrameSource&)> onFrame;
};

// What the fake saw, in order.
struct FakeCompressorRecord {
    std::vector<std::string> calls; // "Create", "SetOutputFile", "AddFrameSource", "Finish", "Release"
    Orvalo::QRV::CompressionSettings settings;
    Orvalo::QRV::SequenceCompressorOptions options;
    std::string outputPath;
    uint32_t sourceFrameCount = 0;
    std::vector<int32_t> frameNumbers; // of the frames loaded
};

// Every failure the fake reports carries the text "<operation> failed in the fake.".
void SetFakeCompressorScript(FakeCompressorScript script);
const FakeCompressorRecord& FakeRecord();

} // namespace OrvaloAlembicTest
