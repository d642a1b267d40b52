// Frame durations to rational playback rates: the table hosts rely on, bit for bit, and
// the refusals with their "%f" texts.
#include "../CompressorTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using namespace OrvaloQRVTest;
using Orvalo::QRV::PlaybackInfo;

// Drives the export that turns a frame duration into a numerator and denominator, and checks both
// what it writes on success and what it leaves alone on refusal. Convert makes one call with a
// marked record and a stale error pointer, then returns the outcome and the record together, so
// each table test only compares fields. PrintfFixed supplies "%f" text for the expected messages
// and for probing locales. The locale test changes process-wide state and puts it back before it
// checks anything.
struct Conversion {
    Outcome outcome;
    PlaybackInfo info;
};

// The out-record starts as a marker that a failure must leave in place.
Conversion Convert(double secondsPerFrame)
{
    Conversion conversion { {}, { 0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu } };
    Error* error = StaleError();
    const ResultCode code
        = Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(secondsPerFrame, &conversion.info, &error);
    conversion.outcome = TakeOutcome(code, error);
    return conversion;
}

std::string PrintfFixed(double value)
{
    // Room for "%f" of every finite double: the largest has 309 integer digits, so with sign,
    // point, six decimals and terminator it needs 318 bytes. The separator follows the current C
    // locale, which MessageIgnoresTheHostLocale uses for its probe.
    char text[400];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

struct RateCase {
    const char* name;
    double secondsPerFrame;
    uint32_t numerator;
    uint32_t denominator;
};

TEST(PlaybackInfo, TableOfRates)
{
    // Near rates must stay apart: 1001/30000 gives 30000/1001, while 1/29.97 gives 2997/100. 1e-9
    // gives 999999999 because 1 / 1e-9 lands just below 1000000000 in double precision. 1001.0
    // sits on the largest accepted denominator.
    const RateCase cases[] = {
        { "1/30", 1.0 / 30.0, 30, 1 },
        { "1/24", 1.0 / 24.0, 24, 1 },
        { "1/25", 1.0 / 25.0, 25, 1 },
        { "1/60", 1.0 / 60.0, 60, 1 },
        { "1001/30000", 1001.0 / 30000.0, 30000, 1001 },
        { "1001/24000", 1001.0 / 24000.0, 24000, 1001 },
        { "1/29.97", 1.0 / 29.97, 2997, 100 },
        { "1/23.976", 1.0 / 23.976, 2997, 125 },
        { "1/7", 1.0 / 7.0, 7, 1 },
        { "0.5", 0.5, 2, 1 },
        { "1.0", 1.0, 1, 1 },
        { "2.0", 2.0, 1, 2 },
        { "10/3", 10.0 / 3.0, 3, 10 },
        { "1000.0", 1000.0, 1, 1000 },
        { "1001.0", 1001.0, 1, 1001 },
        { "1e-9", 1e-9, 999999999, 1 },
        { "3e-10", 3e-10, 3333333333u, 1 },
    };
    for (const RateCase& c : cases) {
        const Conversion conversion = Convert(c.secondsPerFrame);
        EXPECT_EQ(conversion.outcome.code, ResultCode::Success) << c.name << ": " << conversion.outcome.message;
        // Success must report no error, yet still replace the stale pointer the call was given.
        EXPECT_FALSE(conversion.outcome.hasError) << c.name;
        EXPECT_FALSE(conversion.outcome.errorUntouched) << c.name;
        EXPECT_EQ(conversion.info.framerateNumerator, c.numerator) << c.name;
        EXPECT_EQ(conversion.info.framerateDenominator, c.denominator) << c.name;
        EXPECT_EQ(conversion.info.sequenceIndexIncrement, 1u) << c.name;
    }
}

TEST(PlaybackInfo, RefusedDurationsLeaveTheRecord)
{
    // 2e-10 and 0.0 share one text, since "%f" keeps six decimals. A null message means the text
    // is built with PrintfFixed, because 1e300 prints 301 integer digits.
    const struct {
        double secondsPerFrame;
        const char* message;
    } cases[] = {
        { 1002.0, "Invalid secondsPerFrame 1002.000000." }, // no convergent with a denominator up to 1001
        { 2e-10, "Invalid secondsPerFrame 0.000000." }, // rate above 4294967295
        { 0.0, "Invalid secondsPerFrame 0.000000." }, // rate infinite
        { -0.0, "Invalid secondsPerFrame -0.000000." },
        { -1.0, "Invalid secondsPerFrame -1.000000." }, // rate negative
        { std::numeric_limits<double>::infinity(), "Invalid secondsPerFrame inf." }, // rate 0
        { std::numeric_limits<double>::quiet_NaN(), "Invalid secondsPerFrame nan." },
        // Rate 1e-300 is no rate at all; the whole integer part is printed, as "%f" does.
        { 1e300, nullptr },
    };
    for (const auto& c : cases) {
        const std::string expected
            = c.message != nullptr ? c.message : "Invalid secondsPerFrame " + PrintfFixed(c.secondsPerFrame) + ".";
        const Conversion conversion = Convert(c.secondsPerFrame);
        EXPECT_EQ(conversion.outcome.code, ResultCode::InvalidArguments) << expected;
        EXPECT_EQ(conversion.outcome.message, expected);
        // Three different markers, so a partial write to the record shows up in the field it hit.
        EXPECT_EQ(conversion.info.framerateNumerator, 0xAAAAAAAAu) << expected;
        EXPECT_EQ(conversion.info.framerateDenominator, 0xBBBBBBBBu) << expected;
        EXPECT_EQ(conversion.info.sequenceIndexIncrement, 0xCCCCCCCCu) << expected;
    }
}

TEST(PlaybackInfo, NullRecordAndNullError)
{
    Error* error = StaleError();
    Outcome outcome = TakeOutcome(Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(0.04, nullptr, &error), error);
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message, "Invalid arguments: outPlaybackInfo is null.");

    // Without outError only the code comes back, for failures and successes alike.
    PlaybackInfo info {};
    EXPECT_EQ(
        Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(0.0, &info, nullptr), ResultCode::InvalidArguments);
    // 0.04 is 1/25, hence the numerator 25 below.
    EXPECT_EQ(Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(0.04, &info, nullptr), ResultCode::Success);
    EXPECT_EQ(info.framerateNumerator, 25u);
}

// The refusal prints the duration with a '.' whatever locale the host has set.
TEST(PlaybackInfo, MessageIgnoresTheHostLocale)
{
    // Copied into a string because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    bool commaLocale = false;
    for (const char* candidate : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR" }) {
        // A locale that installs but does not print a comma is passed over, and it stays set until
        // the next candidate or the restore below.
        if (std::setlocale(LC_ALL, candidate) != nullptr && PrintfFixed(1.5) == "1,500000") {
            commaLocale = true;
            break;
        }
    }
    if (!commaLocale) {
        std::setlocale(LC_ALL, previous.c_str());
        GTEST_SKIP() << "no locale with a comma decimal separator is installed";
    }
    // Only this call runs under the comma locale, where a plain "%f" would give "-2,500000". The
    // locale is restored before the check, so a failed expectation cannot leak it into other
    // tests.
    const Conversion conversion = Convert(-2.5);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(conversion.outcome.message, "Invalid secondsPerFrame -2.500000.");
}

} // namespace
