// Bounded little-endian reader over bytes held in memory.
#pragma once

#include "file/io/LittleEndian.h"

#include <cstdint>
#include <cstring>
#include <span>

namespace Orvalo::QRV::Encoding {

// Every read checks the bytes left first (n > remaining(), never pos + n) and
// fails without moving when they are missing; parsers turn a failed read into
// their own result code.
class ByteCursor {
public:
    ByteCursor() = default;
    ByteCursor(const uint8_t* bytes, uint64_t count)
        : data(bytes)
        , size(count)
    {
    }
    explicit ByteCursor(std::span<const uint8_t> bytes)
        : data(bytes.data())
        , size(bytes.size())
    {
    }

    uint64_t remaining() const { return size - position; }
    uint64_t Position() const { return position; }
    uint64_t Size() const { return size; }
    // The bytes from the current position on.
    const uint8_t* Current() const { return data + position; }

    bool ReadU8(uint8_t& out)
    {
        return Fixed<1>([&](const uint8_t* p) { out = p[0]; });
    }
    bool ReadU16(uint16_t& out)
    {
        return Fixed<2>([&](const uint8_t* p) { out = LoadU16LE(p); });
    }
    bool ReadU32(uint32_t& out)
    {
        return Fixed<4>([&](const uint8_t* p) { out = LoadU32LE(p); });
    }
    bool ReadI32(int32_t& out)
    {
        return Fixed<4>([&](const uint8_t* p) { out = static_cast<int32_t>(LoadU32LE(p)); });
    }
    bool ReadU64(uint64_t& out)
    {
        return Fixed<8>([&](const uint8_t* p) { out = LoadU64LE(p); });
    }
    bool ReadF32(float& out)
    {
        return Fixed<4>([&](const uint8_t* p) { out = LoadF32LE(p); });
    }

    bool ReadFloat3(float out[3])
    {
        return Fixed<12>([&](const uint8_t* p) {
            for (int i = 0; i < 3; ++i)
                out[i] = LoadF32LE(p + 4 * i);
        });
    }

    bool ReadBytes(uint8_t* out, uint64_t count)
    {
        if (count > remaining())
            return false;
        if (count != 0)
            std::memcpy(out, data + position, count);
        position += count;
        return true;
    }

    bool Skip(uint64_t count)
    {
        if (count > remaining())
            return false;
        position += count;
        return true;
    }

    bool Seek(uint64_t target)
    {
        if (target > size)
            return false;
        position = target;
        return true;
    }

    // Splits off the next `count` bytes as a cursor of their own and moves past them.
    bool Take(uint64_t count, ByteCursor& out)
    {
        if (count > remaining())
            return false;
        out = ByteCursor(data + position, count);
        position += count;
        return true;
    }

private:
    template <uint64_t N, typename Load> bool Fixed(Load load)
    {
        if (N > remaining())
            return false;
        load(data + position);
        position += N;
        return true;
    }

    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
};

} // namespace Orvalo::QRV::Encoding
