// Attribute names, masks, quality bits and the validation messages of settings and attribute data.
#include "codec/values/AttributeVocabulary.h"
#include "codec/values/NumberText.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Orvalo::QRV::CompressionSettings;
using Orvalo::QRV::ResultCode;
using namespace Orvalo::QRV;

// Reference text for the formatter tests, taken from the C library itself. The longest finite
// double needs 309 integer digits, a sign, a point and six decimals, 317 characters, so 512 bytes
// leave no truncation. The decimal separator follows the current C locale, which
// QualityMessageIgnoresHostLocale uses to detect a comma locale.
std::string PrintfFixed(double value)
{
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), "%f", value);
    return buffer;
}

TEST(AttributeVocabulary, CompressionSettingsDefaults)
{
    // A const object without an initialiser compiles only if the type supplies its own defaults,
    // so this line also requires CompressionSettings to keep them.
    const CompressionSettings settings;
    EXPECT_EQ(settings.positionQuality, 0.4f);
    EXPECT_EQ(settings.normalQuality, 0.6f);
    EXPECT_EQ(settings.uvQuality, 0.5f);
    EXPECT_EQ(settings.colorQuality, 0.4f);
    EXPECT_EQ(settings.velocityQuality, 0.4f);
    EXPECT_EQ(settings.customQuality, 0.5f);
    EXPECT_EQ(settings.velocityMode, ORVALO_QRV_KEEP_VELOCITIES);
    EXPECT_EQ(settings.maxMeshletSize, 64u);
    EXPECT_EQ(settings.minMeshletSize, 32u);
    EXPECT_EQ(settings.targetMeshletSize, 64u);
    EXPECT_EQ(settings.reservedSetting40, 4u);
    EXPECT_EQ(settings.meshletPartitionFactor, 4.0f);
    EXPECT_TRUE(settings.optimizeMesh);
    EXPECT_TRUE(settings.predictFromPreviousVertex);
    EXPECT_FALSE(settings.recomputeNormals);
    EXPECT_FALSE(settings.forceOneSmoothingGroupPerObject);
    EXPECT_EQ(settings.normalSmoothingThreshold, 0.9f);
    EXPECT_FALSE(settings.flipU);
    EXPECT_FALSE(settings.flipV);
    EXPECT_TRUE(settings.removeDuplicateTriangles);
    // In a flat 4x4 matrix the diagonal sits at 0, 5, 10 and 15, the multiples of 5, so the
    // default is the identity in row-major and column-major order alike.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(settings.sequenceTransform[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    }
    EXPECT_FALSE(settings.bakeTangents);
    EXPECT_FALSE(settings.trimEmptyFrames);
    EXPECT_FALSE(settings.partialMeshletDedup);
    EXPECT_FALSE(settings.bakeGeometryTransforms);
}

TEST(AttributeVocabulary, ResultCodeValues)
{
    // The numbers are pinned, so renumbering an enumerator fails here even if its name stays. In
    // this table the top bit marks failure: TimedOut is nonzero but has that bit clear, so
    // comparing with zero is not the same as testing for failure.
    const std::pair<ResultCode, uint32_t> codes[] = {
        { ResultCode::Success, 0x00000000u },
        { ResultCode::TimedOut, 0x00000001u },
        { ResultCode::GeneralFailure, 0x80000000u },
        { ResultCode::InvalidArguments, 0x80000100u },
        { ResultCode::ApiMisuse, 0x80000101u },
        { ResultCode::Unsupported, 0x80000102u },
        { ResultCode::NotInitialized, 0x80000103u },
        { ResultCode::AlreadyInitialized, 0x80000104u },
        { ResultCode::NotFound, 0x80000105u },
        { ResultCode::AlreadyPresent, 0x80000106u },
        { ResultCode::OutOfMemory, 0x80000107u },
        { ResultCode::OutOfBounds, 0x80000108u },
        { ResultCode::IOError, 0x80000109u },
        { ResultCode::Unimplemented, 0x80001000u },
        { ResultCode::Unexpected, 0x80001001u },
        { ResultCode::InvalidFile, 0x81010000u },
        { ResultCode::IncompatibleVersion, 0x81010001u },
        { ResultCode::FileCorrupted, 0x81010002u },
        { ResultCode::CorruptedByTextMode, 0x81010003u },
        { ResultCode::Cancelled, 0x81010004u },
    };
    for (const auto& [code, value] : codes) {
        EXPECT_EQ(static_cast<uint32_t>(code), value);
    }
}

TEST(AttributeVocabulary, Names)
{
    // Index 7 has no built-in name although 8 and 9 do, so a null result does not mean the end of
    // the list. EXPECT_STREQ accepts two null pointers as equal and a null against a string as
    // different, so the loop needs no special case.
    const char* expected[] = { "position", "normal", "tangent", "texcoord", "texcoord_w", "color", "velocity", nullptr,
        "texcoord1", "texcoord2" };
    for (uint32_t type = 0; type < 10; ++type) {
        EXPECT_STREQ(BuiltInAttributeName(type), expected[type]) << type;
    }
    // Type numbers are not reduced modulo 64 for the name lookup: 64 gives null and not
    // "position". The mask functions below do reduce them.
    EXPECT_EQ(BuiltInAttributeName(10), nullptr);
    EXPECT_EQ(BuiltInAttributeName(63), nullptr);
    EXPECT_EQ(BuiltInAttributeName(64), nullptr);
    EXPECT_EQ(BuiltInAttributeName(0xFFFFFFFFu), nullptr);
    EXPECT_STREQ(AttributeDataTypeName(0), "float32");
    EXPECT_STREQ(AttributeDataTypeName(1), "int32");
    // An unlisted data type gives the text "unknown" and not null, unlike an unlisted attribute
    // type.
    EXPECT_STREQ(AttributeDataTypeName(2), "unknown");
}

TEST(AttributeVocabulary, MaskTranslation)
{
    // Bit i of an attribute mask stands for types[i], and bit t of a type mask for type t. Mask
    // 0b101 selects entries 0 and 2, whose types are 0 and 10, so bits 0 and 10 come out.
    const std::vector<uint32_t> types = { 0, 1, 10 };
    const uint64_t typeMask = AttributeMaskToTypeMask(0b101, types);
    EXPECT_EQ(typeMask, (uint64_t(1) << 0) | (uint64_t(1) << 10));
    EXPECT_EQ(TypeMaskToAttributeMask(typeMask, types), 0b101u);

    // Positions beyond the list and beyond 64 are ignored; types enter modulo 64.
    EXPECT_EQ(AttributeMaskToTypeMask(~uint64_t(0), types), 0b10000000011u);
    // Seventy entries are more than a 64-bit mask can address. Entry 63 is the last one with a
    // bit, and its type 67 becomes 3 modulo 64.
    std::vector<uint32_t> many(70, 5);
    many[63] = 64 + 3;
    EXPECT_EQ(AttributeMaskToTypeMask(uint64_t(1) << 63, many), uint64_t(1) << 3);
    // Entries 0 to 62 have type 5 and set their bits. Entry 63 maps to type bit 3, which is not in
    // the mask, so bit 63 stays clear. Entries 64 to 69 also have type 5 but no bit to set.
    EXPECT_EQ(TypeMaskToAttributeMask(uint64_t(1) << 5, many), ~(uint64_t(1) << 63));
    EXPECT_EQ(TypeMaskToAttributeMask(~uint64_t(0), {}), 0u);
}

TEST(AttributeVocabulary, CopyValuesKeepsBits)
{
    // Read as floats, these are patterns that a conversion by value or a float comparison would
    // lose: -1 and 0x7FC00001 are quiet NaNs, 0x7F800001 is a signalling NaN and the int32 minimum
    // is negative zero. They are therefore copied to floats and back and compared as integers,
    // since a NaN differs from itself and -0.0 equals 0.0.
    const std::vector<int32_t> ints = { 0, -1, 0x7FC00001, std::numeric_limits<int32_t>::min(), 0x7F800001 };
    std::vector<float> floats(ints.size());
    // The destination pointer is returned, so a call can be used directly as an argument.
    EXPECT_EQ(CopyValues(ints.data(), ints.size(), floats.data()), floats.data());
    std::vector<int32_t> back(ints.size(), 7);
    CopyValues(floats.data(), floats.size(), back.data());
    EXPECT_EQ(back, ints);
    // A null source is accepted with a count of zero, and the destination keeps its contents. The
    // cast is there to give the null pointer an element type.
    CopyValues(static_cast<const int32_t*>(nullptr), 0, back.data());
    EXPECT_EQ(back, ints);
}

TEST(AttributeVocabulary, QualityFieldsAndBits)
{
    // Each field gets its own number, so the returned value alone shows which field was read.
    CompressionSettings settings;
    settings.positionQuality = 1.0f;
    settings.normalQuality = 2.0f;
    settings.uvQuality = 3.0f;
    settings.colorQuality = 4.0f;
    settings.velocityQuality = 5.0f;
    settings.customQuality = 6.0f;
    struct Case {
        uint32_t type;
        const char* field;
        float value;
    };
    // Several types share a field: tangent (2) uses the normal quality, and texcoord1 and
    // texcoord2 (8, 9) use the UV quality. texcoord_w (4) does not follow the other texture
    // coordinates but uses customQuality, as do 7 and the tested types from 10 up. Type 64 is not
    // wrapped round to position.
    const Case cases[] = { { 0, "positionQuality", 1 }, { 1, "normalQuality", 2 }, { 2, "normalQuality", 2 },
        { 3, "uvQuality", 3 }, { 4, "customQuality", 6 }, { 5, "colorQuality", 4 }, { 6, "velocityQuality", 5 },
        { 7, "customQuality", 6 }, { 8, "uvQuality", 3 }, { 9, "uvQuality", 3 }, { 10, "customQuality", 6 },
        { 63, "customQuality", 6 }, { 64, "customQuality", 6 } };
    for (const Case& c : cases) {
        const QualitySetting setting = QualitySettingForType(c.type, settings);
        EXPECT_STREQ(setting.fieldName, c.field) << c.type;
        EXPECT_EQ(setting.value, c.value) << c.type;
        EXPECT_EQ(QualityValueForType(c.type, settings), c.value) << c.type;
    }

    const CompressionSettings defaults;
    // Position, velocity, texture coordinate and custom types get 8 + round(10 * quality) bits, so
    // 0.4 gives 12 and 0.5 gives 13. Normals, tangents and colours get 3 + round(5 * quality), so
    // 0.6 gives 6 and 0.4 gives 5.
    const int expectedBits[10] = { 12, 6, 6, 13, 13, 5, 12, 13, 13, 13 };
    for (uint32_t type = 0; type < 10; ++type) {
        EXPECT_EQ(QuantizationBitsForType(type, defaults), expectedBits[type]) << type;
        EXPECT_EQ(QuantizationBits(type, 3, defaults), uint32_t(expectedBits[type])) << type;
    }
    // A normal with two components gets one bit more than the plain count, 6 + 1 = 7. A tangent
    // with two components stays at 6, so the extra bit depends on the type as well as on the
    // component count.
    EXPECT_EQ(QuantizationBits(1, 2, defaults), 7u);
    EXPECT_EQ(QuantizationBits(2, 2, defaults), 6u);

    // Halves round away from zero: 0.25 * 10 = 2.5 -> 3, 0.3 * 5 = 1.5 -> 2.
    settings.positionQuality = 0.25f;
    // With the base bits added, the two results are 8 + 3 = 11 for position and 3 + 2 = 5 for
    // colour.
    settings.colorQuality = 0.3f;
    EXPECT_EQ(QuantizationBitsForType(0, settings), 11);
    EXPECT_EQ(QuantizationBitsForType(5, settings), 5);

    // Huge qualities saturate rather than overflow the conversion.
    settings.positionQuality = 3.0e9f;
    // Ten times 3.0e9 is far above the int maximum of 2147483647, and converting such a float to
    // int is undefined in C++. The negative quality below does the same at the lower end.
    EXPECT_EQ(QuantizationBitsForType(0, settings), std::numeric_limits<int>::max());
    settings.positionQuality = -3.0e9f;
    EXPECT_EQ(QuantizationBitsForType(0, settings), std::numeric_limits<int>::min());
}

// Sets one quality field by its name.
void SetQuality(CompressionSettings& settings, const std::string& field, float value)
{
    // A name that matches no branch leaves the settings as they are, so a misspelt field in a
    // passing case would go unnoticed.
    if (field == "positionQuality")
        settings.positionQuality = value;
    if (field == "normalQuality")
        settings.normalQuality = value;
    if (field == "uvQuality")
        settings.uvQuality = value;
    if (field == "colorQuality")
        settings.colorQuality = value;
    if (field == "velocityQuality")
        settings.velocityQuality = value;
    if (field == "customQuality")
        settings.customQuality = value;
}

TEST(AttributeVocabulary, ValidateQualitiesMessages)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string finite = ", it must be a finite value of at least 0.";
    struct Case {
        const char* field;
        float value;
        std::string message; // empty: passes
    };
    // Negative zero passes because it is not less than 0. The limit of 24 bits is met exactly by
    // position at 1.6 (8 + 16) and exceeded at 1.7 (8 + 17). Normals are checked with the extra
    // bit of the two-component form: 4.0 gives 3 + 20 + 1 = 24 and passes, while 4.2 gives 25 and
    // fails. Colour has no such bit, so 4.2 gives 24 and passes there.
    const Case cases[] = {
        { "positionQuality", -1.0f, "The quality setting positionQuality is -1.000000" + finite },
        { "positionQuality", -0.0f, "" },
        { "positionQuality", 0.0f, "" },
        { "positionQuality", inf, "The quality setting positionQuality is inf" + finite },
        { "uvQuality", -inf, "The quality setting uvQuality is -inf" + finite },
        { "colorQuality", nan, "The quality setting colorQuality is nan" + finite },
        { "positionQuality", 1.6f, "" },
        { "positionQuality", 1.7f,
            "The quality setting positionQuality is 1.700000, it gives position too many quantization bits, the limit "
            "is 24." },
        { "normalQuality", 5.0f,
            "The quality setting normalQuality is 5.000000, it gives normal too many quantization bits, the limit is "
            "24." },
        { "normalQuality", 4.2f,
            "The quality setting normalQuality is 4.200000, it gives normal too many quantization bits, the limit is "
            "24." },
        { "normalQuality", 4.0f, "" },
        { "colorQuality", 4.2f, "" },
        { "colorQuality", 4.3f,
            "The quality setting colorQuality is 4.300000, it gives color too many quantization bits, the limit is "
            "24." },
        { "velocityQuality", 1.7f,
            "The quality setting velocityQuality is 1.700000, it gives velocity too many quantization bits, the limit "
            "is 24." },
        { "uvQuality", 1.7f,
            "The quality setting uvQuality is 1.700000, it gives texcoord too many quantization bits, the limit is "
            "24." },
        // customQuality is first tested as texcoord_w (type 4).
        { "customQuality", 1.7f,
            "The quality setting customQuality is 1.700000, it gives texcoord_w too many quantization bits, the limit "
            "is 24." },
        // A finite quality whose bits leave the int range fails like any other too large quality.
        { "positionQuality", 2.2e8f,
            "The quality setting positionQuality is 220000000.000000, it gives position too many quantization bits, "
            "the limit is 24." },
        { "normalQuality", 1.0e30f,
            "The quality setting normalQuality is " + PrintfFixed(1.0e30f)
                + ", it gives normal too many quantization bits, the limit is 24." },
        { "customQuality", std::numeric_limits<float>::max(),
            "The quality setting customQuality is " + PrintfFixed(std::numeric_limits<float>::max())
                + ", it gives texcoord_w too many quantization bits, the limit is 24." },
    };
    for (const Case& c : cases) {
        // Starting from the defaults, which pass, makes the one changed field the sole possible
        // cause of a failure.
        CompressionSettings settings;
        SetQuality(settings, c.field, c.value);
        // The preset text shows that a successful call does not write to the message, so callers
        // must go by the result code and not by an empty string.
        std::string message = "untouched";
        const ResultCode code = ValidateQualities(settings, message);
        if (c.message.empty()) {
            EXPECT_EQ(code, ResultCode::Success) << c.field << " " << c.value;
            EXPECT_EQ(message, "untouched");
        } else {
            EXPECT_EQ(code, ResultCode::InvalidArguments) << c.field << " " << c.value;
            EXPECT_EQ(message, c.message);
        }
    }

    // The first failing type in type order wins.
    CompressionSettings settings;
    // The UV quality belongs to type 3 and velocity to type 6. The UV error is a bit-limit error
    // (8 + 90 = 98 bits) and the velocity error a sign error, so both checks run for one type
    // before the next type is looked at.
    settings.velocityQuality = -1.0f;
    settings.uvQuality = 9.0f;
    std::string message;
    EXPECT_EQ(ValidateQualities(settings, message), ResultCode::InvalidArguments);
    EXPECT_EQ(message,
        "The quality setting uvQuality is 9.000000, it gives texcoord too many quantization bits, the limit is 24.");
}

TEST(AttributeVocabulary, ValidateMeshletSizesMessages)
{
    struct Case {
        uint32_t minSize, targetSize, maxSize;
        std::string message; // empty: passes
    };
    // The passing rows show that equal sizes are allowed and that 256 is still within the limit.
    // Rows with several faults fix the order of the checks: { 0, 0, 257 } reports the maximum
    // before the zero minimum. The last row shows that sizes are printed as unsigned numbers.
    const Case cases[] = {
        { 32, 64, 64, "" },
        { 1, 1, 1, "" },
        { 1, 256, 256, "" },
        { 0, 0, 257, "maxMeshletSize is 257, the limit is 256" },
        { 0, 0, 64, "minMeshletSize is 0, it must be at least 1" },
        { 33, 32, 64, "targetMeshletSize is 32, it must be at least minMeshletSize (33)" },
        { 32, 65, 64, "maxMeshletSize is 64, it must be at least targetMeshletSize (65)" },
        { 1, 1, 0xFFFFFFFFu, "maxMeshletSize is 4294967295, the limit is 256" },
    };
    for (const Case& c : cases) {
        CompressionSettings settings;
        settings.minMeshletSize = c.minSize;
        settings.targetMeshletSize = c.targetSize;
        settings.maxMeshletSize = c.maxSize;
        std::string message = "untouched";
        const ResultCode code = ValidateMeshletSizes(settings, message);
        if (c.message.empty()) {
            EXPECT_EQ(code, ResultCode::Success);
            EXPECT_EQ(message, "untouched");
        } else {
            EXPECT_EQ(code, ResultCode::InvalidArguments);
            EXPECT_EQ(message, c.message);
        }
    }
    // The default settings must pass both validators, otherwise a caller who changes nothing would
    // be refused.
    const CompressionSettings defaults;
    std::string message;
    EXPECT_EQ(ValidateQualities(defaults, message), ResultCode::Success);
    EXPECT_EQ(ValidateMeshletSizes(defaults, message), ResultCode::Success);
}

TEST(AttributeVocabulary, ValidateAttributeDataMessages)
{
    // The buffers cover the largest passing cases: 3 vertices of 64 floats, and 4 vertices of 4
    // int32 values. The descriptors below keep raw pointers into them, so neither vector may be
    // resized after this point.
    std::vector<float> floats(64 * 3);
    std::vector<int32_t> ints(16);
    // Builds a float32 descriptor whose value count is chosen apart from the component count, so
    // that the two can disagree. Value initialisation leaves the int32 pointers null, which the
    // validator expects of float32 data.
    auto floatAttribute = [&](uint32_t components, size_t values) {
        AttributeDesc a {};
        a.type = 0;
        a.components = components;
        a.dataType = 0;
        a.dataBegin = floats.data();
        a.dataEnd = floats.data() + values;
        return a;
    };
    // The int32 counterpart fills the other pointer pair and leaves dataBegin and dataEnd null.
    auto intAttribute = [&](uint32_t components, size_t values) {
        AttributeDesc a {};
        a.type = 7;
        a.components = components;
        a.dataType = 1;
        a.intDataBegin = ints.data();
        a.intDataEnd = ints.data() + values;
        return a;
    };
    struct Case {
        AttributeDesc attribute;
        uint64_t vertices;
        std::string message;
    };
    // Setting one pointer of the wrong pair is enough to be refused. The component and value
    // counts are right in both descriptors, so the stray pointer is the sole cause.
    AttributeDesc intWithFloats = intAttribute(1, 3);
    intWithFloats.dataEnd = floats.data();
    AttributeDesc floatWithInts = floatAttribute(1, 3);
    floatWithInts.intDataBegin = ints.data();
    // The begin pointer lies three floats after the end. The distance must count as 0 values and
    // not wrap round to a huge unsigned number.
    AttributeDesc reversed = floatAttribute(1, 0);
    reversed.dataBegin = floats.data() + 3;
    // With one end null there is no span to measure, so this too counts as 0 values.
    AttributeDesc halfNull = floatAttribute(1, 3);
    halfNull.dataBegin = nullptr;
    // An unlisted data type falls under the float32 limit of 64 components and not the int32 limit
    // of 4, as the expected message shows.
    AttributeDesc unknownType = floatAttribute(65, 65);
    unknownType.dataType = 7;
    unknownType.dataEnd = floats.data() + 65;
    // The expected texts start with a verb and do not name the attribute. The row with 0
    // components and 0 vertices has a matching value count, so only the component check can refuse
    // it. A reversed span passes with 0 vertices, because 0 values are then exactly what is
    // needed.
    const Case cases[] = {
        { floatAttribute(3, 9), 3, "" },
        { floatAttribute(64, 64 * 3), 3, "" },
        { floatAttribute(0, 0), 0, "has 0 components, it needs 1 to 64." },
        { floatAttribute(65, 65), 1, "has 65 components, it needs 1 to 64." },
        { unknownType, 1, "has 65 components, it needs 1 to 64." },
        { intAttribute(4, 16), 4, "" },
        { intAttribute(5, 15), 3, "has 5 components, it needs 1 to 4." },
        { intWithFloats, 3, "is int32 but has float32 data (dataBegin/dataEnd)." },
        { floatWithInts, 3, "is float32 but has int32 data (intDataBegin/intDataEnd)." },
        { floatAttribute(3, 10), 3, "holds 10 values, but 3 vertices need 9." },
        { intAttribute(2, 4), 3, "holds 4 values, but 3 vertices need 6." },
        { reversed, 3, "holds 0 values, but 3 vertices need 3." },
        { halfNull, 3, "holds 0 values, but 3 vertices need 3." },
        { reversed, 0, "" },
    };
    for (const Case& c : cases) {
        std::string message = "untouched";
        const ResultCode code = ValidateAttributeData(c.attribute, c.vertices, message);
        if (c.message.empty()) {
            EXPECT_EQ(code, ResultCode::Success) << c.attribute.components;
            EXPECT_EQ(message, "untouched");
        } else {
            EXPECT_EQ(code, ResultCode::InvalidArguments);
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(AttributeVocabulary, FixedTextMatchesPrintfInCLocale)
{
    // The small values lie near half of the sixth decimal, where rounding must follow the exact
    // binary value and not the decimal literal. Negative zero must keep its sign, the largest
    // double needs 309 integer digits, and the text for infinities and NaNs is compared with what
    // the platform's printf gives.
    std::vector<double> values = { 0.0, -0.0, 0.5, 1.0 / 3.0, 2.5e-7, 1.5e-6, 0.0000005, 123456.7890125, 1e30, -1e300,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN() };
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937 random(17);
    for (int i = 0; i < 2000; ++i) {
        // Random bit patterns spread over the whole exponent range and can include denormals,
        // infinities and NaNs, which a uniform range of numbers would hardly reach. The cast to
        // uint32_t is needed because the generator's result type may be wider, and bit_cast
        // requires equal sizes.
        values.push_back(double(std::bit_cast<float>(static_cast<uint32_t>(random()))));
    }
    for (double value : values) {
        EXPECT_EQ(FormatFixed6(value), PrintfFixed(value));
    }
}

// Messages print "%f" values with a '.' whatever locale the host has set.
TEST(AttributeVocabulary, QualityMessageIgnoresHostLocale)
{
    // The returned text belongs to the C library and may be overwritten by a later setlocale call,
    // so it is copied into a string before the first change.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* candidates[] = { "de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "fr_FR",
        "nl_NL.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8", "ru_RU.UTF-8" };
    const char* chosen = nullptr;
    for (const char* candidate : candidates) {
        // A successful setlocale is not proof of a comma, so the separator is checked by printing
        // 1.5. Short-circuiting keeps a rejected name from being judged by the locale set before
        // it.
        if (std::setlocale(LC_ALL, candidate) != nullptr && PrintfFixed(1.5) == "1,500000") {
            chosen = candidate;
            break;
        }
    }
    if (chosen == nullptr) {
        // A candidate may have been set and then turned down for lacking a comma, so the old
        // locale has to be restored before the skip leaves the function.
        std::setlocale(LC_ALL, previous.c_str());
        GTEST_SKIP() << "no locale with a comma decimal separator is installed";
    }
    CompressionSettings settings;
    settings.positionQuality = -1.5f;
    std::string message;
    const ResultCode code = ValidateQualities(settings, message);
    // Position is put back to its default because the first failing type wins; otherwise the
    // second call would report position again. The normal quality 5.25 gives 3 + 26 + 1 = 30 bits,
    // so the second message format is covered as well.
    settings.positionQuality = 0.4f;
    settings.normalQuality = 5.25f;
    std::string tooMany;
    ValidateQualities(settings, tooMany);
    // The locale is process-wide. It is restored before the expectations, so that failure output
    // and later tests do not run with the comma locale.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(code, ResultCode::InvalidArguments);
    EXPECT_EQ(message, "The quality setting positionQuality is -1.500000, it must be a finite value of at least 0.");
    EXPECT_EQ(tooMany,
        "The quality setting normalQuality is 5.250000, it gives normal too many quantization bits, the limit is 24.");
}

} // namespace
