// Transforms: op codes in ".ops", channel values in ".vals", the inherits flag, and the local
// matrix composed from them.
#pragma once

#include "archive/SchemaObject.h"

#include <Imath/ImathMatrix.h>

namespace Alembic::AbcGeom {

// Op types, the high nibble of a stored op code.
enum XformOperationType {
    kScaleOperation = 0,
    kTranslateOperation = 1,
    kRotateOperation = 2,
    kMatrixOperation = 3,
    kRotateXOperation = 4,
    kRotateYOperation = 5,
    kRotateZOperation = 6
};

class XformSample {
public:
    // The local matrix: identity, then every op's matrix multiplied on the left in op order
    // (row vectors, translation in the last row).
    const Imath::M44d& getMatrix() const { return m_matrix; }
    bool getInheritsXforms() const { return m_inherits; }

private:
    friend class IXformSchema;
    Imath::M44d m_matrix;
    bool m_inherits = true;
};

class IXformSchema : public ICompoundProperty {
public:
    IXformSchema() = default;
    // Opens the schema compound `name` of the object's properties. Every property is optional:
    // without ".ops" or ".vals" the transform is the identity.
    IXformSchema(const ICompoundProperty& parent, const std::string& name);

    bool valid() const { return ICompoundProperty::valid(); }
    // Sample count and time sampling of ".inherits" (0 and the default sampling without it).
    size_t getNumSamples() const;
    TimeSamplingPtr getTimeSampling() const;
    // ".vals" constant (or absent) and ".inherits" constant (or absent).
    bool isConstant() const;
    // No sample differs from the ops' identity values.
    bool isConstantIdentity() const { return !m_hasNotConstantIdentity; }
    size_t getNumOps() const;

    void get(XformSample& sample, const ISampleSelector& selector = ISampleSelector()) const;
    XformSample getValue(const ISampleSelector& selector = ISampleSelector()) const;
    bool getInheritsXforms(const ISampleSelector& selector = ISampleSelector()) const;

    const ICompoundProperty& getArbGeomParams() const { return m_arbGeomParams; }
    const ICompoundProperty& getUserProperties() const { return m_userProperties; }

private:
    bool ReadInherits(const ISampleSelector& selector) const;

    IScalarProperty m_inherits;
    IScalarProperty m_ops;
    IScalarProperty m_scalarValues;
    IArrayProperty m_arrayValues;
    bool m_hasNotConstantIdentity = false;
    ICompoundProperty m_arbGeomParams;
    ICompoundProperty m_userProperties;
};

class IXform : public IObject {
public:
    IXform() = default;
    // Wraps an object that must match the Xform schema ("AbcGeom_Xform_v3:.xform").
    IXform(const IObject& object, WrapExistingFlag flag = kWrapExisting);

    static const char* getSchemaObjTitle() { return "AbcGeom_Xform_v3:.xform"; }
    static bool matches(const MetaData& metaData, SchemaInterpMatching matching = kStrictMatching)
    {
        return MatchesSchemaTitle(metaData, getSchemaObjTitle(), matching);
    }
    static bool matches(const ObjectHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        return matches(header.getMetaData(), matching);
    }

    bool valid() const { return IObject::valid() && m_schema.valid(); }
    IXformSchema& getSchema() { return m_schema; }
    const IXformSchema& getSchema() const { return m_schema; }

private:
    IXformSchema m_schema;
};

} // namespace Alembic::AbcGeom
