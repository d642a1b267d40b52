// Opening a .qrvm file as a user does, through a path with the sequence file reader
// (its checksum check in place, so the check itself is fuzzed), then reading every frame.
#include "../support/FuzzTarget.h"
#include "../support/SampleFiles.h"
#include "../support/SequenceFileReading.h"
#include "../support/SequenceSeeds.h"

using namespace Orvalo::QRV::Fuzzing;

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds() { return SequenceFileSeeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadSequenceFile(data, size);
    return 0;
}
