// File identifiers from the random device, with getrandom when the device fails.
#include "file/format/FileIdentifier.h"

#include "file/io/LittleEndian.h"

#include <cerrno>
#include <random>
#include <sys/random.h>

namespace OrvaloQRVFile {

namespace {

    // A working source gives a non-zero draw at once; this bound only stops a
    // broken one that keeps returning zeros.
    constexpr int kMaxDraws = 64;

    // Folds the three ways a source can fail (empty function, false, exception) into one result,
    // so DrawFileId needs no handling of its own.
    bool TryDraw(const RandomWordSource& source, std::array<uint32_t, 4>& words)
    {
        if (!source)
            return false;
        try {
            return source(words);
        } catch (...) {
            return false;
        }
    }

} // namespace

// Has no failing return: std::random_device reports trouble by throwing, which TryDraw turns into
// false.
bool DrawFromRandomDevice(std::array<uint32_t, 4>& words)
{
    std::random_device device;
    for (uint32_t& word : words)
        word = static_cast<uint32_t>(device());
    return true;
}

bool DrawFromGetrandom(std::array<uint32_t, 4>& words)
{
    uint8_t bytes[16];
    size_t filled = 0;
    while (filled < sizeof(bytes)) {
        // A call may deliver fewer bytes than asked, so each one requests only the rest: after 10
        // bytes, the next asks for 6.
        const ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    for (int i = 0; i < 4; ++i)
        words[i] = Orvalo::QRV::Encoding::LoadU32LE(bytes + 4 * i);
    return true;
}

bool DrawFileId(std::array<uint8_t, 16>& id, const RandomWordSource& primary, const RandomWordSource& fallback)
{
    // Kept across draws so that a failed primary is not tried again. An all-zero draw is no
    // failure and does not switch sources.
    bool primaryWorks = true;
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        std::array<uint32_t, 4> words {};
        if (primaryWorks && !TryDraw(primary, words))
            primaryWorks = false;
        // Also reached in the pass where the primary has just failed, so the switch costs no draw.
        if (!primaryWorks && !TryDraw(fallback, words))
            return false;
        if ((words[0] | words[1] | words[2] | words[3]) == 0)
            continue;
        // Little-endian order puts words[1] in bytes 0 to 3 and words[0] in bytes 4 to 7.
        Orvalo::QRV::Encoding::StoreU64LE(id.data(), (uint64_t(words[0]) << 32) | words[1]);
        Orvalo::QRV::Encoding::StoreU64LE(id.data() + 8, (uint64_t(words[2]) << 32) | words[3]);
        return true;
    }
    return false;
}

} // namespace OrvaloQRVFile
