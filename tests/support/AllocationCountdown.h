// Fails one allocation of a call: armed with the number of allocations still allowed, it
// fails the next one after them, once, and is disarmed again. A test program's replaced
// operator new asks it about every allocation, from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace OrvaloQRVTest {

class AllocationCountdown {
public:
    void Arm(int64_t allowed) { left.store(allowed); }

    // Disarms it; true when the armed failure was reached.
    bool Disarm() { return left.exchange(-1) < 0; }

    // Counts an allocation; true for the one that must fail.
    bool Fails()
    {
        int64_t count = left.load();
        while (count >= 0 && !left.compare_exchange_weak(count, count - 1)) { }
        return count == 0;
    }

private:
    std::atomic<int64_t> left { -1 }; // -1: disarmed
};

} // namespace OrvaloQRVTest
