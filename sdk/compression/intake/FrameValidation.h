// Pieces of frame validation shared beyond one check: the transform rule of geometries and
// sockets, and how messages name attribute types.
#pragma once

#include "codec/values/AttributeRegistry.h"
#include "compression/intake/GeometryTransforms.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Orvalo::QRV::Compression {

// Null for a finite affine transform (elements 3, 7 and 11 equal to 0, element 15 to 1, as
// floats); otherwise the tail of the message of the first rule it breaks.
const char* CheckTransform(TransformView transform);

// The registry's name of the type, or "attribute " and its number when it has none.
std::string AttributeTypeLabel(const AttributeRegistry& registry, uint32_t type);

// The text between two double quotes.
std::string Quoted(std::string_view text);

} // namespace Orvalo::QRV::Compression
