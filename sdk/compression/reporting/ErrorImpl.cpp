// The error object handed to the host through an outError parameter.
#include "compression/reporting/ErrorImpl.h"

#include <utility>

namespace Orvalo::QRV {

ErrorImpl::ErrorImpl(std::string&& text) noexcept
    : message(std::move(text))
{
}

const char* ErrorImpl::GetMessage() const noexcept { return message.c_str(); }

// Virtual, so an error made by one library and released through another runs the code
// (and the allocator) of the library that made it.
void ErrorImpl::Release() noexcept { delete this; }

} // namespace Orvalo::QRV
