// Compound property headers and nested compounds.
#include "archive/ICompoundProperty.h"

#include "archive/PropertyReaders.h"

namespace Alembic::Abc {

namespace {
    const PropertyHeader& EmptyPropertyHeader()
    {
        static const PropertyHeader header;
        return header;
    }
} // namespace

ICompoundProperty::ICompoundProperty(
    std::shared_ptr<const AbcCoreOgawa::CompoundReader> reader, ErrorHandler::Policy policy)
    : m_errorHandler(policy)
    , m_reader(std::move(reader))
{
}

ICompoundProperty::ICompoundProperty(const ICompoundProperty& parent, const std::string& name)
    : m_errorHandler(parent.getErrorHandlerPolicy())
{
    GuardedVoid(m_errorHandler, [&] {
        const auto& reader = parent.getPtr();
        if (!reader) {
            throw Util::Exception("Cannot open the compound property \"" + name + "\" of an invalid compound.");
        }
        const ptrdiff_t index = reader->Find(name);
        if (index < 0) {
            throw Util::Exception(reader->Path() + " has no property named \"" + name + "\".");
        }
        m_reader = reader->OpenCompound(static_cast<size_t>(index));
    });
}

const PropertyHeader& ICompoundProperty::getHeader() const
{
    return m_reader ? m_reader->Header() : EmptyPropertyHeader();
}

size_t ICompoundProperty::getNumProperties() const { return m_reader ? m_reader->NumProperties() : 0; }

const PropertyHeader& ICompoundProperty::getPropertyHeader(size_t index) const
{
    return *Guarded(
        m_errorHandler,
        [&]() -> const PropertyHeader* {
            if (!m_reader) {
                throw Util::Exception("Cannot read a property header of an invalid compound.");
            }
            return &m_reader->Record(index).header;
        },
        &EmptyPropertyHeader());
}

const PropertyHeader* ICompoundProperty::getPropertyHeader(const std::string& name) const
{
    if (!m_reader) {
        return nullptr;
    }
    const ptrdiff_t index = m_reader->Find(name);
    return index < 0 ? nullptr : &m_reader->Record(static_cast<size_t>(index)).header;
}

} // namespace Alembic::Abc
