// Heap accounting for the comparison program: every operator new of the
// process (our libraries, meshoptimizer and Draco alike) is counted, so the
// peak of live heap bytes during one call can be read back.
#pragma once

#include <cstddef>

namespace Orvalo::Bench {

size_t LiveHeapBytes();

// Resets the peak to the bytes live now; PeakSinceReset() is then the most
// that was live at any point since, minus what was live at the reset.
void ResetHeapPeak();
size_t PeakSinceReset();

} // namespace Orvalo::Bench
