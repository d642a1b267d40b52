// Counting input stream: read statistics of the sequence file reader.
#include "file/io/CountingStream.h"

namespace OrvaloQRVFile {

// Adds up the statistics before forwarding each read, and keeps its own position, moved by reads
// and seeks, to measure jumps between reads.
void CountingStream::read(const std::span<uint8_t>& span)
{
    reads += 1;
    bytes += span.size();
    // Ordered so the unsigned difference cannot wrap: from end 100, starts at 130 and 70 both add
    // 30.
    seekDistance += position >= lastEnd ? position - lastEnd : lastEnd - position;
    source->read(span);
    position += span.size();
    lastEnd = position;
}

bool CountingStream::fail() { return source->fail(); }

bool CountingStream::good() { return source->good(); }

bool CountingStream::bad() { return source->bad(); }

bool CountingStream::eof() { return source->eof(); }

Orvalo::IStream& CountingStream::seekg(uint64_t target)
{
    position = target;
    source->seekg(target);
    return *this;
}

uint64_t CountingStream::tellg() { return source->tellg(); }

uint64_t CountingStream::gcount() { return source->gcount(); }

} // namespace OrvaloQRVFile
