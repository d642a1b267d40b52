// Ogawa file header, groups and data nodes, read with pread and checked against the file size.
#include "archive/OgawaFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Alembic::AbcCoreOgawa {

namespace {

    constexpr size_t kHeaderSize = 16;
    constexpr char kMagic[5] = { 'O', 'g', 'a', 'w', 'a' };
    constexpr uint8_t kFrozen = 0xFF;
    constexpr uint16_t kVersion = 1;

    std::string Hex(uint64_t value)
    {
        char text[24];
        std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
        return text;
    }

} // namespace

std::shared_ptr<const OgawaFile> OgawaFile::Open(const std::string& path)
{
    std::shared_ptr<OgawaFile> file(new OgawaFile());
    file->m_path = path;
    file->m_descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->m_descriptor < 0) {
        throw Util::Exception("Cannot open " + path + ": " + std::strerror(errno) + ".");
    }
    struct stat status { };
    if (::fstat(file->m_descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        throw Util::Exception(path + " is not a regular file.");
    }
    file->m_size = static_cast<uint64_t>(status.st_size);
    if (file->m_size < kHeaderSize) {
        throw Util::Exception(path + " is not an Ogawa archive: it has " + std::to_string(file->m_size)
            + " bytes, fewer than the 16-byte header.");
    }
    uint8_t header[kHeaderSize];
    file->ReadBytes(0, header, kHeaderSize, path.c_str());
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
        throw Util::Exception(path + " is not an Ogawa archive: wrong magic.");
    }
    const uint16_t version = static_cast<uint16_t>(header[6] << 8 | header[7]);
    if (version != kVersion) {
        throw Util::Exception(
            path + " has Ogawa version " + std::to_string(version) + ", only version 1 is supported.");
    }
    if (header[5] != kFrozen) {
        throw Util::Exception(path + " was not cleanly closed by its writer (the file is unfinished).");
    }
    std::memcpy(&file->m_rootOffset, header + 8, sizeof(uint64_t));
    if (file->m_rootOffset < kHeaderSize || file->m_rootOffset > file->m_size - sizeof(uint64_t)) {
        throw Util::Exception(path + ": the root group offset " + std::to_string(file->m_rootOffset)
            + " lies outside the file of " + std::to_string(file->m_size)
            + " bytes (the file is truncated or corrupt).");
    }
    return file;
}

OgawaFile::~OgawaFile()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

void OgawaFile::ReadBytes(uint64_t offset, void* out, uint64_t count, const char* what) const
{
    if (offset > m_size || count > m_size - offset) {
        throw Util::Exception(std::string(what) + ": " + std::to_string(count) + " bytes at offset "
            + std::to_string(offset) + " pass the end of the file of " + std::to_string(m_size) + " bytes.");
    }
    auto* bytes = static_cast<uint8_t*>(out);
    while (count > 0) {
        const ssize_t got = ::pread(m_descriptor, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            const std::string reason = got < 0 ? std::strerror(errno) : "the file has shrunk";
            throw Util::Exception(std::string(what) + ": reading " + std::to_string(count) + " bytes at offset "
                + std::to_string(offset) + " failed (" + reason + ").");
        }
        bytes += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<uint64_t>(got);
    }
}

Util::Uint64Vector OgawaFile::ReadGroup(uint64_t entry, uint64_t parentOffset, const char* what) const
{
    if (IsDataEntry(entry)) {
        throw Util::Exception(std::string(what) + ": expected a group, found the data entry " + Hex(entry) + ".");
    }
    if (entry == 0) {
        return {};
    }
    if (entry >= parentOffset || entry > m_size - sizeof(uint64_t)) {
        throw Util::Exception(std::string(what) + ": the group offset " + std::to_string(entry)
            + " does not lie before its parent at " + std::to_string(parentOffset) + " inside the file of "
            + std::to_string(m_size) + " bytes.");
    }
    uint64_t count = 0;
    ReadBytes(entry, &count, sizeof(count), what);
    const uint64_t room = (m_size - entry - sizeof(uint64_t)) / sizeof(uint64_t);
    if (count > room) {
        throw Util::Exception(std::string(what) + ": the group at offset " + std::to_string(entry) + " lists "
            + std::to_string(count) + " children, more than the file can hold.");
    }
    Util::Uint64Vector children(static_cast<size_t>(count));
    ReadBytes(entry + sizeof(uint64_t), children.data(), count * sizeof(uint64_t), what);
    return children;
}

uint64_t OgawaFile::CheckedDataOffset(uint64_t entry, const char* what) const
{
    if (!IsDataEntry(entry)) {
        throw Util::Exception(std::string(what) + ": expected a data node, found the group entry " + Hex(entry) + ".");
    }
    const uint64_t offset = EntryOffset(entry);
    if (offset != 0 && (offset < kHeaderSize || offset > m_size - sizeof(uint64_t))) {
        throw Util::Exception(std::string(what) + ": the data offset " + std::to_string(offset)
            + " lies outside the file of " + std::to_string(m_size) + " bytes.");
    }
    return offset;
}

uint64_t OgawaFile::DataSize(uint64_t entry, const char* what) const
{
    const uint64_t offset = CheckedDataOffset(entry, what);
    if (offset == 0) {
        return 0;
    }
    uint64_t size = 0;
    ReadBytes(offset, &size, sizeof(size), what);
    if (size > m_size - offset - sizeof(uint64_t)) {
        throw Util::Exception(std::string(what) + ": the data node at offset " + std::to_string(offset) + " claims "
            + std::to_string(size) + " bytes, past the end of the file of " + std::to_string(m_size) + " bytes.");
    }
    return size;
}

Util::ByteVector OgawaFile::ReadData(uint64_t entry, const char* what) const
{
    const uint64_t size = DataSize(entry, what);
    Util::ByteVector bytes(static_cast<size_t>(size));
    if (size > 0) {
        ReadBytes(EntryOffset(entry) + sizeof(uint64_t), bytes.data(), size, what);
    }
    return bytes;
}

void OgawaFile::ReadDataRange(uint64_t entry, uint64_t skip, void* out, uint64_t count, const char* what) const
{
    const uint64_t size = DataSize(entry, what);
    if (skip > size || count > size - skip) {
        throw Util::Exception(std::string(what) + ": " + std::to_string(count) + " bytes at " + std::to_string(skip)
            + " pass the end of a data node of " + std::to_string(size) + " bytes.");
    }
    if (count > 0) {
        ReadBytes(EntryOffset(entry) + sizeof(uint64_t) + skip, out, count, what);
    }
}

} // namespace Alembic::AbcCoreOgawa
