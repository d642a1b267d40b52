// Object groups and child object headers.
#include "archive/ObjectReader.h"

#include "archive/ByteCursor.h"

namespace Alembic::AbcCoreOgawa {

namespace {

    // Trailing hashes of an object's child headers (properties and children), not needed to read.
    constexpr size_t kObjectHashBytes = 32;
    constexpr uint8_t kInlineMetaData = 0xFF;

} // namespace

std::shared_ptr<const ObjectReader> ObjectReader::OpenTop(const std::shared_ptr<const ArchiveReader>& archive)
{
    ObjectHeader header("ABC", "/", archive->ArchiveMetaData());
    return std::shared_ptr<const ObjectReader>(
        new ObjectReader(archive, nullptr, std::move(header), archive->TopObjectEntry(), archive->RootOffset()));
}

std::shared_ptr<const ObjectReader> ObjectReader::OpenChild(
    const std::shared_ptr<const ObjectReader>& parent, size_t index)
{
    const ObjectHeader& header = parent->ChildHeader(index);
    return std::shared_ptr<const ObjectReader>(
        new ObjectReader(parent->m_archive, parent, header, parent->m_childEntries[index], parent->m_groupOffset));
}

ObjectReader::ObjectReader(std::shared_ptr<const ArchiveReader> archive, std::shared_ptr<const ObjectReader> parent,
    ObjectHeader header, uint64_t groupEntry, uint64_t parentOffset)
    : m_archive(std::move(archive))
    , m_parent(std::move(parent))
    , m_header(std::move(header))
    , m_groupOffset(groupEntry)
{
    const std::string& path = m_header.getFullName();
    const OgawaFile& file = m_archive->File();
    const Util::Uint64Vector children = file.ReadGroup(groupEntry, parentOffset, path.c_str());
    if (children.size() < 2) {
        throw Util::Exception(
            path + ": the object group has " + std::to_string(children.size()) + " children, at least 2 are required.");
    }
    m_childEntries.assign(children.begin() + 1, children.end() - 1);
    for (uint64_t entry : m_childEntries) {
        if (IsDataEntry(entry)) {
            throw Util::Exception(path + ": a child object entry is a data node.");
        }
    }

    const Util::ByteVector headers = file.ReadData(children.back(), path.c_str());
    if (headers.size() < kObjectHashBytes) {
        throw Util::Exception(path + ": the child headers have " + std::to_string(headers.size())
            + " bytes, fewer than their 32-byte hashes.");
    }
    ByteCursor cursor(headers.data(), headers.size() - kObjectHashBytes, path + ": the child object headers");
    const std::string prefix = path == "/" ? "/" : path + "/";
    while (cursor.remaining() > 0) {
        const uint32_t nameLength = cursor.Read<uint32_t>();
        if (nameLength == 0) {
            throw Util::Exception(path + ": a child object has an empty name.");
        }
        std::string name = cursor.ReadString(nameLength);
        const uint8_t metaIndex = cursor.Read<uint8_t>();
        MetaData metaData;
        if (metaIndex == kInlineMetaData) {
            const uint32_t metaLength = cursor.Read<uint32_t>();
            metaData = MetaData::Parse(cursor.ReadString(metaLength));
        } else {
            metaData = m_archive->IndexedMetaData(metaIndex, path + ": child object " + name);
        }
        std::string fullName = prefix + name;
        m_childHeaders.emplace_back(std::move(name), std::move(fullName), std::move(metaData));
    }
    if (m_childHeaders.size() != m_childEntries.size()) {
        throw Util::Exception(path + ": the object has " + std::to_string(m_childEntries.size()) + " child groups but "
            + std::to_string(m_childHeaders.size()) + " child headers.");
    }
    PropertyHeader topHeader("", kCompoundProperty, MetaData(), DataType(), nullptr);
    m_properties
        = std::make_shared<CompoundReader>(m_archive, children.front(), groupEntry, std::move(topHeader), path);
}

const ObjectHeader& ObjectReader::ChildHeader(size_t index) const
{
    if (index >= m_childHeaders.size()) {
        throw Util::Exception(m_header.getFullName() + ": child index " + std::to_string(index) + " is past the "
            + std::to_string(m_childHeaders.size()) + " children.");
    }
    return m_childHeaders[index];
}

ptrdiff_t ObjectReader::FindChild(const std::string& name) const
{
    for (size_t i = 0; i < m_childHeaders.size(); ++i) {
        if (m_childHeaders[i].getName() == name) {
            return static_cast<ptrdiff_t>(i);
        }
    }
    return -1;
}

} // namespace Alembic::AbcCoreOgawa
