// The custom attributes of one sequence.
#include "codec/values/AttributeRegistry.h"

#include "codec/values/AttributeVocabulary.h"

using Orvalo::QRV::ResultCode;

namespace {

// Resolves attribute definitions to internal type numbers and remembers a sequence's custom ones.
// Both public registration calls end in Register, which checks the data type, passes named
// built-in types through unchanged and hands type 7 to RegisterCustom. That method either finds
// the name in a filled slot or appends it at index count, so names, dataTypes and count change
// together, and only after its checks have passed. TypeName and CustomDataType read the same slots
// back through CustomSlot. outType is written only on success and message only on failure.
constexpr uint32_t kCustomType = ORVALO_QRV_ATTRIBUTE_CUSTOM;
constexpr uint32_t kFirstCustomSlotType = Orvalo::QRV::kBuiltInAttributeTypeCount;

// Slot of a custom type (7 or 10 to 63), or kSlotCount for any other value.
uint32_t CustomSlot(uint32_t type)
{
    if (type == kCustomType) {
        return 0;
    }
    // Types 10 to 63 take slots 1 to 54, as 63 - 10 + 1 = 54. Together with slot 0 for type 7
    // these are the 55 slots of kMaxCustomAttributes.
    if (type >= kFirstCustomSlotType && type < Orvalo::QRV::kAttributeTypeCount) {
        return type - kFirstCustomSlotType + 1;
    }
    // Registration never takes count past 55, so this 64 also fails the slot < count tests of the
    // callers.
    return AttributeRegistry::kSlotCount;
}

// The inverse of CustomSlot: slot 1 gives 10 + 1 - 1 = 10.
uint32_t SlotType(uint32_t slot) { return slot == 0 ? kCustomType : kFirstCustomSlotType + slot - 1; }

bool IsBuiltInName(std::string_view name)
{
    for (uint32_t type = 0; type < Orvalo::QRV::kBuiltInAttributeTypeCount; ++type) {
        const char* builtIn = Orvalo::QRV::BuiltInAttributeName(type);
        // Type 7 has a null name, which must not reach the comparison.
        if (builtIn != nullptr && name == builtIn) {
            return true;
        }
    }
    return false;
}

std::string Quoted(std::string_view name)
{
    std::string text;
    text.reserve(name.size() + 2);
    text += '"';
    text += name;
    text += '"';
    return text;
}

} // namespace

const char* AttributeRegistry::TypeName(uint32_t type) const
{
    const uint32_t slot = CustomSlot(type);
    if (slot == kSlotCount) {
        return Orvalo::QRV::BuiltInAttributeName(type);
    }
    // The pointer refers to the registry's own string, so it must not outlive the registry.
    return slot < count ? names[slot].c_str() : nullptr;
}

uint32_t AttributeRegistry::CustomDataType(uint32_t type) const
{
    const uint32_t slot = CustomSlot(type);
    return slot < count ? dataTypes[slot] : 0;
}

ResultCode AttributeRegistry::RegisterAttribute(
    uint32_t type, const char* name, uint32_t dataType, uint32_t& outType, std::string& message)
{
    // Only a null name turns into "custom"; an empty string stays empty and is refused in
    // RegisterCustom.
    return Register(
        type, name != nullptr ? std::string_view(name) : std::string_view("custom"), dataType, outType, message);
}

ResultCode AttributeRegistry::RegisterAttributeByName(
    std::string_view name, uint32_t dataType, uint32_t& outType, std::string& message)
{
    for (uint32_t type = 0; type < Orvalo::QRV::kBuiltInAttributeTypeCount; ++type) {
        const char* builtIn = Orvalo::QRV::BuiltInAttributeName(type);
        if (builtIn != nullptr && name == builtIn) {
            // Register ignores the custom name for a built-in type, but still refuses "position"
            // declared as int32.
            return Register(type, {}, dataType, outType, message);
        }
    }
    // A name read from a file may hold any bytes, NUL included: it never becomes a C string.
    return Register(kCustomType, name, dataType, outType, message);
}

ResultCode AttributeRegistry::Register(
    uint32_t type, std::string_view customName, uint32_t dataType, uint32_t& outType, std::string& message)
{
    if (dataType != ORVALO_QRV_DATA_FLOAT32 && dataType != ORVALO_QRV_DATA_INT32) {
        message = "unknown attribute data type " + std::to_string(dataType);
        return ResultCode::InvalidArguments;
    }
    if (type == kCustomType) {
        return RegisterCustom(customName, dataType, outType, message);
    }
    // Types 10 to 63 have no built-in name and end in the error below: they are handed out through
    // outType but not accepted as input.
    if (const char* builtIn = Orvalo::QRV::BuiltInAttributeName(type)) {
        if (dataType != ORVALO_QRV_DATA_FLOAT32) {
            message = std::string("built-in attribute ") + builtIn + " is float32, only custom attributes may be "
                + Orvalo::QRV::AttributeDataTypeName(dataType);
            return ResultCode::InvalidArguments;
        }
        outType = type;
        return ResultCode::Success;
    }
    message = "unknown attribute type " + std::to_string(type);
    return ResultCode::InvalidArguments;
}

ResultCode AttributeRegistry::RegisterCustom(
    std::string_view name, uint32_t dataType, uint32_t& outType, std::string& message)
{
    if (name.empty()) {
        message = "a custom attribute has an empty name";
        return ResultCode::InvalidArguments;
    }
    // RegisterAttributeByName would resolve such a name to the built-in type, so the two sets of
    // names must stay apart.
    if (IsBuiltInName(name)) {
        message = "custom attribute " + Quoted(name) + " has the name of a built-in attribute";
        return ResultCode::InvalidArguments;
    }
    for (uint32_t slot = 0; slot < count; ++slot) {
        if (names[slot] != name) {
            continue;
        }
        if (dataTypes[slot] != dataType) {
            message = "custom attribute " + Quoted(name) + " is " + Orvalo::QRV::AttributeDataTypeName(dataType)
                + ", the sequence has it " + Orvalo::QRV::AttributeDataTypeName(dataTypes[slot]);
            return ResultCode::InvalidArguments;
        }
        outType = SlotType(slot);
        return ResultCode::Success;
    }
    // Tested after the search, so that a name already registered still resolves when all 55 slots
    // are taken.
    if (count == kMaxCustomAttributes) {
        message = "custom attribute " + Quoted(name) + " exceeds the limit of " + std::to_string(kMaxCustomAttributes)
            + " custom attributes per sequence";
        return ResultCode::InvalidArguments;
    }
    names[count] = std::string(name);
    dataTypes[count] = dataType;
    // Taken before count grows: the first custom attribute gets type 7, the second type 10.
    outType = SlotType(count);
    ++count;
    return ResultCode::Success;
}
