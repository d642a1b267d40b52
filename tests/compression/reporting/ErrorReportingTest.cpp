// The reporting rule every export and operation follows, the error object, the frame
// prefix, and exceptions turned into failure results at the boundary.
#include "../CompressorTestSupport.h"
#include "compression/intake/FrameLabel.h"
#include "compression/reporting/ErrorImpl.h"
#include "compression/reporting/ResultReporting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using namespace OrvaloQRVTest;
using Orvalo::QRV::ErrorImpl;
using Orvalo::QRV::ReportedCall;
using Orvalo::QRV::ReportResult;
using Orvalo::QRV::Compression::FrameLabel;

TEST(ResultReporting, ErrorOnlyForFailures)
{
    // Only the three rows marked as failures may produce an error. A timeout is an outcome the
    // caller reads from the code alone, and a number cast into the enum, as in the last row,
    // yields no error either.
    const struct {
        ResultCode code;
        bool failure;
    } cases[] = {
        { ResultCode::Success, false },
        { ResultCode::TimedOut, false },
        { ResultCode::GeneralFailure, true },
        { ResultCode::ApiMisuse, true },
        { ResultCode::Cancelled, true },
        { static_cast<ResultCode>(0x7FFFFFFFu), false },
    };
    for (const auto& c : cases) {
        // A composed text does not make an error of a call that did not fail.
        std::string message = "text composed on the way";
        // The pointer starts out stale, and errorUntouched must come out false for the codes
        // without an error too, so ReportResult has to write it on every path.
        Error* error = StaleError();
        EXPECT_EQ(ReportResult(c.code, message, &error), c.code);
        const Outcome outcome = TakeOutcome(c.code, error);
        EXPECT_FALSE(outcome.errorUntouched);
        EXPECT_EQ(outcome.hasError, c.failure) << static_cast<uint32_t>(c.code);
        if (c.failure) {
            EXPECT_EQ(outcome.message, "text composed on the way");
        }

        // A caller may pass no error pointer; the code still comes back unchanged, for failures as
        // well.
        std::string dropped = "dropped";
        EXPECT_EQ(ReportResult(c.code, dropped, nullptr), c.code);
    }
}

TEST(ResultReporting, EmptyAndLongMessages)
{
    // An empty text on a failure still gives an error object, with "" as its message.
    std::string empty;
    Error* error = nullptr;
    ReportResult(ResultCode::Unexpected, empty, &error);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->GetMessage(), "");
    error->Release();

    // The text is moved into the error, whatever its length.
    std::string longText(100000, 'x');
    // The pointer still holds the object released above, so ReportResult must overwrite it without
    // using the old value.
    ReportResult(ResultCode::IOError, longText, &error);
    ASSERT_NE(error, nullptr);
    // Compared with a fresh string, because longText may have been moved from.
    EXPECT_EQ(std::string(error->GetMessage()), std::string(100000, 'x'));
    // Released through the interface as a host would; deleting through it works as well.
    delete error;
}

TEST(ResultReporting, ExceptionsBecomeFailures)
{
    // Runs one operation through ReportedCall and collects the returned code and the error; the
    // operation composes its text in the string it is handed.
    const auto run = [](auto&& operation) {
        Error* error = StaleError();
        const ResultCode code = ReportedCall(&error, operation);
        return TakeOutcome(code, error);
    };
    // std::bad_alloc is itself a std::exception, so it has to be told apart before the general
    // case, or the code would be Unexpected.
    Outcome outcome = run([](std::string&) -> ResultCode { throw std::bad_alloc(); });
    EXPECT_EQ(outcome.code, ResultCode::OutOfMemory);
    EXPECT_EQ(outcome.message, "Out of memory.");

    // The exception's text replaces whatever the operation had composed before it threw.
    outcome = run([](std::string& message) -> ResultCode {
        message = "half-composed";
        throw std::runtime_error("disk on fire");
    });
    EXPECT_EQ(outcome.code, ResultCode::Unexpected);
    EXPECT_EQ(outcome.message, "Unexpected exception: disk on fire");

    // An int carries no what(), so the text ends without a detail.
    outcome = run([](std::string&) -> ResultCode { throw 42; });
    EXPECT_EQ(outcome.code, ResultCode::Unexpected);
    EXPECT_EQ(outcome.message, "Unexpected exception.");

    outcome = run([](std::string& message) {
        message = "ignored";
        return ResultCode::TimedOut;
    });
    EXPECT_EQ(outcome.code, ResultCode::TimedOut);
    EXPECT_FALSE(outcome.hasError);
    EXPECT_FALSE(outcome.errorUntouched);
}

TEST(FrameLabel, SignedDecimal)
{
    EXPECT_EQ(FrameLabel(0), "Frame 0: ");
    EXPECT_EQ(FrameLabel(-3), "Frame -3: ");
    EXPECT_EQ(FrameLabel(1234567), "Frame 1234567: ");
    // The smallest value has no positive int32 counterpart, so a label built by negating the
    // number would overflow here.
    EXPECT_EQ(FrameLabel(std::numeric_limits<int32_t>::min()), "Frame -2147483648: ");
    EXPECT_EQ(FrameLabel(std::numeric_limits<int32_t>::max()), "Frame 2147483647: ");
}

TEST(Version, IsOneZeroZeroZero)
{
    const Orvalo::QRV::Version version = Orvalo_QRV_GetVersion();
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 0u);
    EXPECT_EQ(version.patch, 0u);
    EXPECT_EQ(version.build, 0u);
}

} // namespace
