// The attribute record of a vertex attribute held in a float vector, as tests, benchmarks and
// fuzz seeds hand their arrays to the encoder and the compressor.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <vector>

namespace Orvalo::TestSupport {

// The values (int32 ones as their bit patterns) must outlive the record.
inline Orvalo::QRV::AttributeDesc AttributeRecord(
    uint32_t type, uint32_t components, const std::vector<float>& values, uint32_t dataType = ORVALO_QRV_DATA_FLOAT32)
{
    Orvalo::QRV::AttributeDesc desc {};
    desc.type = type;
    desc.components = components;
    desc.dataType = dataType;
    desc.dataBegin = values.data();
    desc.dataEnd = values.data() + values.size();
    return desc;
}

} // namespace Orvalo::TestSupport
