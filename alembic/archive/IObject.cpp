// Object navigation.
#include "archive/IObject.h"

#include "archive/ObjectReader.h"

namespace Alembic::Abc {

namespace {
    const ObjectHeader& EmptyObjectHeader()
    {
        static const ObjectHeader header;
        return header;
    }
} // namespace

IObject::IObject(std::shared_ptr<const AbcCoreOgawa::ObjectReader> reader, ErrorHandler::Policy policy)
    : m_errorHandler(policy)
    , m_reader(std::move(reader))
{
}

const ObjectHeader& IObject::getHeader() const { return m_reader ? m_reader->Header() : EmptyObjectHeader(); }

size_t IObject::getNumChildren() const { return m_reader ? m_reader->NumChildren() : 0; }

IObject IObject::getChild(size_t index) const
{
    return Guarded(
        m_errorHandler,
        [&] {
            if (!m_reader) {
                throw Util::Exception("Cannot open a child of an invalid object.");
            }
            return IObject(AbcCoreOgawa::ObjectReader::OpenChild(m_reader, index), m_errorHandler.getPolicy());
        },
        IObject());
}

IObject IObject::getChild(const std::string& name) const
{
    return Guarded(
        m_errorHandler,
        [&] {
            if (!m_reader) {
                throw Util::Exception("Cannot open a child of an invalid object.");
            }
            const ptrdiff_t index = m_reader->FindChild(name);
            if (index < 0) {
                throw Util::Exception(getFullName() + " has no child named \"" + name + "\".");
            }
            return IObject(AbcCoreOgawa::ObjectReader::OpenChild(m_reader, static_cast<size_t>(index)),
                m_errorHandler.getPolicy());
        },
        IObject());
}

const ObjectHeader& IObject::getChildHeader(size_t index) const
{
    return *Guarded(
        m_errorHandler,
        [&]() -> const ObjectHeader* {
            if (!m_reader) {
                throw Util::Exception("Cannot read a child header of an invalid object.");
            }
            return &m_reader->ChildHeader(index);
        },
        &EmptyObjectHeader());
}

const ObjectHeader* IObject::getChildHeader(const std::string& name) const
{
    if (!m_reader) {
        return nullptr;
    }
    const ptrdiff_t index = m_reader->FindChild(name);
    return index < 0 ? nullptr : &m_reader->ChildHeader(static_cast<size_t>(index));
}

IObject IObject::getParent() const
{
    if (!m_reader || !m_reader->Parent()) {
        return IObject();
    }
    return IObject(m_reader->Parent(), m_errorHandler.getPolicy());
}

ICompoundProperty IObject::getProperties() const
{
    return Guarded(
        m_errorHandler,
        [&] {
            if (!m_reader) {
                throw Util::Exception("Cannot read the properties of an invalid object.");
            }
            return ICompoundProperty(m_reader->Properties(), m_errorHandler.getPolicy());
        },
        ICompoundProperty());
}

} // namespace Alembic::Abc
