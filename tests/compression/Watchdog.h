// Turns a deadlock into a failure: a test that outlives its limit aborts the test program
// with its name, instead of hanging the run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace OrvaloQRVTest {

class Watchdog {
public:
    // Generous: sanitizer builds on two shared cores run far slower than a release build.
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(180))
        : name(CurrentTestName())
        , guard([this, limit] {
            std::unique_lock lock(mutex);
            if (!stopped.wait_for(lock, limit, [this] { return finished; })) {
                std::fprintf(stderr, "Watchdog: %s still runs after %lld s; deadlocked?\n", name.c_str(),
                    static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::abort();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        stopped.notify_all();
        guard.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static std::string CurrentTestName()
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
    }

    std::string name;
    std::mutex mutex;
    std::condition_variable stopped;
    bool finished = false;
    // Last: it starts once the members it reads exist.
    std::thread guard;
};

// A test whose threads could deadlock: the watchdog runs for its whole body.
class WatchedTest : public ::testing::Test {
protected:
    Watchdog watchdog;
};

} // namespace OrvaloQRVTest
