// The Ogawa container: a checked file header, group nodes (child lists) and data nodes.
#pragma once

#include "archive/Foundation.h"

#include <memory>
#include <string>
#include <vector>

namespace Alembic::AbcCoreOgawa {

// A child entry of a group: bit 63 set marks a data node, the other bits are the node's
// offset; offset 0 stands for an empty node of either kind.
constexpr uint64_t kDataEntryBit = 0x8000000000000000ull;
inline bool IsDataEntry(uint64_t entry) { return (entry & kDataEntryBit) != 0; }
inline uint64_t EntryOffset(uint64_t entry) { return entry & ~kDataEntryBit; }

// One open archive file. Reads use pread on one descriptor, so any number of threads may
// read at once, and a file truncated underneath gives read errors rather than signals.
// Every offset and size is checked against the file size before it is used.
class OgawaFile {
public:
    // Opens the file and checks the 16-byte header: magic "Ogawa", version 1, the frozen
    // byte of a cleanly closed file, and a root group offset inside the file.
    static std::shared_ptr<const OgawaFile> Open(const std::string& path);
    ~OgawaFile();
    OgawaFile(const OgawaFile&) = delete;
    OgawaFile& operator=(const OgawaFile&) = delete;

    uint64_t Size() const { return m_size; }
    uint64_t RootOffset() const { return m_rootOffset; }
    const std::string& Path() const { return m_path; }

    // Child entries of the group that `entry` names. A group's children are written before
    // it, so a child group must lie before its parent (parentOffset); this also rules out cycles.
    Util::Uint64Vector ReadGroup(uint64_t entry, uint64_t parentOffset, const char* what) const;

    // Payload size of the data node that `entry` names (0 for the empty entry).
    uint64_t DataSize(uint64_t entry, const char* what) const;
    // Whole payload of a data node.
    Util::ByteVector ReadData(uint64_t entry, const char* what) const;
    // `count` payload bytes starting at `skip`; the range must lie inside the payload.
    void ReadDataRange(uint64_t entry, uint64_t skip, void* out, uint64_t count, const char* what) const;

    // Raw bytes at an absolute offset; the range must lie inside the file. `what` names the
    // structure being read in messages.
    void ReadBytes(uint64_t offset, void* out, uint64_t count, const char* what) const;

private:
    OgawaFile() = default;
    uint64_t CheckedDataOffset(uint64_t entry, const char* what) const;

    int m_descriptor = -1;
    uint64_t m_size = 0;
    uint64_t m_rootOffset = 0;
    std::string m_path;
};

} // namespace Alembic::AbcCoreOgawa
