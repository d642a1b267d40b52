// One-line forwarding of failed results inside the file format's parsers and writers.
#pragma once

#include "OrvaloQRVSDK.h"

// Returns the result of `expression` from the enclosing function unless it is Success.
#define ORVALO_QRV_RETURN_IF_FAILED(expression)                                                                        \
    do {                                                                                                               \
        const ::Orvalo::QRV::ResultCode orvaloQrvResult = (expression);                                                \
        if (orvaloQrvResult != ::Orvalo::QRV::ResultCode::Success)                                                     \
            return orvaloQrvResult;                                                                                    \
    } while (0)

// Returns FileCorrupted from the enclosing function unless `condition` holds.
#define ORVALO_QRV_CORRUPTED_UNLESS(condition)                                                                         \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            return ::Orvalo::QRV::ResultCode::FileCorrupted;                                                           \
    } while (0)
