// Warning lines: a replaced sink gets every line whole from several threads at once, and the
// previous sink comes back when the capture ends.
#include "../ImporterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;

    TEST(WarningLinesThreads, LinesFromSeveralThreadsArriveWhole)
    {
        std::vector<std::string> outer;
        const WarningSink previous = SetWarningSink([&](const std::string& line) { outer.push_back(line); });
        {
            WarningCapture capture;
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([t] {
                    for (int i = 0; i < 100; ++i) {
                        WriteWarningLine("Warning: thread " + std::to_string(t) + " line " + std::to_string(i));
                    }
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            std::vector<std::string> lines = capture.Lines();
            ASSERT_EQ(lines.size(), 400u);
            std::sort(lines.begin(), lines.end());
            EXPECT_TRUE(std::binary_search(lines.begin(), lines.end(), "Warning: thread 3 line 99"));
            EXPECT_TRUE(std::adjacent_find(lines.begin(), lines.end()) == lines.end());
        }
        // The capture put the outer sink back.
        WriteWarningLine("after");
        EXPECT_EQ(outer, (std::vector<std::string> { "after" }));
        SetWarningSink(previous);
    }

} // namespace
} // namespace OrvaloAlembicTest
