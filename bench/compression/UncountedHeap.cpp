// The heap-peak calls of the comparison runs for a program that does not count its
// allocations: a counter in every allocation would slow the compressor's workers that the
// same program times. Peaks read as 0.
#include "../codec/comparison/HeapPeak.h"

namespace Orvalo::Bench {

size_t LiveHeapBytes() { return 0; }

void ResetHeapPeak() { }

size_t PeakSinceReset() { return 0; }

} // namespace Orvalo::Bench
