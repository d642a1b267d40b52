// The payload temp file of a sequence streamed to its output file; removes itself when destroyed.
#pragma once

#include "file/io/Stream.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace OrvaloQRVFile {

// One file opened for reading and writing with one shared file position. Writes
// always append after the last byte written, whatever was read or sought since.
class PayloadFile final : public Orvalo::OStream, public Orvalo::IStream {
public:
    // Creates or truncates the file at `path`. When it cannot be opened the
    // stream stays failed; the owner checks IsOpen().
    explicit PayloadFile(std::string path);
    // Closes the file and deletes it, whether or not anything was written.
    ~PayloadFile() override;
    PayloadFile(const PayloadFile&) = delete;
    PayloadFile& operator=(const PayloadFile&) = delete;

    bool IsOpen() const { return file.is_open(); }
    const std::string& GetPath() const { return path; }

    void write(const std::span<const uint8_t>& bytes) override;
    bool fail() override;
    uint64_t tellp() override;
    // Does nothing: writes always append.
    Orvalo::OStream& seekp(uint64_t position) override;

    void read(const std::span<uint8_t>& bytes) override;
    bool good() override;
    bool bad() override;
    bool eof() override;
    Orvalo::IStream& seekg(uint64_t position) override;
    uint64_t tellg() override;
    uint64_t gcount() override;

private:
    std::string path;
    std::fstream file;
    uint64_t written = 0;
    // Set once a seekg has flushed the written bytes and moved the shared file position.
    bool reading = false;
};

} // namespace OrvaloQRVFile
