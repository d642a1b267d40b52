// Free memory and hardware threads: the meminfo and cgroup texts read as the kernel writes
// them, and the live figures of this machine.
#include "platform/MachineResources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using namespace Orvalo::Platform;

TEST(MachineResources, MemAvailableFromMeminfo)
{
    constexpr std::string_view kMeminfo = "MemTotal:       32768000 kB\n"
                                          "MemFree:         1000000 kB\n"
                                          "MemAvailable:   22311480 kB\n"
                                          "Buffers:          123456 kB\n";
    EXPECT_EQ(ParseMemAvailable(kMeminfo), std::optional<uint64_t>(uint64_t(22311480) * 1024));
    EXPECT_EQ(ParseMemAvailable("MemAvailable: 7 kB"), std::optional<uint64_t>(7 * 1024));
    EXPECT_EQ(ParseMemAvailable("MemTotal: 5 kB\n"), std::nullopt);
    EXPECT_EQ(ParseMemAvailable("MemAvailable: lots kB\n"), std::nullopt);
    EXPECT_EQ(ParseMemAvailable("XMemAvailable: 5 kB\n"), std::nullopt);
    // A figure that would wrap when turned into bytes is no figure.
    EXPECT_EQ(ParseMemAvailable("MemAvailable: 18446744073709551615 kB\n"), std::nullopt);
    EXPECT_EQ(ParseMemAvailable(""), std::nullopt);
}

TEST(MachineResources, CgroupHeadroom)
{
    EXPECT_EQ(CgroupHeadroom("4294967296\n", "1073741824\n"), std::optional<uint64_t>(uint64_t(3) << 30));
    EXPECT_EQ(CgroupHeadroom("1000\n", "1500\n"), std::optional<uint64_t>(0));
    EXPECT_EQ(CgroupHeadroom("max\n", "1000\n"), std::nullopt);
    // cgroup v1's "no limit".
    EXPECT_EQ(CgroupHeadroom("9223372036854771712\n", "11748716544\n"), std::nullopt);
    EXPECT_EQ(CgroupHeadroom("", "5"), std::nullopt);
    // Without a usage figure the limit alone bounds.
    EXPECT_EQ(CgroupHeadroom("2048", ""), std::optional<uint64_t>(2048));
}

TEST(MachineResources, CgroupPathOfTheProcess)
{
    constexpr std::string_view kHybrid = "9:name=systemd:/\n"
                                         "4:memory:/process_api/056a\n"
                                         "3:cpu,cpuacct:/\n"
                                         "0::/user.slice/session-1.scope\n";
    EXPECT_EQ(CgroupPath(kHybrid, false), std::optional<std::string_view>("/process_api/056a"));
    EXPECT_EQ(CgroupPath(kHybrid, true), std::optional<std::string_view>("/user.slice/session-1.scope"));
    EXPECT_EQ(CgroupPath("5:cpu,memory,pids:/a\n", false), std::optional<std::string_view>("/a"));
    EXPECT_EQ(CgroupPath("5:cpu,memoryx:/a\n", false), std::nullopt);
    EXPECT_EQ(CgroupPath("0::/\n", false), std::nullopt);
    EXPECT_EQ(CgroupPath("garbage", true), std::nullopt);
}

TEST(MachineResources, LiveFigures)
{
    const MachineResources machine = QueryMachineResources();
    EXPECT_GE(machine.hardwareThreads, 1u);
    // Every Linux kernel since 3.14 reports MemAvailable.
    EXPECT_GT(machine.availableMemory, 0u);
}
