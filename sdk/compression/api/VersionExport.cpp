// Orvalo_QRV_GetVersion: the library's version record.
#include "OrvaloQRVSDK.h"

extern "C" ORVALO_QRV_API Orvalo::QRV::Version Orvalo_QRV_GetVersion(void) noexcept
{
    return { ORVALO_QRV_VERSION_MAJOR, ORVALO_QRV_VERSION_MINOR, ORVALO_QRV_VERSION_PATCH, ORVALO_QRV_VERSION_BUILD };
}
