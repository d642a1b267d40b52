// Object groups: the object's own properties, its child objects and their headers.
#pragma once

#include "archive/PropertyReaders.h"

#include <memory>
#include <string>
#include <vector>

namespace Alembic::AbcCoreOgawa {

// One object, parsed when it is opened: its child headers and its top compound's headers.
// Immutable afterwards, so threads share it freely.
class ObjectReader {
public:
    // The archive's top object ("ABC", full name "/", the archive metadata).
    static std::shared_ptr<const ObjectReader> OpenTop(const std::shared_ptr<const ArchiveReader>& archive);
    // Child `index` of `parent`; throws past the end or on a malformed child.
    static std::shared_ptr<const ObjectReader> OpenChild(
        const std::shared_ptr<const ObjectReader>& parent, size_t index);

    const ObjectHeader& Header() const { return m_header; }
    const std::shared_ptr<const ObjectReader>& Parent() const { return m_parent; }
    size_t NumChildren() const { return m_childHeaders.size(); }
    // Throws past the end.
    const ObjectHeader& ChildHeader(size_t index) const;
    ptrdiff_t FindChild(const std::string& name) const;
    const std::shared_ptr<const CompoundReader>& Properties() const { return m_properties; }
    const std::shared_ptr<const ArchiveReader>& Archive() const { return m_archive; }

private:
    ObjectReader(std::shared_ptr<const ArchiveReader> archive, std::shared_ptr<const ObjectReader> parent,
        ObjectHeader header, uint64_t groupEntry, uint64_t parentOffset);

    std::shared_ptr<const ArchiveReader> m_archive;
    std::shared_ptr<const ObjectReader> m_parent;
    ObjectHeader m_header;
    uint64_t m_groupOffset = 0;
    std::vector<uint64_t> m_childEntries;
    std::vector<ObjectHeader> m_childHeaders;
    std::shared_ptr<const CompoundReader> m_properties;
};

} // namespace Alembic::AbcCoreOgawa
