// One geometry attribute of an open file as the reader resolved it.
#pragma once

#include <cstdint>

namespace Orvalo::QRV::Encoding {

struct GeometryAttributeEntry {
    uint32_t attributeId = 0; // AttributeType (a custom attribute's slot type)
    uint32_t componentCount = 0;
    uint32_t dataType = 0; // 1 int32, 0 float32

    bool operator==(const GeometryAttributeEntry&) const = default;
};

} // namespace Orvalo::QRV::Encoding
