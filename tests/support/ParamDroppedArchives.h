// The fixture archives that the importer refuses because one custom param cannot be laid on its
// mesh, and copies of them in which that param drops out: its header's POD becomes uint32,
// which the importer passes over without a message. No other byte moves, so the rest of each
// archive still reads as its truth file says, for tests and fuzz seeds alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Orvalo::TestSupport {

struct RefusedParam {
    const char* fixture;
    const char* param; // an array property whose header is written with one-byte numbers
    uint8_t pod; // the POD code its header holds
};

// custom_params.abc: /paramsA's float32 "weird", 7 values under the unrecognised scope "xyz"
// on a cube of 8 vertices, 6 faces and 24 face corners. static_quads_ngons.abc: /flatuv's int32
// "uv2" (only float32 arrays of that name are texture coordinates), 48 values on such a cube.
inline constexpr RefusedParam kRefusedParams[] = {
    { "custom_params.abc", "weird", 10 },
    { "static_quads_ngons.abc", "uv2", 6 },
};

inline const RefusedParam* FindRefusedParam(const std::string& fixture)
{
    for (const RefusedParam& refused : kRefusedParams) {
        if (fixture == refused.fixture) {
            return &refused;
        }
    }
    return nullptr;
}

// Turns the POD of the array property header named `param` from `pod` into uint32 (code 5).
// A header starts with its u32 info (bits 0-1 the property kind, 2 or 3 for an array; 2-3 the
// size of its numbers, 0 for one byte; 4-7 the POD; bit 8: a time sampling index follows the
// sample count; bit 9: two changed-sample indices do), then the sample count and those
// numbers, then the name's length and the name. False, and the bytes untouched, unless exactly
// one header matches.
inline bool DropArrayParam(std::vector<uint8_t>& archive, const std::string& param, uint8_t pod)
{
    constexpr uint8_t kUint32Pod = 5;
    if (param.empty() || param.size() > 255) {
        return false;
    }
    size_t found = 0;
    size_t matches = 0;
    for (size_t at = 8; at + 1 + param.size() <= archive.size(); ++at) {
        if (archive[at] != param.size() || std::memcmp(&archive[at + 1], param.data(), param.size()) != 0) {
            continue;
        }
        for (size_t back = 5; back <= 8; ++back) {
            uint32_t info = 0;
            std::memcpy(&info, &archive[at - back], sizeof(info));
            const size_t numbers = 1 + ((info & 0x200u) != 0 ? 2 : 0) + ((info & 0x100u) != 0 ? 1 : 0);
            if ((info & 3u) >= 2 && ((info >> 2) & 3u) == 0 && ((info >> 4) & 15u) == pod && back == 4 + numbers) {
                found = at - back;
                ++matches;
            }
        }
    }
    if (matches != 1) {
        return false;
    }
    archive[found] = static_cast<uint8_t>((archive[found] & 0x0Fu) | (kUint32Pod << 4));
    return true;
}

// The fixture's bytes with its refused param dropped; the bytes as they are for any other.
inline bool DropRefusedParam(const std::string& fixture, std::vector<uint8_t>& archive)
{
    const RefusedParam* refused = FindRefusedParam(fixture);
    return refused == nullptr || DropArrayParam(archive, refused->param, refused->pod);
}

} // namespace Orvalo::TestSupport
