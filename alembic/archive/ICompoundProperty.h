// Compound properties: the headers of their sub-properties and nested compounds.
#pragma once

#include "archive/ISampleSelector.h"

#include <memory>
#include <string>

namespace Alembic::AbcCoreOgawa {
class CompoundReader;
}

namespace Alembic::Abc {

class ICompoundProperty {
public:
    ICompoundProperty() = default;
    ICompoundProperty(std::shared_ptr<const AbcCoreOgawa::CompoundReader> reader, ErrorHandler::Policy policy);
    // Opens the compound sub-property `name`; a missing or non-compound property is an error.
    ICompoundProperty(const ICompoundProperty& parent, const std::string& name);

    bool valid() const { return m_reader != nullptr && m_errorHandler.valid(); }
    const PropertyHeader& getHeader() const;
    const std::string& getName() const { return getHeader().getName(); }
    const MetaData& getMetaData() const { return getHeader().getMetaData(); }

    size_t getNumProperties() const;
    // Past the end: a throw or an empty header.
    const PropertyHeader& getPropertyHeader(size_t index) const;
    // Null when there is no property of that name.
    const PropertyHeader* getPropertyHeader(const std::string& name) const;

    ErrorHandler& getErrorHandler() { return m_errorHandler; }
    const ErrorHandler& getErrorHandler() const { return m_errorHandler; }
    ErrorHandler::Policy getErrorHandlerPolicy() const { return m_errorHandler.getPolicy(); }
    const std::shared_ptr<const AbcCoreOgawa::CompoundReader>& getPtr() const { return m_reader; }

protected:
    ErrorHandler m_errorHandler;
    std::shared_ptr<const AbcCoreOgawa::CompoundReader> m_reader;
};

} // namespace Alembic::Abc
