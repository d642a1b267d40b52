// What the machine offers a process that sizes its own thread pool: the physical memory
// it may still use and the number of hardware threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Orvalo::Platform {

struct MachineResources {
    // Bytes of physical memory the process may still take; 0 when unknown.
    uint64_t availableMemory = 0;
    // At least 1.
    uint32_t hardwareThreads = 1;
};

// Both figures, queried now.
MachineResources QueryMachineResources();

// Bytes of physical memory the process may still take without swapping: the kernel's
// MemAvailable, lowered to the memory cgroup's headroom (its limit less its usage) when the
// process runs under a limit. 0 when the kernel says nothing.
uint64_t AvailablePhysicalMemory();

// The standard library's hardware concurrency; at least 1.
uint32_t HardwareThreadCount();

// The parts of AvailablePhysicalMemory, on the text of the files they read.

// MemAvailable of a /proc/meminfo text, in bytes; none when the line is missing or malformed.
std::optional<uint64_t> ParseMemAvailable(std::string_view meminfo);

// What a cgroup memory limit leaves: limit minus usage (0 when usage reached the limit);
// none when the limit is "max", absent, malformed or so large that it sets no bound (cgroup
// v1 reports "no limit" as a number close to 2^63).
std::optional<uint64_t> CgroupHeadroom(std::string_view limitText, std::string_view usageText);

// The memory cgroup's directory below its mount point for the process, from a
// /proc/self/cgroup text: the path of the v2 line ("0::/path") when v2 is true, else of the
// v1 line whose controller list holds "memory". None when there is no such line.
std::optional<std::string_view> CgroupPath(std::string_view selfCgroup, bool v2);

} // namespace Orvalo::Platform
