// Locale-independent number texts for messages.
#include "codec/values/NumberText.h"

#include <charconv>

namespace Orvalo::QRV {

std::string FormatFixed6(double value)
{
    // to_chars never consults the locale. The largest finite double has 309 integer digits.
    char buffer[400];
    const std::to_chars_result result
        = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

} // namespace Orvalo::QRV
