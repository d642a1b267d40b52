// Scalar and array property access through the error policy.
#include "archive/ISimpleProperties.h"

#include "archive/PropertyReaders.h"

namespace Alembic::Abc {

namespace {
    const PropertyHeader& EmptyHeader()
    {
        static const PropertyHeader header;
        return header;
    }

    const char* TypeName(PropertyType type)
    {
        switch (type) {
        case kScalarProperty:
            return "a scalar";
        case kArrayProperty:
            return "an array";
        default:
            return "a compound";
        }
    }
} // namespace

ISimplePropertyBase::ISimplePropertyBase(
    std::shared_ptr<const AbcCoreOgawa::PropertyReader> reader, ErrorHandler::Policy policy)
    : m_errorHandler(policy)
    , m_reader(std::move(reader))
{
}

ISimplePropertyBase::ISimplePropertyBase(const ICompoundProperty& parent, const std::string& name, PropertyType type)
    : m_errorHandler(parent.getErrorHandlerPolicy())
{
    GuardedVoid(m_errorHandler, [&] {
        const auto& compound = parent.getPtr();
        if (!compound) {
            throw Util::Exception("Cannot open the property \"" + name + "\" of an invalid compound.");
        }
        const ptrdiff_t index = compound->Find(name);
        if (index < 0) {
            throw Util::Exception(compound->Path() + " has no property named \"" + name + "\".");
        }
        const PropertyHeader& header = compound->Record(static_cast<size_t>(index)).header;
        if (header.getPropertyType() != type) {
            throw Util::Exception(compound->Path() + ": \"" + name + "\" is " + TypeName(header.getPropertyType())
                + " property, not " + TypeName(type) + " property.");
        }
        m_reader = compound->OpenProperty(static_cast<size_t>(index));
    });
}

const PropertyHeader& ISimplePropertyBase::getHeader() const { return m_reader ? m_reader->Header() : EmptyHeader(); }

size_t ISimplePropertyBase::getNumSamples() const { return m_reader ? m_reader->Record().numSamples : 0; }

bool ISimplePropertyBase::isConstant() const { return m_reader ? m_reader->IsConstant() : false; }

TimeSamplingPtr ISimplePropertyBase::getTimeSampling() const
{
    return m_reader ? m_reader->Header().getTimeSampling() : TimeSamplingPtr();
}

uint32_t ISimplePropertyBase::getFirstChangedIndex() const
{
    return m_reader ? m_reader->Record().firstChangedIndex : 0;
}

uint32_t ISimplePropertyBase::getLastChangedIndex() const { return m_reader ? m_reader->Record().lastChangedIndex : 0; }

index_t ISimplePropertyBase::SelectIndex(const ISampleSelector& selector) const
{
    if (!m_reader) {
        throw Util::Exception("Cannot read a sample of an invalid property.");
    }
    if (m_reader->Record().numSamples == 0) {
        throw Util::Exception(m_reader->Path() + " has no samples.");
    }
    return selector.getIndex(getTimeSampling(), m_reader->Record().numSamples);
}

bool IArrayProperty::isScalarLike() const { return m_reader ? m_reader->Record().isScalarLike : false; }

bool IArrayProperty::getKey(ArraySampleKey& key, const ISampleSelector& selector) const
{
    return Guarded(
        m_errorHandler,
        [&] {
            const index_t index = SelectIndex(selector);
            key = m_reader->Key(index);
            return true;
        },
        false);
}

void IArrayProperty::getDimensions(Dimensions& dimensions, const ISampleSelector& selector) const
{
    GuardedVoid(m_errorHandler, [&] {
        const index_t index = SelectIndex(selector);
        dimensions = m_reader->SampleDimensions(index);
    });
}

void IArrayProperty::get(ArraySamplePtr& sample, const ISampleSelector& selector) const
{
    GuardedVoid(m_errorHandler, [&] {
        const index_t index = SelectIndex(selector);
        sample = m_reader->ReadArray(index);
    });
}

void IScalarProperty::get(void* out, const ISampleSelector& selector) const
{
    GuardedVoid(m_errorHandler, [&] {
        const index_t index = SelectIndex(selector);
        m_reader->ReadScalar(index, out);
    });
}

} // namespace Alembic::Abc
