// Polygon meshes: positions, face topology, velocities, the schema's UV and normal params,
// arbitrary geometry params, user properties and face sets.
#pragma once

#include "archive/GeomParam.h"
#include "archive/IFaceSet.h"

#include <Imath/ImathBox.h>

#include <string>
#include <vector>

namespace Alembic::AbcGeom {

class IPolyMeshSchema : public ICompoundProperty {
public:
    class Sample {
    public:
        const P3fArraySamplePtr& getPositions() const { return m_positions; }
        const Int32ArraySamplePtr& getFaceIndices() const { return m_faceIndices; }
        const Int32ArraySamplePtr& getFaceCounts() const { return m_faceCounts; }
        // Null when the mesh stores no velocities.
        const V3fArraySamplePtr& getVelocities() const { return m_velocities; }
        // Empty when the mesh stores no bounds.
        const Imath::Box3d& getSelfBounds() const { return m_selfBounds; }
        bool valid() const { return m_positions && m_faceIndices && m_faceCounts; }
        void reset() { *this = Sample(); }

    private:
        friend class IPolyMeshSchema;
        P3fArraySamplePtr m_positions;
        Int32ArraySamplePtr m_faceIndices;
        Int32ArraySamplePtr m_faceCounts;
        V3fArraySamplePtr m_velocities;
        Imath::Box3d m_selfBounds;
    };

    IPolyMeshSchema() = default;
    // Opens the schema compound `name` of `object`. "P", ".faceIndices" and ".faceCounts" are
    // required; velocities, "uv", "N", bounds, ".arbGeomParams" and ".userProperties" are
    // optional and stay invalid when absent.
    IPolyMeshSchema(const IObject& object, const std::string& name);

    bool valid() const { return ICompoundProperty::valid() && m_positions.valid(); }
    // Sample count and time sampling of the positions.
    size_t getNumSamples() const { return m_positions.getNumSamples(); }
    TimeSamplingPtr getTimeSampling() const { return m_positions.getTimeSampling(); }

    void get(Sample& sample, const ISampleSelector& selector = ISampleSelector()) const;
    Sample getValue(const ISampleSelector& selector = ISampleSelector()) const;

    const IP3fArrayProperty& getPositionsProperty() const { return m_positions; }
    const IInt32ArrayProperty& getFaceIndicesProperty() const { return m_faceIndices; }
    const IInt32ArrayProperty& getFaceCountsProperty() const { return m_faceCounts; }
    const IV3fArrayProperty& getVelocitiesProperty() const { return m_velocities; }
    const IScalarProperty& getSelfBoundsProperty() const { return m_selfBounds; }
    // The schema's own params, stored in the schema compound (not among the arbitrary params).
    const IV2fGeomParam& getUVsParam() const { return m_uvs; }
    const IN3fGeomParam& getNormalsParam() const { return m_normals; }
    const ICompoundProperty& getArbGeomParams() const { return m_arbGeomParams; }
    const ICompoundProperty& getUserProperties() const { return m_userProperties; }

    // Names of the mesh's child objects that are face sets, sorted by name.
    void getFaceSetNames(std::vector<std::string>& names) const;
    bool hasFaceSet(const std::string& name) const;
    // A missing face set is an error.
    IFaceSet getFaceSet(const std::string& name) const;

private:
    IObject m_object;
    IP3fArrayProperty m_positions;
    IInt32ArrayProperty m_faceIndices;
    IInt32ArrayProperty m_faceCounts;
    IV3fArrayProperty m_velocities;
    IScalarProperty m_selfBounds;
    IV2fGeomParam m_uvs;
    IN3fGeomParam m_normals;
    ICompoundProperty m_arbGeomParams;
    ICompoundProperty m_userProperties;
};

class IPolyMesh : public IObject {
public:
    IPolyMesh() = default;
    // Wraps an object that must match the PolyMesh schema ("AbcGeom_PolyMesh_v1:.geom").
    IPolyMesh(const IObject& object, WrapExistingFlag flag = kWrapExisting);

    static const char* getSchemaObjTitle() { return "AbcGeom_PolyMesh_v1:.geom"; }
    static bool matches(const MetaData& metaData, SchemaInterpMatching matching = kStrictMatching)
    {
        return MatchesSchemaTitle(metaData, getSchemaObjTitle(), matching);
    }
    static bool matches(const ObjectHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        return matches(header.getMetaData(), matching);
    }

    bool valid() const { return IObject::valid() && m_schema.valid(); }
    IPolyMeshSchema& getSchema() { return m_schema; }
    const IPolyMeshSchema& getSchema() const { return m_schema; }

private:
    IPolyMeshSchema m_schema;
};

} // namespace Alembic::AbcGeom
