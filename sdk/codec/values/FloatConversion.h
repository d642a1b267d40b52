// Float-to-integer conversions that are defined for every input.
//
// A plain C++ conversion of NaN, an infinity or an out-of-range value is
// undefined behaviour (x86 happens to give INT_MIN). Every conversion whose
// result reaches a stored value goes through these helpers instead.
#pragma once

#include <cmath>
#include <cstdint>

namespace Orvalo::QRV {

// Truncates towards zero; NaN gives 0, values beyond the int32 range saturate.
inline int32_t TruncateToInt32(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value < -2147483648.0f)
        return INT32_MIN;
    return int32_t(value);
}

// Truncates towards zero; NaN and values not above -1 give 0, values beyond
// the uint32 range saturate.
inline uint32_t TruncateToUint32(float value)
{
    if (std::isnan(value) || value <= -1.0f)
        return 0;
    if (value >= 4294967296.0f)
        return UINT32_MAX;
    return uint32_t(value);
}

} // namespace Orvalo::QRV
