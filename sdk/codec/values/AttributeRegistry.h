// The custom attributes of one sequence: names and data types in 64 slots, held by shared pointer.
#pragma once

#include "OrvaloQRVSDK.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Slot 0 is type 7, slot k >= 1 is type 9 + k. Slots only ever fill from the front and keep
// their name and data type, so an internal type once handed out stays valid for the sequence.
// No lock: its owner registers from one thread at a time and reads afterwards.
class AttributeRegistry {
public:
    static constexpr uint32_t kSlotCount = 64;
    static constexpr uint32_t kMaxCustomAttributes = 55;

    std::array<std::string, kSlotCount> names;
    std::array<uint32_t, kSlotCount> dataTypes {};
    uint32_t count = 0;

    // Registered name of a custom type's slot (null when unused); built-in name otherwise.
    const char* TypeName(uint32_t type) const;

    // Data type of a custom type's slot; 0 when unused and for every other type.
    uint32_t CustomDataType(uint32_t type) const;

    // Checks one attribute definition of a public record (a null name of a custom attribute
    // means "custom") and resolves it to its internal type. Changes nothing on failure.
    Orvalo::QRV::ResultCode RegisterAttribute(
        uint32_t type, const char* name, uint32_t dataType, uint32_t& outType, std::string& message);

    // Resolves a name read from a file: a built-in name means that type, any other a custom one.
    Orvalo::QRV::ResultCode RegisterAttributeByName(
        std::string_view name, uint32_t dataType, uint32_t& outType, std::string& message);

private:
    Orvalo::QRV::ResultCode Register(
        uint32_t type, std::string_view customName, uint32_t dataType, uint32_t& outType, std::string& message);
    Orvalo::QRV::ResultCode RegisterCustom(
        std::string_view name, uint32_t dataType, uint32_t& outType, std::string& message);
};
