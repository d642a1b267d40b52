// Attribute vocabulary: names, masks, quality to bits and the shared validation checks.
#include "codec/values/AttributeVocabulary.h"

#include "codec/values/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Orvalo::QRV {
namespace {

    // Answers questions about attribute types: their names, their bits in 64-bit masks, the
    // quality setting that governs them and the quantization bits it gives. For the bits,
    // QualitySettingForType picks the field, QuantizationBitsAsFloat applies the rule in floating
    // point and QuantizationBitsForType converts the sum to int. ValidateQualities tests the same
    // float sum, so the limit and the later bit count follow one rule. No state is kept between
    // calls, and the validating functions stop at the first error, the only case in which they
    // write message. This table is indexed by type number; its null entry is type 7.
    const char* const kBuiltInNames[kBuiltInAttributeTypeCount] = {
        "position",
        "normal",
        "tangent",
        "texcoord",
        "texcoord_w",
        "color",
        "velocity",
        nullptr,
        "texcoord1",
        "texcoord2",
    };

    // Quantisation bits of a type as the single-precision sum the rule forms. Kept in floating
    // point so that a huge quality can be compared with the limit before any conversion.
    float QuantizationBitsAsFloat(uint32_t type, const CompressionSettings& settings)
    {
        const float quality = QualitySettingForType(type, settings).value;
        const bool coarse = type == ORVALO_QRV_ATTRIBUTE_NORMAL || type == ORVALO_QRV_ATTRIBUTE_TANGENT
            || type == ORVALO_QRV_ATTRIBUTE_COLOR;
        if (coarse) {
            // A quality of 1 gives 5 + 3 = 8 bits here and 10 + 8 = 18 bits below. std::round
            // takes halves away from zero, so 0.5 gives round(2.5) + 3 = 6 bits here.
            return std::round(quality * 5.0f) + 3.0f;
        }
        return std::round(quality * 10.0f) + 8.0f;
    }

    // Value count of a span given by two pointers; an absent span holds 0 values. Compared as
    // addresses since the pointers come from the caller and need not belong to one array.
    template <typename T> uint64_t SpanValueCount(const T* begin, const T* end)
    {
        const uintptr_t first = reinterpret_cast<uintptr_t>(begin);
        const uintptr_t last = reinterpret_cast<uintptr_t>(end);
        // One null pointer is enough to make the span absent, and a reversed span counts as empty,
        // so the subtraction below cannot wrap.
        if (begin == nullptr || end == nullptr || last <= first) {
            return 0;
        }
        // Bytes short of a whole value are dropped: 10 bytes hold 2 floats.
        return (last - first) / sizeof(T);
    }

} // namespace

const char* BuiltInAttributeName(uint32_t type)
{
    return type < kBuiltInAttributeTypeCount ? kBuiltInNames[type] : nullptr;
}

const char* AttributeDataTypeName(uint32_t dataType)
{
    switch (dataType) {
    case ORVALO_QRV_DATA_FLOAT32:
        return "float32";
    case ORVALO_QRV_DATA_INT32:
        return "int32";
    default:
        return "unknown";
    }
}

uint64_t AttributeMaskToTypeMask(uint64_t attributeMask, std::span<const uint32_t> attributeTypes)
{
    uint64_t typeMask = 0;
    // A 64-bit mask has no bit for entry 64 and later, and a shift by 64 or more is undefined, so
    // those entries are ignored.
    const size_t count = std::min<size_t>(attributeTypes.size(), 64);
    for (size_t i = 0; i < count; ++i) {
        if ((attributeMask >> i) & 1u) {
            // With the order {0, 5, 1}, the attribute mask 0b110 selects types 5 and 1 and gives
            // 0b100010.
            typeMask |= uint64_t(1) << (attributeTypes[i] % 64);
        }
    }
    return typeMask;
}

uint64_t TypeMaskToAttributeMask(uint64_t typeMask, std::span<const uint32_t> attributeTypes)
{
    uint64_t attributeMask = 0;
    const size_t count = std::min<size_t>(attributeTypes.size(), 64);
    for (size_t i = 0; i < count; ++i) {
        // Entries of equal type share one type bit, so all of them are selected here even if only
        // one was set in the mask the type mask came from.
        if ((typeMask >> (attributeTypes[i] % 64)) & 1u) {
            attributeMask |= uint64_t(1) << i;
        }
    }
    return attributeMask;
}

ResultCode ValidateAttributeData(const AttributeDesc& attribute, uint64_t vertexCount, std::string& message)
{
    // Every data type other than int32 follows the float32 rules here.
    const bool isInt = attribute.dataType == ORVALO_QRV_DATA_INT32;
    const uint32_t componentLimit = isInt ? 4 : 64;
    if (attribute.components == 0 || attribute.components > componentLimit) {
        message = "has " + std::to_string(attribute.components) + " components, it needs 1 to "
            + std::to_string(componentLimit) + ".";
        return ResultCode::InvalidArguments;
    }
    // A single pointer of the wrong kind is enough to refuse the attribute. Past these two tests
    // the other kind's span is entirely unset, and just one span is left to measure.
    if (isInt && (attribute.dataBegin != nullptr || attribute.dataEnd != nullptr)) {
        message = "is int32 but has float32 data (dataBegin/dataEnd).";
        return ResultCode::InvalidArguments;
    }
    if (!isInt && (attribute.intDataBegin != nullptr || attribute.intDataEnd != nullptr)) {
        message = "is float32 but has int32 data (intDataBegin/intDataEnd).";
        return ResultCode::InvalidArguments;
    }
    const uint64_t valueCount = isInt ? SpanValueCount(attribute.intDataBegin, attribute.intDataEnd)
                                      : SpanValueCount(attribute.dataBegin, attribute.dataEnd);
    const uint64_t needed = uint64_t(attribute.components) * vertexCount;
    // The match must be exact: 3 components for 100 vertices take 300 values, and 301 are refused
    // too. Zero vertices need 0 values, which an absent span satisfies.
    if (valueCount != needed) {
        message = "holds " + std::to_string(valueCount) + " values, but " + std::to_string(vertexCount)
            + " vertices need " + std::to_string(needed) + ".";
        return ResultCode::InvalidArguments;
    }
    return ResultCode::Success;
}

QualitySetting QualitySettingForType(uint32_t type, const CompressionSettings& settings)
{
    switch (type) {
    case ORVALO_QRV_ATTRIBUTE_POSITION:
        return { "positionQuality", settings.positionQuality };
    case ORVALO_QRV_ATTRIBUTE_NORMAL:
    case ORVALO_QRV_ATTRIBUTE_TANGENT:
        return { "normalQuality", settings.normalQuality };
    case ORVALO_QRV_ATTRIBUTE_TEXCOORD:
    case ORVALO_QRV_ATTRIBUTE_TEXCOORD1:
    case ORVALO_QRV_ATTRIBUTE_TEXCOORD2:
        return { "uvQuality", settings.uvQuality };
    case ORVALO_QRV_ATTRIBUTE_COLOR:
        return { "colorQuality", settings.colorQuality };
    case ORVALO_QRV_ATTRIBUTE_VELOCITY:
        return { "velocityQuality", settings.velocityQuality };
    default:
        // texcoord_w has no case of its own, so it shares customQuality with type 7 and the
        // further custom types.
        return { "customQuality", settings.customQuality };
    }
}

float QualityValueForType(uint32_t type, const CompressionSettings& settings)
{
    return QualitySettingForType(type, settings).value;
}

int QuantizationBitsForType(uint32_t type, const CompressionSettings& settings)
{
    const float bits = QuantizationBitsAsFloat(type, settings);
    // Converting a float outside the int range is undefined: saturate instead.
    constexpr float kIntRange = 2147483648.0f;
    // NaN would fail both comparisons below and reach the cast, so it is caught first.
    if (std::isnan(bits)) {
        return 0;
    }
    // 2^31 is exact as a float but one above the largest int, so equality must saturate too. -2^31
    // is a valid int, which is why the lower test is strict.
    if (bits >= kIntRange) {
        return std::numeric_limits<int>::max();
    }
    if (bits < -kIntRange) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(bits);
}

uint32_t QuantizationBits(uint32_t type, uint32_t components, const CompressionSettings& settings)
{
    // At quality 1 a normal takes 8 bits per component in three components and 9 in two. A
    // two-component tangent gets no extra bit.
    const bool twoComponentNormal = type == ORVALO_QRV_ATTRIBUTE_NORMAL && components == 2;
    return static_cast<uint32_t>(QuantizationBitsForType(type, settings)) + (twoComponentNormal ? 1u : 0u);
}

ResultCode ValidateQualities(const CompressionSettings& settings, std::string& message)
{
    // Walking the types reaches all six fields QualitySettingForType can return, customQuality
    // through type 4. A shared field is reported for the first type that uses it.
    for (uint32_t type = 0; type < kBuiltInAttributeTypeCount; ++type) {
        const QualitySetting setting = QualitySettingForType(type, settings);
        const float quality = setting.value;
        const bool invalid = !std::isfinite(quality) || quality < 0.0f;
        // The bits stay in floating point: a finite but huge quality has no int conversion.
        const float bits = invalid
            ? 0.0f
            : QuantizationBitsAsFloat(type, settings) + (type == ORVALO_QRV_ATTRIBUTE_NORMAL ? 1.0f : 0.0f);
        // A position quality of 1.6 gives 16 + 8 = 24 bits and passes, 1.7 gives 25 and fails.
        // Normals are tested with the extra bit of the two-component form, whichever form the data
        // has: quality 4 gives 20 + 3 + 1 = 24.
        if (!invalid && !(bits > float(kMaxQuantizationBits))) {
            continue;
        }
        message = std::string("The quality setting ") + setting.fieldName + " is " + FormatFixed6(quality);
        if (invalid) {
            message += ", it must be a finite value of at least 0.";
        } else {
            const char* typeName = BuiltInAttributeName(type);
            message += std::string(", it gives ") + (typeName != nullptr ? typeName : "custom")
                + " too many quantization bits, the limit is " + std::to_string(kMaxQuantizationBits) + ".";
        }
        return ResultCode::InvalidArguments;
    }
    return ResultCode::Success;
}

ResultCode ValidateMeshletSizes(const CompressionSettings& settings, std::string& message)
{
    // Together the four tests establish 1 <= minMeshletSize <= targetMeshletSize <= maxMeshletSize
    // <= 256, so a target or maximum of 0 needs no test of its own.
    if (settings.maxMeshletSize > kMeshletSizeLimit) {
        message = "maxMeshletSize is " + std::to_string(settings.maxMeshletSize) + ", the limit is "
            + std::to_string(kMeshletSizeLimit);
        return ResultCode::InvalidArguments;
    }
    if (settings.minMeshletSize == 0) {
        message = "minMeshletSize is 0, it must be at least 1";
        return ResultCode::InvalidArguments;
    }
    if (settings.targetMeshletSize < settings.minMeshletSize) {
        message = "targetMeshletSize is " + std::to_string(settings.targetMeshletSize)
            + ", it must be at least minMeshletSize (" + std::to_string(settings.minMeshletSize) + ")";
        return ResultCode::InvalidArguments;
    }
    if (settings.maxMeshletSize < settings.targetMeshletSize) {
        message = "maxMeshletSize is " + std::to_string(settings.maxMeshletSize)
            + ", it must be at least targetMeshletSize (" + std::to_string(settings.targetMeshletSize) + ")";
        return ResultCode::InvalidArguments;
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV
