// How many threads the importer sizes its own pools and batches for.
#pragma once

#include <cstdint>

namespace AlembicImporter {

// The hardware thread count (at least 1) when maxThreads is 0 or, read as an unsigned 32-bit
// value, larger than it (a negative maxThreads among them); maxThreads otherwise.
uint32_t ImporterThreadCount(int32_t maxThreads);

} // namespace AlembicImporter
