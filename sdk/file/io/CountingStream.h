// Input stream that forwards to another and counts reads, bytes and seek distance.
#pragma once

#include "file/io/Stream.h"

#include <cstdint>

namespace OrvaloQRVFile {

// The counters assume every read delivers its full length; a short read does not
// correct them.
class CountingStream final : public Orvalo::IStream {
public:
    explicit CountingStream(Orvalo::IStream* forwardTo)
        : source(forwardTo)
    {
    }

    void read(const std::span<uint8_t>& bytes) override;
    bool fail() override;
    bool good() override;
    bool bad() override;
    bool eof() override;
    Orvalo::IStream& seekg(uint64_t position) override;
    // The source's own position, not the one this stream believes in.
    uint64_t tellg() override;
    uint64_t gcount() override;

    uint64_t GetReadCount() const { return reads; }
    uint64_t GetByteCount() const { return bytes; }
    // Sum over reads of the distance between a read's start and the previous read's end.
    uint64_t GetSeekDistance() const { return seekDistance; }

private:
    Orvalo::IStream* source;
    uint64_t reads = 0;
    uint64_t bytes = 0;
    uint64_t seekDistance = 0;
    uint64_t position = 0;
    uint64_t lastEnd = 0;
};

} // namespace OrvaloQRVFile
