// Result messages: one table of texts, in code order. Callers put these texts
// behind their own step names, so the wording reaches the C interface unchanged.
#include "file/io/ResultMessages.h"

#include <cstdio>

namespace Orvalo::QRV {

namespace {

    // Turns numeric result codes into fixed English text. The table pairs each listed code with a
    // string literal, and ResultToString walks it from the top and copies out the first match. A
    // code without a row is formatted as hexadecimal instead, so any 32-bit value gets an answer.
    // The table is constant and calls share no other state.
    struct ResultMessage {
        ResultCode code;
        const char* text;
    };

    // A new result code needs a row here; without one its callers get the hexadecimal fallback
    // instead of a sentence.
    constexpr ResultMessage kResultMessages[] = {
        { ResultCode::Success, "Operation succeeded." },
        { ResultCode::TimedOut, "Operation timed out." },
        { ResultCode::GeneralFailure, "General failure." },
        { ResultCode::InvalidArguments, "One or multiple function arguments were not valid." },
        { ResultCode::ApiMisuse, "Operation cannot be performed due to API misuse." },
        { ResultCode::Unsupported, "Operation not supported on current platform/in current built/etc." },
        { ResultCode::NotInitialized, "Operation requires initialization, but it was not performed successfully." },
        { ResultCode::AlreadyInitialized, "Initialization was already performed." },
        { ResultCode::NotFound, "Requested item was not found." },
        { ResultCode::AlreadyPresent, "Submitted item is already present." },
        { ResultCode::OutOfMemory, "Out of memory." },
        { ResultCode::OutOfBounds, "Specified position is out of bounds." },
        { ResultCode::IOError, "I/O Error." },
        { ResultCode::Unimplemented, "Unimplemented." },
        { ResultCode::Unexpected, "Unexpected error. If you ever get it, contact OrvaloWorks." },
        { ResultCode::InvalidFile, "Provided source data is not a valid .qrvm file." },
        { ResultCode::IncompatibleVersion, ".qrvm file version is not compatible with current SDK." },
        { ResultCode::FileCorrupted, ".qrvm file is corrupted." },
        { ResultCode::CorruptedByTextMode, ".qrvm file was corrupted by saving it as text." },
        { ResultCode::Cancelled, "Operation was cancelled." },
    };

} // namespace

std::string ResultToString(uint32_t code)
{
    for (const ResultMessage& entry : kResultMessages) {
        // Compared as integers, so a raw value that matches no enumerator can be looked up too.
        if (static_cast<uint32_t>(entry.code) == code)
            return entry.text;
    }
    // The fixed part takes 19 characters, the digits 8 and the terminator 1, so 28 of the 32 bytes
    // are used.
    char text[32];
    std::snprintf(text, sizeof(text), "unexpected error 0x%08X", static_cast<unsigned>(code));
    return text;
}

} // namespace Orvalo::QRV
