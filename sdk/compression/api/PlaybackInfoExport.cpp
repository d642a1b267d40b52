// Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame: a frame duration as a rational
// frame rate, by continued fractions.
#include "OrvaloQRVSDK.h"
#include "codec/values/NumberText.h"
#include "compression/reporting/ResultReporting.h"

#include <cmath>
#include <cstdint>
#include <string>

using namespace Orvalo::QRV;

namespace Orvalo::QRV::Compression {
namespace {

    constexpr uint64_t kMaxDenominator = 1001; // 30000/1001 and 24000/1001 come out exactly
    constexpr uint64_t kMaxNumerator = 0xFFFFFFFFu;

    ResultCode InvalidDuration(double secondsPerFrame, std::string& message)
    {
        message = "Invalid secondsPerFrame " + FormatFixed6(secondsPerFrame) + ".";
        return ResultCode::InvalidArguments;
    }

    // The last convergent of the rate's continued fraction whose denominator stays within
    // kMaxDenominator and whose numerator fits 32 bits, or the first within a relative
    // error of 1e-9. Every step is in double precision, in this order: the table of
    // results hosts rely on depends on it.
    ResultCode PlaybackInfoFromSecondsPerFrame(double secondsPerFrame, PlaybackInfo& info, std::string& message)
    {
        const double rate = 1.0 / secondsPerFrame;
        if (!std::isfinite(rate) || rate <= 0.0 || rate > double(kMaxNumerator))
            return InvalidDuration(secondsPerFrame, message);

        uint64_t p = uint64_t(std::floor(rate));
        uint64_t q = 1;
        uint64_t previousP = 1;
        uint64_t previousQ = 0;
        const double tolerance = rate * 1e-9;
        double x = rate - std::floor(rate);
        while (std::fabs(double(p) / double(q) - rate) > tolerance) {
            x = 1.0 / x;
            if (!std::isfinite(x) || x > double(kMaxDenominator))
                break;
            // x is at most 1001 here, so a, and with it every product below, stays small.
            const uint64_t a = uint64_t(std::floor(x));
            const uint64_t nextP = a * p + previousP;
            const uint64_t nextQ = a * q + previousQ;
            if (nextQ > kMaxDenominator || nextP > kMaxNumerator)
                break;
            previousP = p;
            previousQ = q;
            p = nextP;
            q = nextQ;
            x -= double(a);
        }
        // A rate below 1/1001 never reaches a first convergent.
        if (p == 0)
            return InvalidDuration(secondsPerFrame, message);
        info.framerateNumerator = uint32_t(p);
        info.framerateDenominator = uint32_t(q);
        info.sequenceIndexIncrement = 1;
        return ResultCode::Success;
    }

} // namespace
} // namespace Orvalo::QRV::Compression

extern "C" ORVALO_QRV_API ResultCode Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(
    double secondsPerFrame, PlaybackInfo* outPlaybackInfo, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (outPlaybackInfo == nullptr)
            return NullArgument("outPlaybackInfo", message);
        PlaybackInfo info {};
        const ResultCode code = Compression::PlaybackInfoFromSecondsPerFrame(secondsPerFrame, info, message);
        if (code == ResultCode::Success)
            *outPlaybackInfo = info;
        return code;
    });
}
