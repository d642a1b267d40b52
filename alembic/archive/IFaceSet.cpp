// Face set objects and their faces.
#include "archive/IFaceSet.h"

namespace Alembic::AbcGeom {

IFaceSetSchema::IFaceSetSchema(const ICompoundProperty& parent, const std::string& name)
    : ICompoundProperty(parent, name)
{
    if (m_reader) {
        m_faces = IInt32ArrayProperty(*this, ".faces");
    }
}

void IFaceSetSchema::get(Sample& sample, const ISampleSelector& selector) const
{
    m_faces.get(sample.m_faces, selector);
}

IFaceSetSchema::Sample IFaceSetSchema::getValue(const ISampleSelector& selector) const
{
    Sample sample;
    get(sample, selector);
    return sample;
}

IFaceSet::IFaceSet(const IObject& object, WrapExistingFlag)
    : IObject(object)
{
    GuardedVoid(m_errorHandler, [&] {
        if (!m_reader) {
            throw Util::Exception("Cannot wrap an invalid object as a face set.");
        }
        if (!matches(getHeader())) {
            throw Util::Exception(getFullName() + " is not a face set.");
        }
        m_schema = IFaceSetSchema(getProperties(), ".faceset");
    });
}

} // namespace Alembic::AbcGeom
