// OStream/IStream over standard streams (the output file and the input file).
#pragma once

#include "file/io/Stream.h"

#include <istream>
#include <ostream>

namespace Orvalo {

// Standard streams take signed offsets: a position above the largest signed
// offset cannot be reached and puts the stream into the failed state instead
// of being converted to a negative offset.
bool IsSeekableStreamPosition(uint64_t position);

// Non-owning: destroying the wrapper leaves the stream alone.
class STDOStreamWrapper final : public OStream {
public:
    explicit STDOStreamWrapper(std::ostream* wrapped)
        : stream(wrapped)
    {
    }

    void write(const std::span<const uint8_t>& bytes) override;
    bool fail() override;
    uint64_t tellp() override;
    OStream& seekp(uint64_t position) override;

private:
    std::ostream* stream;
};

class STDIStreamWrapper final : public IStream {
public:
    explicit STDIStreamWrapper(std::istream* wrapped)
        : stream(wrapped)
    {
    }

    void read(const std::span<uint8_t>& bytes) override;
    bool fail() override;
    bool good() override;
    bool bad() override;
    bool eof() override;
    IStream& seekg(uint64_t position) override;
    uint64_t tellg() override;
    uint64_t gcount() override;

private:
    std::istream* stream;
};

} // namespace Orvalo
