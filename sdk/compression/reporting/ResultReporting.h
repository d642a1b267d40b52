// How every export and interface operation hands its result to the host: the code is
// returned, and a failure's message becomes an Error in outError. Also the guard that
// keeps exceptions from crossing the C boundary. Depends only on the error object.
#pragma once

#include "OrvaloQRVSDK.h"

#include <string>

namespace Orvalo::QRV {

// Bit 31 set; Success and TimedOut are not failures.
constexpr bool IsFailure(ResultCode code) { return (static_cast<uint32_t>(code) & 0x80000000u) != 0; }

// Null outError: nothing is written. A failure: a new Error takes the message over (null
// when even that allocation fails). Anything else: null. Returns the code unchanged.
ResultCode ReportResult(ResultCode code, std::string& message, Error** outError) noexcept;

// A null pointer argument: "Invalid arguments: " + name + " is null.", InvalidArguments.
ResultCode NullArgument(const char* name, std::string& message);

// The code and message of the exception being handled: OutOfMemory for std::bad_alloc,
// Unexpected for anything else. Call only inside a catch block.
ResultCode CurrentExceptionResult(std::string& message) noexcept;

// Runs operation(message) -> ResultCode and reports its result; an exception it throws
// becomes a failure code with a message instead of leaving the boundary.
template <typename Operation> ResultCode ReportedCall(Error** outError, Operation&& operation) noexcept
{
    std::string message;
    ResultCode code = ResultCode::Unexpected;
    try {
        code = operation(message);
    } catch (...) {
        code = CurrentExceptionResult(message);
    }
    return ReportResult(code, message, outError);
}

} // namespace Orvalo::QRV
