// Free physical memory from /proc/meminfo and the memory cgroup, and the hardware thread
// count.
#include "platform/MachineResources.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace Orvalo::Platform {
namespace {

    // cgroup v1 reports "no limit" as the largest page-aligned signed 64-bit value; no real
    // limit comes near 2^62 bytes.
    constexpr uint64_t kNoLimitThreshold = uint64_t(1) << 62;

    // The whole file, or none. Files under /proc and /sys report a size of 0, so read to the
    // end instead of asking for the size.
    std::optional<std::string> ReadSmallFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad())
            return std::nullopt;
        return text;
    }

    std::string_view Trim(std::string_view text)
    {
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos)
            return {};
        const size_t last = text.find_last_not_of(" \t\r\n");
        return text.substr(first, last - first + 1);
    }

    // The whole text as one decimal number.
    std::optional<uint64_t> ParseNumber(std::string_view text)
    {
        text = Trim(text);
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            return std::nullopt;
        return value;
    }

    std::optional<uint64_t> Smaller(std::optional<uint64_t> a, std::optional<uint64_t> b)
    {
        if (!a)
            return b;
        if (!b)
            return a;
        return std::min(*a, *b);
    }

    // What the limit leaves, with the usage read from the file beside the limit's.
    std::optional<uint64_t> HeadroomBelowLimit(const std::string& limit, const std::string& usagePath)
    {
        const std::optional<std::string> usage = ReadSmallFile(usagePath);
        return CgroupHeadroom(limit, usage ? std::string_view(*usage) : std::string_view());
    }

    // The process's own group when its files are visible, else the mount's root (inside a
    // cgroup namespace the process's group is the root).
    std::optional<uint64_t> GroupHeadroom(const std::optional<std::string>& selfCgroup, bool v2)
    {
        const std::string mount = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        const char* limitName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        const char* usageName = v2 ? "/memory.current" : "/memory.usage_in_bytes";
        if (selfCgroup) {
            if (const std::optional<std::string_view> path = CgroupPath(*selfCgroup, v2)) {
                std::string directory = mount + std::string(*path);
                while (!directory.empty() && directory.back() == '/')
                    directory.pop_back();
                if (const std::optional<std::string> limit = ReadSmallFile(directory + limitName))
                    return HeadroomBelowLimit(*limit, directory + usageName);
            }
        }
        if (const std::optional<std::string> limit = ReadSmallFile(mount + limitName))
            return HeadroomBelowLimit(*limit, mount + usageName);
        return std::nullopt;
    }

} // namespace

std::optional<uint64_t> ParseMemAvailable(std::string_view meminfo)
{
    constexpr std::string_view kKey = "MemAvailable:";
    size_t at = 0;
    while (at < meminfo.size()) {
        size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos)
            end = meminfo.size();
        const std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, kKey.size()) != kKey)
            continue;
        std::string_view rest = Trim(line.substr(kKey.size()));
        uint64_t multiplier = 1;
        if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "kB") {
            multiplier = 1024;
            rest = rest.substr(0, rest.size() - 2);
        }
        const std::optional<uint64_t> value = ParseNumber(rest);
        if (!value || *value > UINT64_MAX / multiplier)
            return std::nullopt;
        return *value * multiplier;
    }
    return std::nullopt;
}

std::optional<uint64_t> CgroupHeadroom(std::string_view limitText, std::string_view usageText)
{
    const std::optional<uint64_t> limit = ParseNumber(limitText);
    if (!limit || *limit >= kNoLimitThreshold)
        return std::nullopt;
    // Without a usable usage figure the limit alone still bounds what the process may take.
    const uint64_t usage = ParseNumber(usageText).value_or(0);
    return usage >= *limit ? 0 : *limit - usage;
}

std::optional<std::string_view> CgroupPath(std::string_view selfCgroup, bool v2)
{
    size_t at = 0;
    while (at < selfCgroup.size()) {
        size_t end = selfCgroup.find('\n', at);
        if (end == std::string_view::npos)
            end = selfCgroup.size();
        const std::string_view line = selfCgroup.substr(at, end - at);
        at = end + 1;
        // hierarchy-id:controller-list:path
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (v2) {
            if (id == "0" && controllers.empty())
                return path;
            continue;
        }
        size_t from = 0;
        while (from <= controllers.size()) {
            size_t comma = controllers.find(',', from);
            if (comma == std::string_view::npos)
                comma = controllers.size();
            if (controllers.substr(from, comma - from) == "memory")
                return path;
            from = comma + 1;
        }
    }
    return std::nullopt;
}

uint64_t AvailablePhysicalMemory()
{
    try {
        std::optional<uint64_t> available;
        if (const std::optional<std::string> meminfo = ReadSmallFile("/proc/meminfo"))
            available = ParseMemAvailable(*meminfo);
        const std::optional<std::string> selfCgroup = ReadSmallFile("/proc/self/cgroup");
        available = Smaller(available, GroupHeadroom(selfCgroup, true));
        available = Smaller(available, GroupHeadroom(selfCgroup, false));
        return available.value_or(0);
    } catch (...) {
        // Only an allocation can fail here; without the figure the caller uses every thread.
        return 0;
    }
}

uint32_t HardwareThreadCount() { return std::max(1u, std::thread::hardware_concurrency()); }

MachineResources QueryMachineResources() { return { AvailablePhysicalMemory(), HardwareThreadCount() }; }

} // namespace Orvalo::Platform
