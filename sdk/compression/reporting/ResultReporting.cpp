// Reporting results to the host, and exceptions turned into results at the boundary.
#include "compression/reporting/ResultReporting.h"

#include "compression/reporting/ErrorImpl.h"

#include <exception>
#include <new>
#include <utility>

namespace Orvalo::QRV {

ResultCode ReportResult(ResultCode code, std::string& message, Error** outError) noexcept
{
    if (outError == nullptr)
        return code;
    *outError = nullptr;
    if (IsFailure(code)) {
        try {
            *outError = new ErrorImpl(std::move(message));
        } catch (...) {
            // No memory left for the error itself: the code alone has to tell.
        }
    }
    return code;
}

ResultCode NullArgument(const char* name, std::string& message)
{
    message = std::string("Invalid arguments: ") + name + " is null.";
    return ResultCode::InvalidArguments;
}

ResultCode CurrentExceptionResult(std::string& message) noexcept
{
    ResultCode code = ResultCode::Unexpected;
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            code = ResultCode::OutOfMemory;
            message = "Out of memory.";
        } catch (const std::exception& exception) {
            message = std::string("Unexpected exception: ") + exception.what();
        } catch (...) {
            message = "Unexpected exception.";
        }
    } catch (...) {
        // Composing the message failed as well (no memory): report the code alone.
        message.clear();
    }
    return code;
}

} // namespace Orvalo::QRV
