// Scalar and array properties: headers, sample counts, constancy, values, dimensions and keys.
#pragma once

#include "archive/ICompoundProperty.h"

#include <memory>
#include <string>

namespace Alembic::AbcCoreOgawa {
class PropertyReader;
}

namespace Alembic::Abc {

// What scalar and array properties share: the reader, its header and sample bookkeeping.
class ISimplePropertyBase {
public:
    bool valid() const { return m_reader != nullptr && m_errorHandler.valid(); }
    const PropertyHeader& getHeader() const;
    const std::string& getName() const { return getHeader().getName(); }
    const MetaData& getMetaData() const { return getHeader().getMetaData(); }
    const DataType& getDataType() const { return getHeader().getDataType(); }
    size_t getNumSamples() const;
    // The first stored sample change is at index 0 only when nothing changes.
    bool isConstant() const;
    TimeSamplingPtr getTimeSampling() const;
    // Indices of the first and last sample that differ from their predecessor (0 and 0 when constant).
    uint32_t getFirstChangedIndex() const;
    uint32_t getLastChangedIndex() const;

    ErrorHandler& getErrorHandler() { return m_errorHandler; }
    const ErrorHandler& getErrorHandler() const { return m_errorHandler; }
    ErrorHandler::Policy getErrorHandlerPolicy() const { return m_errorHandler.getPolicy(); }
    const std::shared_ptr<const AbcCoreOgawa::PropertyReader>& getPtr() const { return m_reader; }

protected:
    ISimplePropertyBase() = default;
    ISimplePropertyBase(std::shared_ptr<const AbcCoreOgawa::PropertyReader> reader, ErrorHandler::Policy policy);
    // Opens `name` of `parent`, which must be of `type`.
    ISimplePropertyBase(const ICompoundProperty& parent, const std::string& name, PropertyType type);
    // The selected index, clamped; throws for an invalid property or one without samples.
    index_t SelectIndex(const ISampleSelector& selector) const;

    ErrorHandler m_errorHandler;
    std::shared_ptr<const AbcCoreOgawa::PropertyReader> m_reader;
};

class IArrayProperty : public ISimplePropertyBase {
public:
    IArrayProperty() = default;
    IArrayProperty(std::shared_ptr<const AbcCoreOgawa::PropertyReader> reader, ErrorHandler::Policy policy)
        : ISimplePropertyBase(std::move(reader), policy)
    {
    }
    // A missing or non-array property is an error.
    IArrayProperty(const ICompoundProperty& parent, const std::string& name)
        : ISimplePropertyBase(parent, name, kArrayProperty)
    {
    }

    // Every sample held exactly one element.
    bool isScalarLike() const;
    // The stored digest and byte count of the sample, read without its values.
    bool getKey(ArraySampleKey& key, const ISampleSelector& selector = ISampleSelector()) const;
    void getDimensions(Dimensions& dimensions, const ISampleSelector& selector = ISampleSelector()) const;
    // The values: elements x extent PODs (std::string objects for strings).
    void get(ArraySamplePtr& sample, const ISampleSelector& selector = ISampleSelector()) const;
};

class IScalarProperty : public ISimplePropertyBase {
public:
    IScalarProperty() = default;
    IScalarProperty(std::shared_ptr<const AbcCoreOgawa::PropertyReader> reader, ErrorHandler::Policy policy)
        : ISimplePropertyBase(std::move(reader), policy)
    {
    }
    // A missing or non-scalar property is an error.
    IScalarProperty(const ICompoundProperty& parent, const std::string& name)
        : ISimplePropertyBase(parent, name, kScalarProperty)
    {
    }

    // Writes extent values of the POD into `out` (std::string objects for strings, one byte per bool).
    void get(void* out, const ISampleSelector& selector = ISampleSelector()) const;
};

} // namespace Alembic::Abc
