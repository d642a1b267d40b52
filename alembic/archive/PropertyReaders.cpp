// Property header parsing and sample access for compound, scalar and array properties.
#include "archive/PropertyReaders.h"

#include "archive/ByteCursor.h"

#include <algorithm>

namespace Alembic::AbcCoreOgawa {

namespace {

    // Property header info bits, fixed by the file format.
    constexpr uint32_t kKindMask = 0x3;
    constexpr uint32_t kKindCompound = 0;
    constexpr uint32_t kKindScalar = 1;
    constexpr uint32_t kKindScalarLikeArray = 3;
    constexpr uint32_t kHasTimeSamplingIndex = 0x100;
    constexpr uint32_t kHasChangedIndices = 0x200;
    constexpr uint32_t kHomogeneous = 0x400;
    constexpr uint32_t kConstant = 0x800;
    constexpr uint32_t kInlineMetaData = 0xFF;
    constexpr size_t kDigestSize = 16;

    PropertyRecord ParseRecord(ByteCursor& cursor, const ArchiveReader& archive, const std::string& where)
    {
        PropertyRecord record;
        const uint32_t info = cursor.Read<uint32_t>();
        const uint32_t kind = info & kKindMask;
        const uint32_t hint = (info >> 2) & 0x3;
        if (hint == 3) {
            throw Util::Exception(where + ": a property header has the invalid size hint 3.");
        }
        const uint32_t podCode = (info >> 4) & 0xF;
        const uint32_t extent = (info >> 12) & 0xFF;
        const uint32_t metaIndex = (info >> 20) & 0xFF;
        PropertyType type = kCompoundProperty;
        DataType dataType;
        TimeSamplingPtr timeSampling;
        if (kind != kKindCompound) {
            type = kind == kKindScalar ? kScalarProperty : kArrayProperty;
            record.isScalarLike = kind == kKindScalarLikeArray;
            record.isHomogeneous = (info & kHomogeneous) != 0;
            if (podCode >= kNumPlainOldDataTypes) {
                throw Util::Exception(
                    where + ": a property header has the invalid POD type " + std::to_string(podCode) + ".");
            }
            if (extent == 0) {
                throw Util::Exception(where + ": a property header has extent 0.");
            }
            dataType = DataType(static_cast<PlainOldDataType>(podCode), static_cast<uint8_t>(extent));
            record.numSamples = cursor.ReadSized(hint);
            if (info & kHasChangedIndices) {
                record.firstChangedIndex = cursor.ReadSized(hint);
                record.lastChangedIndex = cursor.ReadSized(hint);
            } else if ((info & kConstant) == 0 && record.numSamples > 1) {
                record.firstChangedIndex = 1;
                record.lastChangedIndex = record.numSamples - 1;
            }
            if (record.firstChangedIndex > record.lastChangedIndex) {
                throw Util::Exception(where + ": a property header has the first changed sample "
                    + std::to_string(record.firstChangedIndex) + " after the last "
                    + std::to_string(record.lastChangedIndex) + ".");
            }
            if (info & kHasTimeSamplingIndex) {
                record.timeSamplingIndex = cursor.ReadSized(hint);
            }
            timeSampling = archive.GetTimeSampling(record.timeSamplingIndex);
        }
        const uint32_t nameLength = cursor.ReadSized(hint);
        if (nameLength == 0) {
            throw Util::Exception(where + ": a property header has an empty name.");
        }
        std::string name = cursor.ReadString(nameLength);
        MetaData metaData;
        if (metaIndex == kInlineMetaData) {
            const uint32_t metaLength = cursor.ReadSized(hint);
            metaData = MetaData::Parse(cursor.ReadString(metaLength));
        } else {
            metaData = archive.IndexedMetaData(metaIndex, where + ": property " + name);
        }
        record.header = PropertyHeader(std::move(name), type, std::move(metaData), dataType, std::move(timeSampling));
        return record;
    }

    std::string JoinPath(const std::string& parent, const std::string& name)
    {
        if (parent.empty() || parent.back() == '/') {
            return parent + name;
        }
        return parent + "/" + name;
    }

} // namespace

CompoundReader::CompoundReader(std::shared_ptr<const ArchiveReader> archive, uint64_t groupEntry, uint64_t parentOffset,
    PropertyHeader header, std::string path)
    : m_archive(std::move(archive))
    , m_header(std::move(header))
    , m_path(std::move(path))
    , m_groupOffset(groupEntry)
{
    const OgawaFile& file = m_archive->File();
    m_children = file.ReadGroup(groupEntry, parentOffset, m_path.c_str());
    if (m_children.empty()) {
        return;
    }
    const Util::ByteVector headers = file.ReadData(m_children.back(), m_path.c_str());
    ByteCursor cursor(headers.data(), headers.size(), m_path + ": the property headers");
    while (cursor.remaining() > 0) {
        m_records.push_back(ParseRecord(cursor, *m_archive, m_path));
    }
    if (m_records.size() != m_children.size() - 1) {
        throw Util::Exception(m_path + ": the compound has " + std::to_string(m_children.size() - 1)
            + " property groups but " + std::to_string(m_records.size()) + " property headers.");
    }
}

const PropertyRecord& CompoundReader::Record(size_t index) const
{
    if (index >= m_records.size()) {
        throw Util::Exception(m_path + ": property index " + std::to_string(index) + " is past the "
            + std::to_string(m_records.size()) + " properties.");
    }
    return m_records[index];
}

ptrdiff_t CompoundReader::Find(const std::string& name) const
{
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].header.getName() == name) {
            return static_cast<ptrdiff_t>(i);
        }
    }
    return -1;
}

std::string CompoundReader::ChildPath(size_t index) const
{
    return JoinPath(m_path, m_records[index].header.getName());
}

std::shared_ptr<const CompoundReader> CompoundReader::OpenCompound(size_t index) const
{
    const PropertyRecord& record = Record(index);
    if (!record.header.isCompound()) {
        throw Util::Exception(ChildPath(index) + " is not a compound property.");
    }
    return std::make_shared<CompoundReader>(
        m_archive, m_children[index], m_groupOffset, record.header, ChildPath(index));
}

std::shared_ptr<const PropertyReader> CompoundReader::OpenProperty(size_t index) const
{
    const PropertyRecord& record = Record(index);
    if (record.header.isCompound()) {
        throw Util::Exception(ChildPath(index) + " is a compound property, not a scalar or array property.");
    }
    return std::make_shared<PropertyReader>(m_archive, record, m_children[index], m_groupOffset, ChildPath(index));
}

PropertyReader::PropertyReader(std::shared_ptr<const ArchiveReader> archive, PropertyRecord record, uint64_t groupEntry,
    uint64_t parentOffset, std::string path)
    : m_archive(std::move(archive))
    , m_record(std::move(record))
    , m_path(std::move(path))
{
    m_children = m_archive->File().ReadGroup(groupEntry, parentOffset, m_path.c_str());
}

std::string PropertyReader::SampleWhere(index_t index) const { return m_path + " sample " + std::to_string(index); }

PropertyReader::Slot PropertyReader::SlotOf(index_t index) const
{
    if (index < 0 || index >= static_cast<index_t>(m_record.numSamples)) {
        throw Util::Exception(m_path + ": sample index " + std::to_string(index) + " is outside the "
            + std::to_string(m_record.numSamples) + " samples.");
    }
    // Only changed samples are stored: slot 0 holds the samples before the first change,
    // the last slot those from the last change on.
    const index_t first = m_record.firstChangedIndex;
    const index_t last = m_record.lastChangedIndex;
    index_t slot = 0;
    if (first == 0 && last == 0) {
        slot = 0;
    } else if (index < first) {
        slot = 0;
    } else if (index >= last) {
        slot = last - first + 1;
    } else {
        slot = index - first + 1;
    }
    const bool isArray = m_record.header.isArray();
    const size_t perSlot = isArray ? 2 : 1;
    const size_t stored = m_children.size() / perSlot;
    if (static_cast<uint64_t>(slot) >= stored) {
        throw Util::Exception(SampleWhere(index) + " is stored in slot " + std::to_string(slot) + ", but only "
            + std::to_string(stored) + " slots are stored.");
    }
    Slot result;
    result.dataEntry = m_children[static_cast<size_t>(slot) * perSlot];
    if (isArray) {
        result.dimsEntry = m_children[static_cast<size_t>(slot) * perSlot + 1];
    }
    return result;
}

ArraySampleKey PropertyReader::Key(index_t index) const
{
    const Slot slot = SlotOf(index);
    const std::string where = SampleWhere(index);
    const OgawaFile& file = m_archive->File();
    const uint64_t size = file.DataSize(slot.dataEntry, where.c_str());
    ArraySampleKey key;
    key.origPOD = key.readPOD = m_record.header.getDataType().getPod();
    if (size == 0) {
        return key;
    }
    if (size < kDigestSize) {
        throw Util::Exception(where + ": the data node has " + std::to_string(size) + " bytes, fewer than its digest.");
    }
    key.numBytes = size - kDigestSize;
    file.ReadDataRange(slot.dataEntry, 0, key.digest.data(), kDigestSize, where.c_str());
    return key;
}

Dimensions PropertyReader::CheckedDimensions(index_t index, const Slot& slot, uint64_t payload) const
{
    const std::string where = SampleWhere(index);
    const OgawaFile& file = m_archive->File();
    const DataType& dataType = m_record.header.getDataType();
    const PlainOldDataType pod = dataType.getPod();
    const bool isText = pod == kStringPOD || pod == kWstringPOD;
    const uint64_t dimsBytes = file.DataSize(slot.dimsEntry, where.c_str());
    Dimensions dims;
    if (dimsBytes == 0) {
        if (isText) {
            // Writers always store dimensions for text; count the terminators instead.
            const Util::ByteVector bytes
                = payload == 0 ? Util::ByteVector() : file.ReadData(slot.dataEntry, where.c_str());
            const size_t unit = pod == kStringPOD ? 1 : 4;
            uint64_t terminators = 0;
            for (size_t i = kDigestSize; i + unit <= bytes.size(); i += unit) {
                bool zero = true;
                for (size_t b = 0; b < unit; ++b) {
                    zero = zero && bytes[i + b] == 0;
                }
                terminators += zero ? 1 : 0;
            }
            return Dimensions(terminators / dataType.getExtent());
        }
        const uint64_t elementBytes = dataType.getNumBytes();
        if (payload % elementBytes != 0) {
            throw Util::Exception(where + ": " + std::to_string(payload) + " bytes of data are not a whole number of "
                + std::to_string(elementBytes) + "-byte elements.");
        }
        return Dimensions(payload / elementBytes);
    }
    if (dimsBytes % sizeof(uint64_t) != 0) {
        throw Util::Exception(
            where + ": the dimensions node has " + std::to_string(dimsBytes) + " bytes, not a multiple of 8.");
    }
    dims.setRank(static_cast<size_t>(dimsBytes / sizeof(uint64_t)));
    Util::Uint64Vector sizes(dims.rank());
    file.ReadDataRange(slot.dimsEntry, 0, sizes.data(), dimsBytes, where.c_str());
    for (size_t i = 0; i < sizes.size(); ++i) {
        dims[i] = sizes[i];
    }
    const uint64_t points = dims.numPoints();
    if (isText) {
        // Each value needs at least its terminator.
        const uint64_t unit = pod == kStringPOD ? 1 : 4;
        if (points > payload / unit / dataType.getExtent()) {
            throw Util::Exception(where + ": the dimensions give " + std::to_string(points) + " elements, more than "
                + std::to_string(payload) + " bytes of text can hold.");
        }
        return dims;
    }
    const uint64_t elementBytes = dataType.getNumBytes();
    if (points > payload / elementBytes || points * elementBytes != payload) {
        throw Util::Exception(where + ": the dimensions give " + std::to_string(points) + " elements of "
            + std::to_string(elementBytes) + " bytes, but the data has " + std::to_string(payload) + " bytes.");
    }
    return dims;
}

Dimensions PropertyReader::SampleDimensions(index_t index) const
{
    const Slot slot = SlotOf(index);
    const std::string where = SampleWhere(index);
    const uint64_t size = m_archive->File().DataSize(slot.dataEntry, where.c_str());
    if (size != 0 && size < kDigestSize) {
        throw Util::Exception(where + ": the data node has " + std::to_string(size) + " bytes, fewer than its digest.");
    }
    return CheckedDimensions(index, slot, size == 0 ? 0 : size - kDigestSize);
}

std::vector<std::string> PropertyReader::ParseStrings(
    const Util::ByteVector& payload, uint64_t count, const std::string& where) const
{
    std::vector<std::string> strings;
    strings.reserve(static_cast<size_t>(std::min<uint64_t>(count, payload.size())));
    size_t start = 0;
    for (size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == 0) {
            strings.emplace_back(reinterpret_cast<const char*>(payload.data()) + start, i - start);
            start = i + 1;
        }
    }
    if (start != payload.size() || strings.size() != count) {
        throw Util::Exception(where + ": the text data holds " + std::to_string(strings.size()) + " terminated strings"
            + (start != payload.size() ? " and unterminated bytes" : "") + ", " + std::to_string(count)
            + " were expected.");
    }
    return strings;
}

ArraySamplePtr PropertyReader::ReadArray(index_t index) const
{
    const Slot slot = SlotOf(index);
    const DataType& dataType = m_record.header.getDataType();
    {
        std::lock_guard<std::mutex> lock(m_lastMutex);
        if (m_last.bytes && slot.dataEntry == m_last.slot.dataEntry && slot.dimsEntry == m_last.slot.dimsEntry)
            return std::make_shared<ArraySample>(dataType, m_last.dimensions, m_last.bytes);
    }
    const std::string where = SampleWhere(index);
    const OgawaFile& file = m_archive->File();
    const uint64_t size = file.DataSize(slot.dataEntry, where.c_str());
    if (size != 0 && size < kDigestSize) {
        throw Util::Exception(where + ": the data node has " + std::to_string(size) + " bytes, fewer than its digest.");
    }
    const uint64_t payload = size == 0 ? 0 : size - kDigestSize;
    Dimensions dims = CheckedDimensions(index, slot, payload);
    if (dataType.getPod() == kWstringPOD) {
        throw Util::Exception(where + ": wide-string samples are not supported.");
    }
    Util::ByteVector bytes(static_cast<size_t>(payload));
    if (payload > 0) {
        // DataSize has placed the whole node inside the file; read the values past size and digest.
        file.ReadBytes(
            EntryOffset(slot.dataEntry) + sizeof(uint64_t) + kDigestSize, bytes.data(), payload, where.c_str());
    }
    if (dataType.getPod() == kStringPOD) {
        std::vector<std::string> strings = ParseStrings(bytes, dims.numPoints() * dataType.getExtent(), where);
        return std::make_shared<ArraySample>(dataType, std::move(dims), std::move(strings));
    }
    if (dataType.getPod() == kBooleanPOD) {
        for (uint8_t& value : bytes) {
            value = value != 0 ? 1 : 0;
        }
    }
    auto sample = std::make_shared<ArraySample>(dataType, dims, std::move(bytes));
    std::lock_guard<std::mutex> lock(m_lastMutex);
    m_last = { slot, std::move(dims), sample->sharedBytes() };
    return sample;
}

void PropertyReader::ReadScalar(index_t index, void* out) const
{
    const Slot slot = SlotOf(index);
    const std::string where = SampleWhere(index);
    const OgawaFile& file = m_archive->File();
    const DataType& dataType = m_record.header.getDataType();
    const uint64_t size = file.DataSize(slot.dataEntry, where.c_str());
    if (size < kDigestSize) {
        throw Util::Exception(where + ": the data node has " + std::to_string(size) + " bytes, fewer than its digest.");
    }
    const uint64_t payload = size - kDigestSize;
    if (dataType.getPod() == kWstringPOD) {
        throw Util::Exception(where + ": wide-string samples are not supported.");
    }
    if (dataType.getPod() == kStringPOD) {
        Util::ByteVector bytes(static_cast<size_t>(payload));
        file.ReadDataRange(slot.dataEntry, kDigestSize, bytes.data(), payload, where.c_str());
        std::vector<std::string> strings = ParseStrings(bytes, dataType.getExtent(), where);
        auto* target = static_cast<std::string*>(out);
        for (size_t i = 0; i < strings.size(); ++i) {
            target[i] = std::move(strings[i]);
        }
        return;
    }
    if (payload != dataType.getNumBytes()) {
        throw Util::Exception(where + ": a scalar sample of " + std::to_string(dataType.getNumBytes())
            + " bytes is stored with " + std::to_string(payload) + " bytes.");
    }
    file.ReadDataRange(slot.dataEntry, kDigestSize, out, payload, where.c_str());
    if (dataType.getPod() == kBooleanPOD) {
        auto* values = static_cast<uint8_t*>(out);
        for (uint64_t i = 0; i < payload; ++i) {
            values[i] = values[i] != 0 ? 1 : 0;
        }
    }
}

} // namespace Alembic::AbcCoreOgawa
