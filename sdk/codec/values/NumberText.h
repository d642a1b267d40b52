// Locale-independent number texts for messages.
#pragma once

#include <string>

namespace Orvalo::QRV {

// The text the C format "%f" gives in the C locale (six decimals, '.' as the separator),
// whatever locale the host process has set.
std::string FormatFixed6(double value);

} // namespace Orvalo::QRV
