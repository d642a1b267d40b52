// The sequence file reader past its checksum: the harness stores the checksum the
// header region hashes to, so mutations reach the frame info segment, the payload
// sections and the mesh decoding of every frame read.
#include "../support/FuzzTarget.h"
#include "../support/SampleFiles.h"
#include "../support/SequenceFileReading.h"
#include "../support/SequenceSeeds.h"

using namespace Orvalo::QRV::Fuzzing;

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds() { return SequenceFileSeeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> file(data, data + size);
    RepairHeaderChecksum(file);
    ReadSequenceFile(file.data(), file.size());
    return 0;
}
