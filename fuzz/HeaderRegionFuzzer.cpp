// Opening a .qrvm file as far as the reader goes today: the probe on a standard stream, as
// a user's file is read (seeks to any 64-bit position included), the header
// region read whole, its checksum checked (so the check itself is fuzzed: an input whose
// checksum fails stops here, as it does for a user) and the init segment parsed.
#include "support/FuzzTarget.h"
#include "support/SampleFiles.h"

#include "file/StdStreamWrapper.h"
#include "file/SequenceDecoder.h"

#include <sstream>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Fuzzing;

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    const std::vector<InitSegmentRecord> records = SampleInitRecords();
    return {
        { "full_lists", SampleFileStart(records.at(0), 64) },
        { "position_only", SampleFileStart(records.at(1), 1) },
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    Orvalo::STDIStreamWrapper stream(&file);

    uint64_t headerRegionSize = 0;
    const ResultCode probed = ProbeFileHeader(&stream, &headerRegionSize);
    if (probed != ResultCode::Success)
        return 0;
    // The probe found the byte at totalSize - 1, and the region lies before it.
    ORVALO_QRV_FUZZ_CHECK(headerRegionSize >= kFileHeaderSize && headerRegionSize < size);

    std::vector<uint8_t> region(headerRegionSize);
    stream.seekg(0);
    stream.read(std::span<uint8_t>(region));
    ORVALO_QRV_FUZZ_CHECK(!stream.fail());

    ByteCursor cursor(region);
    FileHeader header;
    ORVALO_QRV_FUZZ_CHECK(ReadFileHeader(cursor, header));
    if (header.checksum != HeaderChecksum(region))
        return 0;

    InitSegmentRecord record;
    const ResultCode parsed = SequenceDecoder::ParseInitSegment(cursor, record);
    ORVALO_QRV_FUZZ_CHECK(parsed == ResultCode::Success || parsed == ResultCode::FileCorrupted);
    return 0;
}
