// Polygon mesh schema: required and optional properties, samples and face sets.
#include "archive/IPolyMesh.h"

#include "archive/PropertyReaders.h"

#include <algorithm>

namespace Alembic::AbcGeom {

namespace {
    constexpr uint8_t kBoundsExtent = 6;
}

IPolyMeshSchema::IPolyMeshSchema(const IObject& object, const std::string& name)
    : ICompoundProperty(object.getProperties(), name)
    , m_object(object)
{
    if (!m_reader) {
        return;
    }
    GuardedVoid(m_errorHandler, [&] {
        m_positions = IP3fArrayProperty(*this, "P");
        m_faceIndices = IInt32ArrayProperty(*this, ".faceIndices");
        m_faceCounts = IInt32ArrayProperty(*this, ".faceCounts");
        if (getPropertyHeader(".velocities") != nullptr) {
            m_velocities = IV3fArrayProperty(*this, ".velocities");
        }
        if (const PropertyHeader* bounds = getPropertyHeader(".selfBnds")) {
            if (!bounds->isScalar() || bounds->getDataType() != DataType(kFloat64POD, kBoundsExtent)) {
                throw Util::Exception(m_reader->Path() + "/.selfBnds is not a scalar of six float64 values.");
            }
            m_selfBounds = IScalarProperty(*this, ".selfBnds");
        }
        if (getPropertyHeader("uv") != nullptr) {
            m_uvs = IV2fGeomParam(*this, "uv");
        }
        if (getPropertyHeader("N") != nullptr) {
            m_normals = IN3fGeomParam(*this, "N");
        }
        if (getPropertyHeader(".arbGeomParams") != nullptr) {
            m_arbGeomParams = ICompoundProperty(*this, ".arbGeomParams");
        }
        if (getPropertyHeader(".userProperties") != nullptr) {
            m_userProperties = ICompoundProperty(*this, ".userProperties");
        }
    });
}

void IPolyMeshSchema::get(Sample& sample, const ISampleSelector& selector) const
{
    GuardedVoid(m_errorHandler, [&] {
        Sample result;
        m_positions.get(result.m_positions, selector);
        m_faceIndices.get(result.m_faceIndices, selector);
        m_faceCounts.get(result.m_faceCounts, selector);
        if (m_velocities.valid() && m_velocities.getNumSamples() > 0) {
            m_velocities.get(result.m_velocities, selector);
        }
        if (m_selfBounds.valid() && m_selfBounds.getNumSamples() > 0) {
            double bounds[kBoundsExtent] = {};
            m_selfBounds.get(bounds, selector);
            result.m_selfBounds = Imath::Box3d(
                Imath::V3d(bounds[0], bounds[1], bounds[2]), Imath::V3d(bounds[3], bounds[4], bounds[5]));
        }
        sample = std::move(result);
    });
}

IPolyMeshSchema::Sample IPolyMeshSchema::getValue(const ISampleSelector& selector) const
{
    Sample sample;
    get(sample, selector);
    return sample;
}

void IPolyMeshSchema::getFaceSetNames(std::vector<std::string>& names) const
{
    names.clear();
    for (size_t i = 0; i < m_object.getNumChildren(); ++i) {
        const ObjectHeader& header = m_object.getChildHeader(i);
        if (IFaceSet::matches(header)) {
            names.push_back(header.getName());
        }
    }
    std::sort(names.begin(), names.end());
}

bool IPolyMeshSchema::hasFaceSet(const std::string& name) const
{
    const ObjectHeader* header = m_object.getChildHeader(name);
    return header != nullptr && IFaceSet::matches(*header);
}

IFaceSet IPolyMeshSchema::getFaceSet(const std::string& name) const
{
    return Guarded(
        m_errorHandler,
        [&] {
            if (!hasFaceSet(name)) {
                throw Util::Exception(m_object.getFullName() + " has no face set named \"" + name + "\".");
            }
            return IFaceSet(m_object.getChild(name), kWrapExisting);
        },
        IFaceSet());
}

IPolyMesh::IPolyMesh(const IObject& object, WrapExistingFlag)
    : IObject(object)
{
    GuardedVoid(m_errorHandler, [&] {
        if (!m_reader) {
            throw Util::Exception("Cannot wrap an invalid object as a polygon mesh.");
        }
        if (!matches(getHeader())) {
            throw Util::Exception(getFullName() + " is not a polygon mesh.");
        }
        m_schema = IPolyMeshSchema(*this, ".geom");
    });
}

} // namespace Alembic::AbcGeom
