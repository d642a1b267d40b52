// Payload temp file: appends through one file position shared with reads, deleted on destruction.
#include "file/io/PayloadFile.h"

#include "file/io/StdStreamWrapper.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace OrvaloQRVFile {

PayloadFile::PayloadFile(std::string filePath)
    : path(std::move(filePath))
{
    // Raw bytes, created when absent and truncated otherwise.
    file.open(path, std::ios_base::in | std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
}

PayloadFile::~PayloadFile()
{
    if (file.is_open())
        file.close(); // a failed close only sets the stream state
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void PayloadFile::write(const std::span<const uint8_t>& bytes)
{
    if (reading) {
        // Reads moved the shared position: go back to the end of the data.
        file.seekp(static_cast<std::streamoff>(written), std::ios_base::beg);
        reading = false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    written += bytes.size();
}

bool PayloadFile::fail() { return file.fail(); }

uint64_t PayloadFile::tellp() { return written; }

Orvalo::OStream& PayloadFile::seekp(uint64_t) { return *this; }

void PayloadFile::read(const std::span<uint8_t>& bytes)
{
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool PayloadFile::good() { return file.good(); }

bool PayloadFile::bad() { return file.bad(); }

bool PayloadFile::eof() { return file.eof(); }

Orvalo::IStream& PayloadFile::seekg(uint64_t position)
{
    if (!reading) {
        file.flush();
        reading = true;
    }
    if (Orvalo::IsSeekableStreamPosition(position))
        file.seekg(static_cast<std::streamoff>(position), std::ios_base::beg);
    else
        file.setstate(std::ios_base::failbit);
    return *this;
}

uint64_t PayloadFile::tellg() { return static_cast<uint64_t>(static_cast<std::streamoff>(file.tellg())); }

uint64_t PayloadFile::gcount() { return static_cast<uint64_t>(file.gcount()); }

} // namespace OrvaloQRVFile
