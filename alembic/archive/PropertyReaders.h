// Compound, scalar and array properties: header parsing, sample slots, values, dimensions and keys.
#pragma once

#include "archive/ArchiveReader.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Alembic::AbcCoreOgawa {

// One parsed property header with the sample bookkeeping that stays inside the reader.
struct PropertyRecord {
    PropertyHeader header;
    uint32_t numSamples = 0;
    uint32_t firstChangedIndex = 0;
    uint32_t lastChangedIndex = 0;
    uint32_t timeSamplingIndex = 0;
    bool isScalarLike = false;
    bool isHomogeneous = false;
};

class PropertyReader;

// A compound property: its sub-property headers, parsed when the compound is opened.
class CompoundReader {
public:
    // `path` names the compound in messages ("/geo/grid/.geom").
    CompoundReader(std::shared_ptr<const ArchiveReader> archive, uint64_t groupEntry, uint64_t parentOffset,
        PropertyHeader header, std::string path);

    const PropertyHeader& Header() const { return m_header; }
    const std::string& Path() const { return m_path; }
    size_t NumProperties() const { return m_records.size(); }
    // Throws past the end.
    const PropertyRecord& Record(size_t index) const;
    // Index of the first property with that name, or -1.
    ptrdiff_t Find(const std::string& name) const;

    std::shared_ptr<const CompoundReader> OpenCompound(size_t index) const;
    std::shared_ptr<const PropertyReader> OpenProperty(size_t index) const;
    const std::shared_ptr<const ArchiveReader>& Archive() const { return m_archive; }

private:
    std::string ChildPath(size_t index) const;

    std::shared_ptr<const ArchiveReader> m_archive;
    PropertyHeader m_header;
    std::string m_path;
    uint64_t m_groupOffset = 0;
    Util::Uint64Vector m_children;
    std::vector<PropertyRecord> m_records;
};

// A scalar or array property. Sample indices passed in must already lie in 0..numSamples-1.
class PropertyReader {
public:
    PropertyReader(std::shared_ptr<const ArchiveReader> archive, PropertyRecord record, uint64_t groupEntry,
        uint64_t parentOffset, std::string path);

    const PropertyRecord& Record() const { return m_record; }
    const PropertyHeader& Header() const { return m_record.header; }
    const std::string& Path() const { return m_path; }
    bool IsConstant() const { return m_record.firstChangedIndex == 0; }

    // Array properties.
    ArraySampleKey Key(index_t index) const;
    Dimensions SampleDimensions(index_t index) const;
    ArraySamplePtr ReadArray(index_t index) const;

    // Scalar properties: extent values into `out` (std::string objects for strings, one byte
    // per bool, normalised to 0 or 1).
    void ReadScalar(index_t index, void* out) const;

private:
    struct Slot {
        uint64_t dataEntry = 0;
        uint64_t dimsEntry = 0;
    };
    Slot SlotOf(index_t index) const;
    std::string SampleWhere(index_t index) const;
    // Dimensions from the dims node, checked against the payload size.
    Dimensions CheckedDimensions(index_t index, const Slot& slot, uint64_t payload) const;
    std::vector<std::string> ParseStrings(
        const Util::ByteVector& payload, uint64_t count, const std::string& where) const;

    std::shared_ptr<const ArchiveReader> m_archive;
    PropertyRecord m_record;
    std::string m_path;
    Util::Uint64Vector m_children;

    // The numeric values of the stored sample read last: consecutive samples often share one
    // stored sample (a constant property, the frames before the first change or after the
    // last), which is then not read again. They are shared with the samples handed out, so
    // keeping them costs at most one sample per open property.
    struct LastSample {
        Slot slot;
        Dimensions dimensions;
        std::shared_ptr<const Util::ByteVector> bytes;
    };
    mutable std::mutex m_lastMutex;
    mutable LastSample m_last;
};

} // namespace Alembic::AbcCoreOgawa
