// Attribute vocabulary: type and data-type names, attribute masks, quality settings to
// quantisation bits, and the checks of settings and attribute data every caller shares.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace Orvalo::QRV {

// Attribute types are below 64 so that every type has a bit in a u64 type mask.
constexpr uint32_t kAttributeTypeCount = 64;
// Types 0 to 9 are built in (7, CUSTOM, stands for a named custom attribute in input
// records); a sequence's further custom types go on from here.
constexpr uint32_t kBuiltInAttributeTypeCount = 10;
constexpr uint32_t kMaxQuantizationBits = 24;
constexpr uint32_t kMeshletSizeLimit = 256;

// Built-in name of types 0 to 6, 8 and 9; null for 7, custom types and non-types.
const char* BuiltInAttributeName(uint32_t type);

// "float32", "int32" or "unknown".
const char* AttributeDataTypeName(uint32_t dataType);

// Bit (types[i] mod 64) for every set bit i of a mask over an attribute order.
uint64_t AttributeMaskToTypeMask(uint64_t attributeMask, std::span<const uint32_t> attributeTypes);

// Bit i for every attribute i of the order whose type is in the type mask.
uint64_t TypeMaskToAttributeMask(uint64_t typeMask, std::span<const uint32_t> attributeTypes);

// Copies count 32-bit words bit for bit: int32 values travel through float32 storage and back.
template <typename Destination, typename Source>
Destination* CopyValues(const Source* source, size_t count, Destination* destination)
{
    static_assert(sizeof(Source) == 4 && sizeof(Destination) == 4, "CopyValues moves 32-bit words");
    if (count != 0) {
        std::memmove(destination, source, count * 4);
    }
    return destination;
}

// Checks the component count and data spans of one attribute against a vertex count. The
// message is a sentence tail; the caller puts the attribute's identification in front.
ResultCode ValidateAttributeData(const AttributeDesc& attribute, uint64_t vertexCount, std::string& message);

struct QualitySetting {
    const char* fieldName;
    float value;
};

// The settings field that governs the quantisation of a type, with its value.
QualitySetting QualitySettingForType(uint32_t type, const CompressionSettings& settings);
float QualityValueForType(uint32_t type, const CompressionSettings& settings);

// Quantisation bits of a type's quality: R(q * 5) + 3 for normals, tangents and colours,
// R(q * 10) + 8 otherwise, in single precision. Values beyond the int range saturate; only
// settings that passed ValidateQualities give meaningful bits.
int QuantizationBitsForType(uint32_t type, const CompressionSettings& settings);

// QuantizationBitsForType plus one for a normal stored in two components.
uint32_t QuantizationBits(uint32_t type, uint32_t components, const CompressionSettings& settings);

ResultCode ValidateQualities(const CompressionSettings& settings, std::string& message);
ResultCode ValidateMeshletSizes(const CompressionSettings& settings, std::string& message);

} // namespace Orvalo::QRV
