// Geometry parameters: a typed array, or a compound of ".vals" and ".indices", with a scope.
#pragma once

#include "archive/Abc.h"

#include <string>

namespace Alembic::AbcGeom {

using namespace ::Alembic::Abc;

enum GeometryScope {
    kConstantScope = 0,
    kUniformScope = 1,
    kVaryingScope = 2,
    kVertexScope = 3,
    kFacevaryingScope = 4,
    kUnknownScope = 127
};

// The scope named by "geoScope": "con", "uni", "var", "vtx", "fvr"; a missing or empty value
// reads as constant, any other text as unknown.
GeometryScope GetGeometryScope(const MetaData& metaData);

template <class TRAITS> class ITypedGeomParam {
public:
    using value_type = typename TRAITS::value_type;
    using prop_type = ITypedArrayProperty<TRAITS>;

    ITypedGeomParam() = default;
    // Opens the param `name` of `parent`: a compound is the indexed form, anything else the
    // plain array. A missing or mismatched param is an error under the parent's policy.
    ITypedGeomParam(
        const ICompoundProperty& parent, const std::string& name, SchemaInterpMatching matching = kStrictMatching)
        : m_errorHandler(parent.getErrorHandlerPolicy())
        , m_name(name)
    {
        GuardedVoid(m_errorHandler, [&] {
            const PropertyHeader* header = parent.getPropertyHeader(name);
            if (header == nullptr) {
                throw Util::Exception("There is no geometry param named \"" + name + "\".");
            }
            if (!matches(*header, matching)) {
                throw Util::Exception("The geometry param \"" + name + "\" cannot be read as " + TRAITS::name() + ".");
            }
            m_header = *header;
            m_isIndexed = header->isCompound();
            if (m_isIndexed) {
                ICompoundProperty compound(parent, name);
                m_valueProperty = prop_type(compound, ".vals", matching);
                m_indexProperty = IUInt32ArrayProperty(compound, ".indices", kNoMatching);
            } else {
                m_valueProperty = prop_type(parent, name, matching);
            }
        });
    }

    // Array form: the typed array match. Compound form: "podName", "podExtent" (unless the type
    // has no interpretation) and, under strict matching, "interpretation" from its metadata.
    static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        if (!header.isCompound()) {
            return prop_type::matches(header, matching);
        }
        const MetaData& metaData = header.getMetaData();
        const std::string interpretation = TRAITS::interpretation();
        return metaData.get("podName") == PODName(TRAITS::pod)
            && (interpretation.empty() || metaData.get("podExtent") == std::to_string(TRAITS::extent))
            && (matching == kNoMatching || metaData.get("interpretation") == interpretation);
    }

    // The values are readable and, when indexed, so are the indices.
    bool valid() const
    {
        return m_errorHandler.valid() && m_valueProperty.valid() && (!m_isIndexed || m_indexProperty.valid());
    }
    bool isIndexed() const { return m_isIndexed; }
    const std::string& getName() const { return m_name; }
    // The compound's header when indexed, the value array's otherwise.
    const PropertyHeader& getHeader() const { return m_header; }
    const MetaData& getMetaData() const { return m_header.getMetaData(); }
    GeometryScope getScope() const { return GetGeometryScope(getMetaData()); }
    const prop_type& getValueProperty() const { return m_valueProperty; }
    const IUInt32ArrayProperty& getIndexProperty() const { return m_indexProperty; }
    size_t getNumSamples() const { return m_valueProperty.getNumSamples(); }
    bool isConstant() const { return m_valueProperty.isConstant() && (!m_isIndexed || m_indexProperty.isConstant()); }
    TimeSamplingPtr getTimeSampling() const { return m_valueProperty.getTimeSampling(); }

private:
    ErrorHandler m_errorHandler;
    std::string m_name;
    PropertyHeader m_header;
    bool m_isIndexed = false;
    prop_type m_valueProperty;
    IUInt32ArrayProperty m_indexProperty;
};

using IV2fGeomParam = ITypedGeomParam<V2fTPTraits>;
using IN3fGeomParam = ITypedGeomParam<N3fTPTraits>;
using IC3fGeomParam = ITypedGeomParam<C3fTPTraits>;
using IC4fGeomParam = ITypedGeomParam<C4fTPTraits>;
using IStringGeomParam = ITypedGeomParam<StringTPTraits>;

} // namespace Alembic::AbcGeom
