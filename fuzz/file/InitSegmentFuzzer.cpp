// The init segment parser on its own, as a reader meets it once the header checksum has
// passed: the bytes need not hash right to reach every check of the parser.
#include "../support/FuzzTarget.h"
#include "../support/SampleFiles.h"

#include "file/format/InitSegment.h"
#include "file/reading/SequenceDecoder.h"

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Fuzzing;

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    std::vector<FuzzSeed> seeds;
    const std::vector<InitSegmentRecord> records = SampleInitRecords();
    const char* names[] = { "full_lists", "position_only" };
    for (size_t i = 0; i < records.size(); ++i) {
        FuzzSeed seed { names[i], {} };
        WriteInitSegment(records[i], seed.bytes);
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteCursor cursor(data, size);
    InitSegmentRecord record;
    const ResultCode result = SequenceDecoder::ParseInitSegment(cursor, record);
    ORVALO_QRV_FUZZ_CHECK(result == ResultCode::Success || result == ResultCode::FileCorrupted);
    if (result != ResultCode::Success)
        return 0;

    // The parser accepts only what the writer makes: writing the record back gives the
    // bytes it was read from.
    std::vector<uint8_t> written;
    WriteInitSegment(record, written);
    ORVALO_QRV_FUZZ_CHECK(written.size() == cursor.Position());
    ORVALO_QRV_FUZZ_CHECK(std::equal(written.begin(), written.end(), data));
    return 0;
}
