// The component count and data type of an arbitrary param that may become a custom attribute.
#pragma once

#include "archive/CoreTypes.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

// Components are the param's "arrayExtent" (taken from `metaData`, else from the header's own
// metadata, 1 when both are empty) times its POD extent, 1 to 64. Unsupported with an empty
// text for a POD other than int32 and float32 (such params are passed over silently);
// InvalidArguments with the reason for an "arrayExtent" that is not a positive 32-bit decimal
// or a count outside 1 to 64.
Orvalo::QRV::ResultCode ParamComponents(const Alembic::AbcCoreAbstract::PropertyHeader& header,
    const Alembic::AbcCoreAbstract::MetaData& metaData, uint32_t& components, uint32_t& dataType,
    std::string& errorText);

} // namespace AlembicImporter
