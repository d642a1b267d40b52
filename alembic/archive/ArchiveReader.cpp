// Root group, time sampling records and the indexed metadata table.
#include "archive/ArchiveReader.h"

#include "archive/ByteCursor.h"

namespace Alembic::AbcCoreOgawa {

namespace {

    // Root children, fixed by the layout.
    constexpr size_t kRootFileVersion = 0;
    constexpr size_t kRootLibraryVersion = 1;
    constexpr size_t kRootTopObject = 2;
    constexpr size_t kRootMetaData = 3;
    constexpr size_t kRootTimeSamplings = 4;
    constexpr size_t kRootMetaDataTable = 5;
    constexpr size_t kRootChildren = 6;

    // The only Alembic-on-Ogawa layout version, and the oldest library version that wrote it.
    constexpr int32_t kFileVersion = 0;
    constexpr int32_t kMinimumLibraryVersion = 9999;

    int32_t ReadInt32Node(const OgawaFile& file, uint64_t entry, const char* what)
    {
        const Util::ByteVector bytes = file.ReadData(entry, what);
        if (bytes.size() != sizeof(int32_t)) {
            throw Util::Exception(std::string(what) + " has " + std::to_string(bytes.size()) + " bytes instead of 4.");
        }
        int32_t value = 0;
        std::memcpy(&value, bytes.data(), sizeof(value));
        return value;
    }

} // namespace

std::shared_ptr<const ArchiveReader> ArchiveReader::Open(const std::string& path)
{
    std::shared_ptr<ArchiveReader> archive(new ArchiveReader());
    archive->m_file = OgawaFile::Open(path);
    const OgawaFile& file = *archive->m_file;
    const Util::Uint64Vector root = file.ReadGroup(file.RootOffset(), file.Size(), "root group");
    if (root.size() < kRootChildren) {
        throw Util::Exception(path + " is not an Alembic archive: its root group has " + std::to_string(root.size())
            + " children, at least 6 are required.");
    }
    if (IsDataEntry(root[kRootTopObject])) {
        throw Util::Exception(path + " is not an Alembic archive: the top object is not a group.");
    }
    const int32_t fileVersion = ReadInt32Node(file, root[kRootFileVersion], "Alembic file version");
    if (fileVersion != kFileVersion) {
        throw Util::Exception(
            path + " has the Alembic file version " + std::to_string(fileVersion) + ", only version 0 is supported.");
    }
    archive->m_archiveVersion = ReadInt32Node(file, root[kRootLibraryVersion], "Alembic library version");
    if (archive->m_archiveVersion < kMinimumLibraryVersion) {
        throw Util::Exception(path + " was written by the unsupported library version "
            + std::to_string(archive->m_archiveVersion) + ".");
    }
    const Util::ByteVector metaText = file.ReadData(root[kRootMetaData], "archive metadata");
    archive->m_metaData = MetaData::Parse(std::string(metaText.begin(), metaText.end()));
    archive->ParseTimeSamplings(file.ReadData(root[kRootTimeSamplings], "time samplings"));
    archive->ParseMetaDataTable(file.ReadData(root[kRootMetaDataTable], "indexed metadata"));
    archive->m_topObjectEntry = root[kRootTopObject];
    return archive;
}

void ArchiveReader::ParseTimeSamplings(const Util::ByteVector& bytes)
{
    ByteCursor cursor(bytes.data(), bytes.size(), "The time samplings");
    while (cursor.remaining() > 0) {
        const uint32_t maxSamples = cursor.Read<uint32_t>();
        const double timePerCycle = cursor.Read<double>();
        const uint32_t storedCount = cursor.Read<uint32_t>();
        if (storedCount == 0) {
            throw Util::Exception("Time sampling " + std::to_string(m_timeSamplings.size()) + " stores no times.");
        }
        cursor.Require(uint64_t { storedCount } * sizeof(double));
        std::vector<chrono_t> times(storedCount);
        for (chrono_t& time : times) {
            time = cursor.Read<double>();
        }
        TimeSamplingType type;
        if (timePerCycle == TimeSamplingType::AcyclicTimePerCycle()) {
            type = TimeSamplingType(TimeSamplingType::kAcyclic);
        } else {
            type = TimeSamplingType(storedCount, timePerCycle);
        }
        m_timeSamplings.push_back(std::make_shared<TimeSampling>(type, std::move(times)));
        m_maxSamples.push_back(maxSamples);
    }
    if (m_timeSamplings.empty()) {
        throw Util::Exception("The archive stores no time samplings; the default sampling 0 is missing.");
    }
}

void ArchiveReader::ParseMetaDataTable(const Util::ByteVector& bytes)
{
    ByteCursor cursor(bytes.data(), bytes.size(), "The indexed metadata table");
    while (cursor.remaining() > 0) {
        const uint8_t length = cursor.Read<uint8_t>();
        m_metaDataTable.push_back(cursor.ReadString(length));
    }
}

TimeSamplingPtr ArchiveReader::GetTimeSampling(size_t index) const
{
    if (index >= m_timeSamplings.size()) {
        throw Util::Exception("Time sampling index " + std::to_string(index) + " is past the "
            + std::to_string(m_timeSamplings.size()) + " time samplings of the archive.");
    }
    return m_timeSamplings[index];
}

index_t ArchiveReader::MaxSamples(size_t index) const
{
    GetTimeSampling(index);
    return m_maxSamples[index];
}

MetaData ArchiveReader::IndexedMetaData(uint32_t index, const std::string& where) const
{
    if (index == 0) {
        return MetaData();
    }
    if (index > m_metaDataTable.size()) {
        throw Util::Exception(where + ": metadata index " + std::to_string(index) + " is past the table of "
            + std::to_string(m_metaDataTable.size()) + " entries.");
    }
    return MetaData::Parse(m_metaDataTable[index - 1]);
}

} // namespace Alembic::AbcCoreOgawa
