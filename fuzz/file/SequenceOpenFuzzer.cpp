// Opening a .qrvm file as a user does: the probe on a standard stream (seeks to any
// 64-bit position included), the header region read whole, and the container reader's
// Open over it, whose checksum check stays in place, so the check itself is fuzzed.
#include "../support/FuzzTarget.h"
#include "../support/SampleFiles.h"
#include "../support/SequenceReading.h"
#include "../support/SequenceSeeds.h"

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Fuzzing;

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    const std::vector<InitSegmentRecord> records = SampleInitRecords();
    std::vector<FuzzSeed> seeds = SequenceFileSeeds();
    // No frame directory after the init segment: refused once the checksum passes.
    seeds.push_back({ "init_segment_only", SampleFileStart(records.at(0), 64) });
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadSequence(data, size);
    return 0;
}
