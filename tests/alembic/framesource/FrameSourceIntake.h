// The compressor's side of a frame source, for tests: several threads load frames ahead in
// index order, frames are added in index order and released once added, and the first failed
// load stops the intake.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace OrvaloAlembicTest {

struct IntakeRun {
    std::vector<uint32_t> added; // in the order they were added
    bool failed = false;
    uint32_t failedIndex = 0; // the lowest index whose load failed
    std::vector<uint32_t> released; // every index released, in order of release
};

// `threads` threads load while fewer than readAhead frames are loading or loaded and not yet
// added; loads start in index order. Each frame is added (`add` sees its FrameData, which must
// still be valid) and then released. After a failure no load starts; the frames before the
// failed one are still added, the loaded ones after it are released without being added.
// Returns once every thread has ended: no callback runs after it.
IntakeRun RunIntake(const Orvalo::QRV::FrameSource& source, unsigned threads, unsigned readAhead,
    const std::function<void(uint32_t, const Orvalo::QRV::FrameData&)>& add);

} // namespace OrvaloAlembicTest
