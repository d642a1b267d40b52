// In-memory payload stream in 4 MiB chunks: byte p lives in chunk p >> 22 at offset p & 0x3FFFFF.
#include "file/io/MemoryCacheStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace Orvalo {

// Stores a byte sequence in separately allocated chunks that the stream owns and frees here.
// Writes and forward seeks go through Grow before `size` changes, so the chunks always cover
// `size` bytes. Reads and writes split their range at chunk borders, and reads stop at `size`. The
// read position never exceeds `size`, since seekg clamps it and `size` never shrinks.
MemoryCacheStream::~MemoryCacheStream()
{
    for (uint8_t* chunk : chunks)
        delete[] chunk;
}

void MemoryCacheStream::Grow(uint64_t end)
{
    // Rounded up without forming end + kChunkMask, which could wrap.
    const uint64_t target = (end >> kChunkShift) + ((end & kChunkMask) != 0 ? 1 : 0);
    const size_t oldCount = chunks.size();
    if (target <= oldCount)
        return;
    if (target > chunks.max_size())
        throw std::bad_alloc();
    // With the room reserved, `push_back` cannot throw and lose a chunk just allocated; only `new`
    // can fail in the loop.
    chunks.reserve(static_cast<size_t>(target));
    try {
        while (chunks.size() < target)
            chunks.push_back(new uint8_t[kChunkSize]); // contents stay uninitialised until written
    } catch (...) {
        // Keep the chunk count in step with the size the stream still reports.
        while (chunks.size() > oldCount) {
            delete[] chunks.back();
            chunks.pop_back();
        }
        throw;
    }
}

void MemoryCacheStream::write(const std::span<const uint8_t>& bytes)
{
    uint64_t remaining = bytes.size();
    if (remaining == 0)
        return;
    // Written as a subtraction so that the sum below cannot wrap.
    if (remaining > std::numeric_limits<uint64_t>::max() - writePosition)
        throw std::bad_alloc();
    const uint64_t end = writePosition + remaining;
    if (end > size) {
        // Has to come first: if it throws, `size` and `writePosition` are unchanged.
        Grow(end);
        size = end;
    }
    const uint8_t* source = bytes.data();
    uint64_t position = writePosition;
    while (remaining > 0) {
        const uint64_t offset = position & kChunkMask;
        // Stops at the chunk border: 5 bytes at 0x3FFFFE become 2 at the end of chunk 0 and 3 at
        // the start of chunk 1.
        const uint64_t piece = std::min(remaining, kChunkSize - offset);
        std::memcpy(chunks[position >> kChunkShift] + offset, source, piece);
        source += piece;
        position += piece;
        remaining -= piece;
    }
    writePosition = end;
}

bool MemoryCacheStream::fail() { return failFlag; }

uint64_t MemoryCacheStream::tellp() { return writePosition; }

OStream& MemoryCacheStream::seekp(uint64_t position)
{
    if (position > size) {
        Grow(position);
        size = position;
    }
    writePosition = position;
    return *this;
}

void MemoryCacheStream::read(const std::span<uint8_t>& bytes)
{
    const uint64_t requested = bytes.size();
    // An empty read leaves `lastCount` and `failFlag` as the previous call set them.
    if (requested == 0)
        return;
    const uint64_t count = std::min(requested, size - readPosition);
    lastCount = count;
    // Each read that asks for bytes sets the flag anew, so a full read clears an earlier failure.
    // A short one still delivers the bytes there are.
    failFlag = count < requested;
    uint8_t* target = bytes.data();
    uint64_t position = readPosition;
    uint64_t remaining = count;
    while (remaining > 0) {
        const uint64_t offset = position & kChunkMask;
        const uint64_t piece = std::min(remaining, kChunkSize - offset);
        std::memcpy(target, chunks[position >> kChunkShift] + offset, piece);
        target += piece;
        position += piece;
        remaining -= piece;
    }
    readPosition += count;
}

// Turns false as soon as the last byte is read, even if no read came up short.
bool MemoryCacheStream::good() { return readPosition != size && !failFlag; }

bool MemoryCacheStream::bad() { return false; }

bool MemoryCacheStream::eof() { return readPosition == size; }

IStream& MemoryCacheStream::seekg(uint64_t position)
{
    // Position `size` itself is accepted; one beyond it ends up at `size` with the flag set.
    readPosition = std::min(position, size);
    failFlag = position > size;
    return *this;
}

uint64_t MemoryCacheStream::tellg() { return readPosition; }

uint64_t MemoryCacheStream::gcount() { return lastCount; }

} // namespace Orvalo
