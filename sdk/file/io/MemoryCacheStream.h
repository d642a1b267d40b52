// In-memory payload stream: written bytes kept in fixed 4 MiB chunks and read back.
#pragma once

#include "file/io/Stream.h"

#include <cstdint>
#include <vector>

namespace Orvalo {

// One object is both the output and the input side of the same bytes; the write
// and read positions are independent. Chunks are never moved or freed while the
// stream lives, so appending never copies bytes already stored.
class MemoryCacheStream final : public OStream, public IStream {
public:
    static constexpr uint64_t kChunkShift = 22;
    static constexpr uint64_t kChunkSize = uint64_t(1) << kChunkShift; // 0x400000
    static constexpr uint64_t kChunkMask = kChunkSize - 1;

    MemoryCacheStream() = default;
    ~MemoryCacheStream() override;
    MemoryCacheStream(const MemoryCacheStream&) = delete;
    MemoryCacheStream& operator=(const MemoryCacheStream&) = delete;

    void write(const std::span<const uint8_t>& bytes) override;
    // One flag serves the output and the input side.
    bool fail() override;
    uint64_t tellp() override;
    OStream& seekp(uint64_t position) override;

    void read(const std::span<uint8_t>& bytes) override;
    bool good() override;
    bool bad() override;
    bool eof() override;
    IStream& seekg(uint64_t position) override;
    uint64_t tellg() override;
    uint64_t gcount() override;

    uint64_t GetChunkCount() const { return chunks.size(); }
    uint64_t GetSize() const { return size; }

private:
    // Makes room for `end` bytes; throws std::bad_alloc and keeps the earlier
    // state when memory runs out.
    void Grow(uint64_t end);

    std::vector<uint8_t*> chunks;
    uint64_t size = 0;
    uint64_t writePosition = 0;
    uint64_t readPosition = 0;
    uint64_t lastCount = 0;
    bool failFlag = false;
};

} // namespace Orvalo
