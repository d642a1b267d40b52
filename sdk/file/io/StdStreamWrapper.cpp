// Standard-stream wrappers: every operation forwards to the wrapped stream.
#include "file/io/StdStreamWrapper.h"

#include <limits>

namespace Orvalo {

// Adapts standard streams to the byte-stream interfaces by casting bytes and converting between
// unsigned 64-bit and signed stream positions. Both seek methods ask this check first and set
// failbit when it refuses, so a caller learns of an unreachable position through fail(). The
// wrappers keep nothing but the stream pointer; errors live in the wrapped stream.
bool IsSeekableStreamPosition(uint64_t position)
{
    return position <= static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max());
}

void STDOStreamWrapper::write(const std::span<const uint8_t>& bytes)
{
    stream->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool STDOStreamWrapper::fail() { return stream->fail(); }

// On a failed stream the standard tellp gives -1, which becomes 2^64 - 1 here, a position both
// seeks refuse.
uint64_t STDOStreamWrapper::tellp() { return static_cast<uint64_t>(static_cast<std::streamoff>(stream->tellp())); }

OStream& STDOStreamWrapper::seekp(uint64_t position)
{
    if (IsSeekableStreamPosition(position))
        stream->seekp(static_cast<std::streamoff>(position), std::ios_base::beg);
    else
        stream->setstate(std::ios_base::failbit);
    return *this;
}

void STDIStreamWrapper::read(const std::span<uint8_t>& bytes)
{
    stream->read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool STDIStreamWrapper::fail() { return stream->fail(); }

bool STDIStreamWrapper::good() { return stream->good(); }

bool STDIStreamWrapper::bad() { return stream->bad(); }

bool STDIStreamWrapper::eof() { return stream->eof(); }

// An earlier failure is not cleared here, and the standard seekg does not move a failed stream.
IStream& STDIStreamWrapper::seekg(uint64_t position)
{
    if (IsSeekableStreamPosition(position))
        stream->seekg(static_cast<std::streamoff>(position), std::ios_base::beg);
    else
        stream->setstate(std::ios_base::failbit);
    return *this;
}

uint64_t STDIStreamWrapper::tellg() { return static_cast<uint64_t>(static_cast<std::streamoff>(stream->tellg())); }

uint64_t STDIStreamWrapper::gcount() { return static_cast<uint64_t>(stream->gcount()); }

} // namespace Orvalo
