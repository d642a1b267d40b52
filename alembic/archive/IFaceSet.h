// Face sets: child objects of a mesh listing face numbers in ".faces".
#pragma once

#include "archive/SchemaObject.h"

namespace Alembic::AbcGeom {

class IFaceSetSchema : public ICompoundProperty {
public:
    class Sample {
    public:
        const Int32ArraySamplePtr& getFaces() const { return m_faces; }
        bool valid() const { return m_faces != nullptr; }

    private:
        friend class IFaceSetSchema;
        Int32ArraySamplePtr m_faces;
    };

    IFaceSetSchema() = default;
    // Opens the schema compound `name` of the object's properties; ".faces" is required.
    IFaceSetSchema(const ICompoundProperty& parent, const std::string& name);

    bool valid() const { return ICompoundProperty::valid() && m_faces.valid(); }
    size_t getNumSamples() const { return m_faces.getNumSamples(); }
    bool isConstant() const { return m_faces.isConstant(); }
    TimeSamplingPtr getTimeSampling() const { return m_faces.getTimeSampling(); }
    void get(Sample& sample, const ISampleSelector& selector = ISampleSelector()) const;
    Sample getValue(const ISampleSelector& selector = ISampleSelector()) const;
    const IInt32ArrayProperty& getFacesProperty() const { return m_faces; }

private:
    IInt32ArrayProperty m_faces;
};

class IFaceSet : public IObject {
public:
    IFaceSet() = default;
    // Wraps an object that must match the FaceSet schema ("AbcGeom_FaceSet_v1:.faceset").
    IFaceSet(const IObject& object, WrapExistingFlag flag = kWrapExisting);

    static const char* getSchemaObjTitle() { return "AbcGeom_FaceSet_v1:.faceset"; }
    static bool matches(const MetaData& metaData, SchemaInterpMatching matching = kStrictMatching)
    {
        return MatchesSchemaTitle(metaData, getSchemaObjTitle(), matching);
    }
    static bool matches(const ObjectHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        return matches(header.getMetaData(), matching);
    }

    bool valid() const { return IObject::valid() && m_schema.valid(); }
    IFaceSetSchema& getSchema() { return m_schema; }
    const IFaceSetSchema& getSchema() const { return m_schema; }

private:
    IFaceSetSchema m_schema;
};

} // namespace Alembic::AbcGeom
