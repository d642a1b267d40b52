// The texts the thread budget reads from the kernel: /proc/meminfo, a cgroup's memory limit
// and usage, and /proc/self/cgroup. Any bytes give a figure or none, never a crash; a
// headroom never exceeds its limit and a cgroup path is a piece of its text.
//
// Input: three texts separated by 0x00 bytes (meminfo, "limit\nusage", self cgroup);
// missing texts are empty.
#include "../support/FuzzTarget.h"

#include "platform/MachineResources.h"

#include <charconv>
#include <string_view>

using namespace Orvalo::QRV::Fuzzing;
using namespace Orvalo::Platform;

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    const auto seed
        = [](std::string name, std::string_view meminfo, std::string_view cgroupFiles, std::string_view selfCgroup) {
              std::vector<uint8_t> bytes(meminfo.begin(), meminfo.end());
              bytes.push_back(0);
              bytes.insert(bytes.end(), cgroupFiles.begin(), cgroupFiles.end());
              bytes.push_back(0);
              bytes.insert(bytes.end(), selfCgroup.begin(), selfCgroup.end());
              return FuzzSeed { std::move(name), std::move(bytes) };
          };
    return {
        seed("v1_unlimited", "MemTotal:       32768000 kB\nMemFree:         1000000 kB\nMemAvailable:   22311480 kB\n",
            "9223372036854771712\n11748716544\n", "4:memory:/process_api/056a\n0::/\n"),
        seed(
            "v2_limited", "MemAvailable: 1048576 kB\n", "4294967296\n1073741824\n", "0::/user.slice/session-1.scope\n"),
        seed("v2_max", "MemAvailable: 7 kB", "max\n12\n", "0::/\n"),
        seed("over_limit", "MemAvailable:\n", "1000\n1500\n", "5:cpu,memory,pids:/a\n"),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const std::string_view meminfo = input.substr(0, first);
    const std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    const size_t second = rest.find('\0');
    const std::string_view cgroupFiles = rest.substr(0, second);
    const std::string_view selfCgroup = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    (void)ParseMemAvailable(meminfo);

    const size_t newline = cgroupFiles.find('\n');
    const std::string_view limitText = cgroupFiles.substr(0, newline);
    const std::string_view usageText
        = newline == std::string_view::npos ? std::string_view() : cgroupFiles.substr(newline + 1);
    if (const std::optional<uint64_t> headroom = CgroupHeadroom(limitText, usageText)) {
        // Only a limit that reads as a number gives a headroom, and never more than it.
        std::string_view digits = limitText;
        while (!digits.empty()
            && (digits.back() == '\n' || digits.back() == ' ' || digits.back() == '\r' || digits.back() == '\t'))
            digits.remove_suffix(1);
        while (!digits.empty()
            && (digits.front() == ' ' || digits.front() == '\t' || digits.front() == '\n' || digits.front() == '\r'))
            digits.remove_prefix(1);
        uint64_t limit = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
        ORVALO_QRV_FUZZ_CHECK(error == std::errc() && end == digits.data() + digits.size());
        ORVALO_QRV_FUZZ_CHECK(*headroom <= limit);
    }

    for (const bool v2 : { false, true }) {
        if (const std::optional<std::string_view> path = CgroupPath(selfCgroup, v2)) {
            ORVALO_QRV_FUZZ_CHECK(path->data() >= selfCgroup.data()
                && path->data() + path->size() <= selfCgroup.data() + selfCgroup.size());
        }
    }
    return 0;
}
