// The importer's thread count.
#include "importer/scene/ImporterThreads.h"

#include <algorithm>
#include <thread>

namespace AlembicImporter {

// Bounds a requested thread count by the hardware's: with 8 hardware threads, 3 gives 3, while 0,
// 12 and -1 (4294967295 once unsigned) give 8.
uint32_t ImporterThreadCount(int32_t maxThreads)
{
    // The standard lets hardware_concurrency return 0 when the count is unknown.
    const uint32_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const auto requested = static_cast<uint32_t>(maxThreads);
    return requested == 0 || requested > hardware ? hardware : requested;
}

} // namespace AlembicImporter
