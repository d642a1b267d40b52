// Mesh reader setup: which properties and params of a mesh frame reading uses.
#include "importer/mesh/SetupMeshReader.h"

#include "importer/mesh/VelocityParams.h"

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // Params that name the materials of the faces, in order of preference.
    const char* const kMaterialParamNames[] = { "shop_materialpath", "material", "path_shader", "prim_material" };

    // The validity test comes first, so the property count is asked only of a compound that
    // exists.
    bool HasProperties(const ICompoundProperty& compound)
    {
        return compound.valid() && compound.getNumProperties() > 0;
    }

    // Walks the params once and appends sets in stored order, so a set's place in uvSets depends
    // on the archive and not on its name. Two forms are accepted: a V2f geom param of any name,
    // and otherwise a property named exactly "uv1" or "uv2".
    void AddUvSets(const ICompoundProperty& params, MeshReader& reader)
    {
        for (size_t i = 0; i < params.getNumProperties(); ++i) {
            const PropertyHeader& header = params.getPropertyHeader(i);
            const std::string& name = header.getName();
            // This test precedes the name test, so a V2f geom param called "uv1" is read as a geom
            // param and added once.
            if (IV2fGeomParam::matches(header)) {
                UvSet set;
                set.isGeomParam = 1;
                set.param = GeomParamReader<IV2fGeomParam>(IV2fGeomParam(params, name));
                set.name = name;
                reader.uvSets.push_back(std::move(set));
            } else if (name == "uv1" || name == "uv2") {
                UvSet set;
                set.name = name;
                // An array of single float32 values is the one layout opened here. With any other
                // type the set is still appended, with its name and an empty flatValues reader, so
                // code that walks uvSets must cope with a set that has no values.
                if (header.isArray() && header.getDataType() == DataType(kFloat32POD, 1)) {
                    // The header test already fixes the type; the interpretation is not asked for.
                    set.flatValues
                        = CachedArrayReader<IFloatArrayProperty>(IFloatArrayProperty(params, name, kNoMatching));
                }
                reader.uvSets.push_back(std::move(set));
            }
        }
    }

    // The first colour param in stored order wins, whether it has three or four channels.
    // colorKind tells which of the two readers was filled: 1 for rgbColor, 2 for rgbaColor. It
    // keeps its default when nothing matches.
    void FindColorParam(const ICompoundProperty& params, MeshReader& reader)
    {
        for (size_t i = 0; i < params.getNumProperties(); ++i) {
            const PropertyHeader& header = params.getPropertyHeader(i);
            if (IC3fGeomParam::matches(header)) {
                reader.colorKind = 1;
                reader.rgbColor = GeomParamReader<IC3fGeomParam>(IC3fGeomParam(params, header.getName()));
                return;
            }
            if (IC4fGeomParam::matches(header)) {
                reader.colorKind = 2;
                reader.rgbaColor = GeomParamReader<IC4fGeomParam>(IC4fGeomParam(params, header.getName()));
                return;
            }
        }
    }

    void FindMaterialParam(const ICompoundProperty& params, MeshReader& reader)
    {
        // The outer loop runs over the names, so preference beats stored order: with both
        // "material" and "shop_materialpath" present, the latter is tried first.
        for (const char* name : kMaterialParamNames) {
            if (params.getPropertyHeader(name) == nullptr) {
                continue;
            }
            // A param that is not valid is kept only until a later name gives a valid one.
            reader.materialParam = IStringGeomParam(params, name);
            if (reader.materialParam.valid()) {
                return;
            }
        }
    }

} // namespace

MeshReader SetupMeshReader(const IPolyMeshSchema& schema)
{
    MeshReader reader;
    reader.positions = CachedArrayReader<IP3fArrayProperty>(schema.getPositionsProperty());
    reader.faceIndices = CachedArrayReader<IInt32ArrayProperty>(schema.getFaceIndicesProperty());
    reader.faceCounts = CachedArrayReader<IInt32ArrayProperty>(schema.getFaceCountsProperty());

    // The schema's own velocities take precedence. The two param searches run only without them,
    // so their readers stay empty on a mesh that has the schema property.
    reader.hasVelocities = schema.getVelocitiesProperty().valid();
    if (reader.hasVelocities) {
        reader.velocities = CachedArrayReader<IV3fArrayProperty>(schema.getVelocitiesProperty());
    } else {
        reader.paramVelocities = FindVelocityParam(schema.getArbGeomParams());
        reader.userVelocities = FindVelocityParam(schema.getUserProperties());
    }

    reader.uvs = GeomParamReader<IV2fGeomParam>(schema.getUVsParam());
    const ICompoundProperty& params = schema.getArbGeomParams();
    if (HasProperties(params)) {
        AddUvSets(params, reader);
    }
    reader.normals = GeomParamReader<IN3fGeomParam>(schema.getNormalsParam());
    if (HasProperties(params)) {
        FindColorParam(params, reader);
    }

    // The names are fetched first because each face set is opened by name. One reader is appended
    // per name, which keeps faceSets[i] and faceSetNames[i] on the same face set.
    schema.getFaceSetNames(reader.faceSetNames);
    for (const std::string& name : reader.faceSetNames) {
        const IFaceSet faceSet = schema.getFaceSet(name);
        reader.faceSets.emplace_back(faceSet.getSchema().getFacesProperty());
    }

    if (params.valid()) {
        FindMaterialParam(params, reader);
    }
    return reader;
}

} // namespace AlembicImporter
