// The Alembic layout over Ogawa: root group, archive metadata, time samplings and the
// indexed metadata table. Immutable after opening, shared by every object and property.
#pragma once

#include "archive/CoreTypes.h"
#include "archive/OgawaFile.h"

#include <memory>
#include <string>
#include <vector>

namespace Alembic::AbcCoreOgawa {

using namespace ::Alembic::AbcCoreAbstract;

class ArchiveReader {
public:
    // Opens and checks the file header and root group; throws Util::Exception on failure.
    static std::shared_ptr<const ArchiveReader> Open(const std::string& path);

    const OgawaFile& File() const { return *m_file; }
    const std::string& Path() const { return m_file->Path(); }

    // Version of the library that wrote the file (major * 10000 + minor * 100 + patch).
    int32_t ArchiveVersion() const { return m_archiveVersion; }
    const MetaData& ArchiveMetaData() const { return m_metaData; }

    size_t NumTimeSamplings() const { return m_timeSamplings.size(); }
    // Throws for an index past the list.
    TimeSamplingPtr GetTimeSampling(size_t index) const;
    // Largest sample count stored with a time sampling (0 when unused).
    index_t MaxSamples(size_t index) const;

    // Metadata by table index: 0 is empty, 1..n the table's entries; throws past the table.
    MetaData IndexedMetaData(uint32_t index, const std::string& where) const;

    uint64_t RootOffset() const { return m_file->RootOffset(); }
    uint64_t TopObjectEntry() const { return m_topObjectEntry; }

private:
    ArchiveReader() = default;
    void ParseTimeSamplings(const Util::ByteVector& bytes);
    void ParseMetaDataTable(const Util::ByteVector& bytes);

    std::shared_ptr<const OgawaFile> m_file;
    int32_t m_archiveVersion = 0;
    MetaData m_metaData;
    std::vector<TimeSamplingPtr> m_timeSamplings;
    std::vector<uint32_t> m_maxSamples;
    std::vector<std::string> m_metaDataTable;
    uint64_t m_topObjectEntry = 0;
};

} // namespace Alembic::AbcCoreOgawa
