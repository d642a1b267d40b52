// Headers, data types, sample keys and array samples shared by every reading layer.
#pragma once

#include "archive/Foundation.h"
#include "archive/MetaData.h"
#include "archive/TimeSampling.h"

#include <memory>
#include <string>
#include <vector>

namespace Alembic::AbcCoreAbstract {

using namespace ::Alembic::Util;

// A POD and the number of PODs per element (extent).
class DataType {
public:
    DataType() = default;
    DataType(PlainOldDataType pod, uint8_t extent)
        : m_pod(pod)
        , m_extent(extent)
    {
    }

    PlainOldDataType getPod() const { return m_pod; }
    uint8_t getExtent() const { return m_extent; }
    // Bytes of one element; 0 for strings.
    size_t getNumBytes() const { return PODNumBytes(m_pod) * m_extent; }

    bool operator==(const DataType& other) const { return m_pod == other.m_pod && m_extent == other.m_extent; }
    bool operator!=(const DataType& other) const { return !(*this == other); }

private:
    PlainOldDataType m_pod = kUnknownPOD;
    uint8_t m_extent = 0;
};

enum PropertyType { kCompoundProperty = 0, kScalarProperty = 1, kArrayProperty = 2 };

// Identity of a stored array sample, taken without reading its values.
struct ArraySampleKey {
    uint64_t numBytes = 0;
    PlainOldDataType origPOD = kUnknownPOD;
    PlainOldDataType readPOD = kUnknownPOD;
    Digest digest {};

    bool operator==(const ArraySampleKey& other) const
    {
        return numBytes == other.numBytes && origPOD == other.origPOD && readPOD == other.readPOD
            && digest == other.digest;
    }
    bool operator!=(const ArraySampleKey& other) const { return !(*this == other); }
};

class PropertyHeader {
public:
    PropertyHeader() = default;
    PropertyHeader(
        std::string name, PropertyType type, MetaData metaData, DataType dataType, TimeSamplingPtr timeSampling)
        : m_name(std::move(name))
        , m_type(type)
        , m_metaData(std::move(metaData))
        , m_dataType(dataType)
        , m_timeSampling(std::move(timeSampling))
    {
    }

    const std::string& getName() const { return m_name; }
    PropertyType getPropertyType() const { return m_type; }
    bool isCompound() const { return m_type == kCompoundProperty; }
    bool isScalar() const { return m_type == kScalarProperty; }
    bool isArray() const { return m_type == kArrayProperty; }
    bool isSimple() const { return !isCompound(); }
    const MetaData& getMetaData() const { return m_metaData; }
    // POD and extent; meaningless for a compound.
    const DataType& getDataType() const { return m_dataType; }
    // Null for a compound.
    TimeSamplingPtr getTimeSampling() const { return m_timeSampling; }

private:
    std::string m_name;
    PropertyType m_type = kCompoundProperty;
    MetaData m_metaData;
    DataType m_dataType;
    TimeSamplingPtr m_timeSampling;
};

class ObjectHeader {
public:
    ObjectHeader() = default;
    ObjectHeader(std::string name, std::string fullName, MetaData metaData)
        : m_name(std::move(name))
        , m_fullName(std::move(fullName))
        , m_metaData(std::move(metaData))
    {
    }

    const std::string& getName() const { return m_name; }
    const std::string& getFullName() const { return m_fullName; }
    const MetaData& getMetaData() const { return m_metaData; }

private:
    std::string m_name;
    std::string m_fullName;
    MetaData m_metaData;
};

// Values of one array sample: numeric PODs as packed little-endian elements, strings as
// std::string objects; getData() points at the first value either way. The values never
// change once read, so copies share them.
class ArraySample {
public:
    ArraySample(DataType dataType, Dimensions dimensions, Util::ByteVector bytes)
        : m_dataType(dataType)
        , m_dimensions(std::move(dimensions))
        , m_bytes(std::make_shared<const Util::ByteVector>(std::move(bytes)))
    {
    }
    ArraySample(DataType dataType, Dimensions dimensions, std::shared_ptr<const Util::ByteVector> bytes)
        : m_dataType(dataType)
        , m_dimensions(std::move(dimensions))
        , m_bytes(std::move(bytes))
    {
    }
    ArraySample(DataType dataType, Dimensions dimensions, std::vector<std::string> strings)
        : m_dataType(dataType)
        , m_dimensions(std::move(dimensions))
        , m_strings(std::make_shared<const std::vector<std::string>>(std::move(strings)))
    {
    }
    ArraySample(const ArraySample&) = default;
    ArraySample(ArraySample&&) = default;
    ArraySample& operator=(const ArraySample&) = default;
    ArraySample& operator=(ArraySample&&) = default;
    virtual ~ArraySample() = default;

    const void* getData() const
    {
        if (m_dataType.getPod() == kStringPOD)
            return m_strings ? static_cast<const void*>(m_strings->data()) : nullptr;
        return m_bytes ? static_cast<const void*>(m_bytes->data()) : nullptr;
    }
    const DataType& getDataType() const { return m_dataType; }
    const Dimensions& getDimensions() const { return m_dimensions; }
    // Number of elements (extent PODs each).
    size_t size() const { return static_cast<size_t>(m_dimensions.numPoints()); }
    bool valid() const { return true; }
    // The numeric values, shared with every copy; null for strings.
    const std::shared_ptr<const Util::ByteVector>& sharedBytes() const { return m_bytes; }

private:
    DataType m_dataType;
    Dimensions m_dimensions;
    std::shared_ptr<const Util::ByteVector> m_bytes;
    std::shared_ptr<const std::vector<std::string>> m_strings;
};

using ArraySamplePtr = std::shared_ptr<ArraySample>;

} // namespace Alembic::AbcCoreAbstract
