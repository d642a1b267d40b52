// Bounded little-endian cursor over bytes read from an archive.
#pragma once

#include "archive/Foundation.h"

#include <cstring>
#include <string>

namespace Alembic::AbcCoreOgawa {

// Every read checks the bytes left first and throws with `what` naming the structure.
class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size, std::string what)
        : m_data(data)
        , m_size(size)
        , m_what(std::move(what))
    {
    }

    size_t remaining() const { return m_size - m_position; }
    size_t position() const { return m_position; }

    template <class T> T Read()
    {
        Require(sizeof(T));
        T value;
        std::memcpy(&value, m_data + m_position, sizeof(T)); // stored little-endian, as the host
        m_position += sizeof(T);
        return value;
    }

    // Unsigned number written with the header's size hint: 0 -> u8, 1 -> u16, 2 -> u32.
    uint32_t ReadSized(uint32_t hint)
    {
        switch (hint) {
        case 0:
            return Read<uint8_t>();
        case 1:
            return Read<uint16_t>();
        default:
            return Read<uint32_t>();
        }
    }

    std::string ReadString(uint64_t length)
    {
        Require(length);
        std::string text(reinterpret_cast<const char*>(m_data + m_position), static_cast<size_t>(length));
        m_position += static_cast<size_t>(length);
        return text;
    }

    void Require(uint64_t count) const
    {
        if (count > remaining()) {
            throw Util::Exception(m_what + " ends after " + std::to_string(m_size) + " bytes, " + std::to_string(count)
                + " more bytes were expected at byte " + std::to_string(m_position) + ".");
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
    std::string m_what;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the archive reader assumes a little-endian host");

} // namespace Alembic::AbcCoreOgawa
