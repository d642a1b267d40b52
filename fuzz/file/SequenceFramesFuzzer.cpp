// The container reader past its checksum: the harness stores the checksum the header
// region hashes to, so mutations reach the init segment, the frame directory and every
// frame's header (frame metadata and part counts blocks read from the file).
#include "../support/FuzzTarget.h"
#include "../support/SampleFiles.h"
#include "../support/SequenceReading.h"
#include "../support/SequenceSeeds.h"

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Fuzzing;

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds() { return SequenceFileSeeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> file(data, data + size);
    RepairHeaderChecksum(file);
    ReadSequence(file.data(), file.size());
    return 0;
}
