// Abstract byte streams: the only way the container writer and reader touch storage.
//
// The slot order of the virtual operations is fixed; implementations wrap standard
// streams, memory chunks, the payload temp file and a counting reader.
#pragma once

#include <cstdint>
#include <span>

namespace Orvalo {

// Positions and counts are unsigned 64-bit byte counts. A write or read reports
// nothing by itself; callers ask fail() afterwards.
class OStream {
public:
    virtual ~OStream() = default;
    virtual void write(const std::span<const uint8_t>& bytes) = 0;
    virtual bool fail() = 0;
    virtual uint64_t tellp() = 0;
    virtual OStream& seekp(uint64_t position) = 0;
};

class IStream {
public:
    virtual ~IStream() = default;
    virtual void read(const std::span<uint8_t>& bytes) = 0;
    virtual bool fail() = 0;
    virtual bool good() = 0;
    virtual bool bad() = 0;
    virtual bool eof() = 0;
    virtual IStream& seekg(uint64_t position) = 0;
    virtual uint64_t tellg() = 0;
    // Bytes the last read delivered.
    virtual uint64_t gcount() = 0;
};

} // namespace Orvalo
