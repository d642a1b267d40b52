// The error object handed to the host through an outError parameter. Depends on nothing
// but the public header, so that every library of the SDK can build it from this source.
#pragma once

#include "OrvaloQRVSDK.h"

#include <string>

namespace Orvalo::QRV {

// Owns its message; belongs to whoever received it until they call Release. Shares
// nothing, so any thread may read and release it.
class ErrorImpl final : public Error {
public:
    explicit ErrorImpl(std::string&& text) noexcept;

    const char* GetMessage() const noexcept override;
    void Release() noexcept override;

    std::string message;
};

} // namespace Orvalo::QRV
