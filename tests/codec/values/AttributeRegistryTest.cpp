// Custom attribute registration: slots, types, data types and the refusal messages.
#include "codec/values/AttributeRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Orvalo::QRV::ResultCode;

// Collects the outcome of one registration call so that a test can check the result code, the
// output type and the message text together. The two helpers below fill it, one for calls that
// carry a numeric type and one for calls that carry only a name. Both hand type and message to the
// registry as output parameters, so these fields show what the registry wrote or left alone.
struct Registration {
    ResultCode code;
    uint32_t type;
    std::string message;
};

Registration Register(AttributeRegistry& registry, uint32_t type, const char* name, uint32_t dataType)
{
    // The type and message start with recognisable values, so an output the registry did not write
    // can be told from one it did. Tests rely on this: success must leave "untouched" in place,
    // and a refusal must leave 0xDEAD in place.
    Registration result { ResultCode::Success, 0xDEADu, "untouched" };
    result.code = registry.RegisterAttribute(type, name, dataType, result.type, result.message);
    return result;
}

Registration RegisterByName(AttributeRegistry& registry, std::string_view name, uint32_t dataType)
{
    Registration result { ResultCode::Success, 0xDEADu, "untouched" };
    result.code = registry.RegisterAttributeByName(name, dataType, result.type, result.message);
    return result;
}

TEST(AttributeRegistry, EmptyRegistry)
{
    const auto registry = std::make_shared<AttributeRegistry>();
    EXPECT_EQ(registry->count, 0u);
    // Types 7 and 10 can name custom attributes but have no name until something is registered,
    // while built-in names such as type 0 resolve at once.
    EXPECT_EQ(registry->TypeName(7), nullptr);
    EXPECT_EQ(registry->TypeName(10), nullptr);
    // Data type 0 means float32, and it is also the answer for an unregistered type, so 0 alone
    // does not prove that an attribute exists.
    EXPECT_EQ(registry->CustomDataType(7), 0u);
    EXPECT_STREQ(registry->TypeName(0), "position");
    EXPECT_STREQ(registry->TypeName(9), "texcoord2");
    EXPECT_EQ(registry->TypeName(64), nullptr);
    for (uint32_t slot = 0; slot < AttributeRegistry::kSlotCount; ++slot) {
        EXPECT_TRUE(registry->names[slot].empty());
        EXPECT_EQ(registry->dataTypes[slot], 0u);
    }
}

TEST(AttributeRegistry, CustomSlots)
{
    AttributeRegistry registry;
    // A null name with type 7 registers under the name "custom", so the explicit "custom" below
    // finds the same slot and count stays 1.
    Registration r = Register(registry, 7, nullptr, 0);
    EXPECT_EQ(r.code, ResultCode::Success);
    EXPECT_EQ(r.type, 7u);
    EXPECT_EQ(r.message, "untouched");
    EXPECT_STREQ(registry.TypeName(7), "custom");

    r = Register(registry, 7, "custom", 0);
    EXPECT_EQ(r.code, ResultCode::Success);
    EXPECT_EQ(r.type, 7u);
    EXPECT_EQ(registry.count, 1u);

    r = Register(registry, 7, "ids", 1);
    EXPECT_EQ(r.code, ResultCode::Success);
    // Slot 0 has type 7, but types 8 and 9 are not given out here: slot i from 1 up has type 9 +
    // i, so slot 1 is type 10.
    EXPECT_EQ(r.type, 10u);
    EXPECT_STREQ(registry.TypeName(10), "ids");
    EXPECT_EQ(registry.CustomDataType(10), 1u);
    EXPECT_EQ(registry.CustomDataType(7), 0u);
    EXPECT_EQ(registry.CustomDataType(1), 0u);
    EXPECT_EQ(registry.TypeName(11), nullptr);

    // A name read from a file resolves to the same slot.
    r = RegisterByName(registry, "ids", 1);
    EXPECT_EQ(r.code, ResultCode::Success);
    EXPECT_EQ(r.type, 10u);
    EXPECT_EQ(registry.count, 2u);

    // Two slots are taken, so i runs from 2 to 54 and the types from 11 to 63, which fills all 55
    // slots.
    for (uint32_t i = registry.count; i < 55; ++i) {
        r = Register(registry, 7, ("extra" + std::to_string(i)).c_str(), 0);
        ASSERT_EQ(r.code, ResultCode::Success);
        EXPECT_EQ(r.type, 9 + i);
    }
    EXPECT_EQ(r.type, 63u);
    EXPECT_STREQ(registry.TypeName(63), "extra54");
    r = Register(registry, 7, "one too many", 0);
    EXPECT_EQ(r.code, ResultCode::InvalidArguments);
    EXPECT_EQ(r.type, 0xDEADu);
    EXPECT_EQ(r.message, "custom attribute \"one too many\" exceeds the limit of 55 custom attributes per sequence");
    EXPECT_EQ(registry.count, 55u);
    EXPECT_TRUE(registry.names[55].empty());
    // Known names still resolve in a full registry.
    r = Register(registry, 7, "extra30", 0);
    EXPECT_EQ(r.code, ResultCode::Success);
    EXPECT_EQ(r.type, 39u);
}

TEST(AttributeRegistry, RefusalsLeaveRegistryUnchanged)
{
    AttributeRegistry registry;
    // This takes slot 0, so count must stay 1 and names[1] must stay empty through every refusal
    // below.
    ASSERT_EQ(Register(registry, 7, "weight", 0).code, ResultCode::Success);
    struct Case {
        uint32_t type;
        const char* name;
        uint32_t dataType;
        const char* message;
    };
    // Type 12 is refused although a custom attribute can be given that number: callers ask for a
    // custom attribute with type 7 and receive the assigned type back.
    const Case cases[] = {
        { 7, "x", 2, "unknown attribute data type 2" },
        { 0, nullptr, 0xFFFFFFFFu, "unknown attribute data type 4294967295" },
        { 7, "", 0, "a custom attribute has an empty name" },
        { 7, "normal", 0, "custom attribute \"normal\" has the name of a built-in attribute" },
        { 7, "texcoord_w", 1, "custom attribute \"texcoord_w\" has the name of a built-in attribute" },
        { 7, "weight", 1, "custom attribute \"weight\" is int32, the sequence has it float32" },
        { 5, nullptr, 1, "built-in attribute color is float32, only custom attributes may be int32" },
        { 12, "x", 0, "unknown attribute type 12" },
        { 64, nullptr, 0, "unknown attribute type 64" },
    };
    for (const Case& c : cases) {
        const Registration r = Register(registry, c.type, c.name, c.dataType);
        EXPECT_EQ(r.code, ResultCode::InvalidArguments) << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.type, 0xDEADu);
        EXPECT_EQ(registry.count, 1u);
        EXPECT_TRUE(registry.names[1].empty());
    }
    // A built-in type ignores the name it carries.
    const Registration r = Register(registry, 3, "whatever", 0);
    EXPECT_EQ(r.code, ResultCode::Success);
    EXPECT_EQ(r.type, 3u);
}

TEST(AttributeRegistry, RegisterByName)
{
    AttributeRegistry registry;
    struct Case {
        std::string_view name;
        uint32_t dataType;
        ResultCode code;
        uint32_t type;
        const char* message;
    };
    // The cases share one registry, so their order matters. "custom" takes slot 0, the refused
    // names take none, and the last two therefore get types 10 and 11.
    const Case cases[] = {
        { "position", 0, ResultCode::Success, 0, "untouched" },
        { "normal", 0, ResultCode::Success, 1, "untouched" },
        { "texcoord2", 0, ResultCode::Success, 9, "untouched" },
        { "normal", 1, ResultCode::InvalidArguments, 0xDEAD,
            "built-in attribute normal is float32, only custom attributes may be int32" },
        { "custom", 0, ResultCode::Success, 7, "untouched" },
        { "", 0, ResultCode::InvalidArguments, 0xDEAD, "a custom attribute has an empty name" },
        { "mass", 3, ResultCode::InvalidArguments, 0xDEAD, "unknown attribute data type 3" },
        { std::string_view("a\0b", 3), 0, ResultCode::Success, 10, "untouched" },
        { "a", 0, ResultCode::Success, 11, "untouched" },
    };
    for (const Case& c : cases) {
        const Registration r = RegisterByName(registry, c.name, c.dataType);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.type, c.type) << c.name;
        EXPECT_EQ(r.message, c.message);
    }
    // The explicit length keeps the embedded zero byte. Names compare by full length, so "a\0b"
    // and "a" are different attributes.
    EXPECT_EQ(registry.names[1], std::string("a\0b", 3));
}

} // namespace
