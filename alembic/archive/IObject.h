// Objects of the archive tree: headers, parent, children and their properties.
#pragma once

#include "archive/ICompoundProperty.h"

#include <memory>
#include <string>

namespace Alembic::AbcCoreOgawa {
class ObjectReader;
}

namespace Alembic::Abc {

class IObject {
public:
    // An invalid object (no reader); its header is empty.
    IObject() = default;
    IObject(std::shared_ptr<const AbcCoreOgawa::ObjectReader> reader, ErrorHandler::Policy policy);
    virtual ~IObject() = default;

    bool valid() const { return m_reader != nullptr && m_errorHandler.valid(); }
    const ObjectHeader& getHeader() const;
    const MetaData& getMetaData() const { return getHeader().getMetaData(); }
    const std::string& getName() const { return getHeader().getName(); }
    const std::string& getFullName() const { return getHeader().getFullName(); }

    size_t getNumChildren() const;
    // Opens a child; past the end or on a malformed child: a throw or an invalid object.
    IObject getChild(size_t index) const;
    IObject getChild(const std::string& name) const;
    const ObjectHeader& getChildHeader(size_t index) const;
    // Null when there is no child of that name.
    const ObjectHeader* getChildHeader(const std::string& name) const;
    // The parent object; invalid (without an error) above the top object.
    IObject getParent() const;
    ICompoundProperty getProperties() const;

    ErrorHandler& getErrorHandler() { return m_errorHandler; }
    const ErrorHandler& getErrorHandler() const { return m_errorHandler; }
    ErrorHandler::Policy getErrorHandlerPolicy() const { return m_errorHandler.getPolicy(); }
    const std::shared_ptr<const AbcCoreOgawa::ObjectReader>& getPtr() const { return m_reader; }

protected:
    ErrorHandler m_errorHandler;
    std::shared_ptr<const AbcCoreOgawa::ObjectReader> m_reader;
};

} // namespace Alembic::Abc
