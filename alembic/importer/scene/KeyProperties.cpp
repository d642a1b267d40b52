// The key properties of a mesh.
#include "importer/scene/KeyProperties.h"

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    constexpr int32_t kPositionsKind = 0;
    constexpr int32_t kNormalsKind = 1;
    constexpr int32_t kUvKind = 3;
    constexpr int32_t kColorKind = 5;
    constexpr int32_t kVelocityKind = 6;
    constexpr int32_t kFirstExtraUvKind = 8;
    constexpr int kExtraUvSets = 2;

    // The same names, in the same order of preference, as the material param of mesh reading.
    const char* const kMaterialParamNames[] = { "shop_materialpath", "material", "path_shader", "prim_material" };

    // The param's values, then its indices when it has valid ones.
    template <class Param> void AppendParam(const Param& param, int32_t kind, KeyProperties& keys)
    {
        keys.kindProperties.emplace_back(kind, param.getValueProperty());
        if (param.getIndexProperty().valid()) {
            keys.kindProperties.emplace_back(kind, param.getIndexProperty());
        }
    }

    void AppendMaterialParam(const ICompoundProperty& params, KeyProperties& keys)
    {
        for (const char* name : kMaterialParamNames) {
            const PropertyHeader* header = params.getPropertyHeader(name);
            // A param of another type is not a valid string param: it is passed over rather
            // than opened, which would fail.
            if (header == nullptr || !IStringGeomParam::matches(*header)) {
                continue;
            }
            const IStringGeomParam param(params, name);
            if (!param.valid()) {
                continue;
            }
            keys.mainProperties.push_back(param.getValueProperty());
            if (param.getIndexProperty().valid()) {
                keys.mainProperties.push_back(param.getIndexProperty());
            }
            return;
        }
    }

    // A colour param as an array, or the ".vals" and ".indices" arrays of its compound.
    void AppendColorParam(const ICompoundProperty& params, const PropertyHeader& header, KeyProperties& keys)
    {
        if (header.isArray()) {
            keys.kindProperties.emplace_back(kColorKind, IArrayProperty(params, header.getName()));
            return;
        }
        const ICompoundProperty compound(params, header.getName());
        for (const char* child : { ".vals", ".indices" }) {
            const PropertyHeader* childHeader = compound.getPropertyHeader(child);
            if (childHeader != nullptr && childHeader->isArray()) {
                keys.kindProperties.emplace_back(kColorKind, IArrayProperty(compound, child));
            }
        }
    }

    void AppendArbitraryParams(const ICompoundProperty& params, KeyProperties& keys)
    {
        int extraUvSets = 0;
        for (size_t i = 0; i < params.getNumProperties(); ++i) {
            const PropertyHeader& header = params.getPropertyHeader(i);
            const std::string& name = header.getName();
            if (extraUvSets < kExtraUvSets) {
                const int32_t kind = kFirstExtraUvKind + extraUvSets;
                if (IV2fGeomParam::matches(header)) {
                    const IV2fGeomParam param(params, name);
                    if (param.valid()) {
                        AppendParam(param, kind, keys);
                        ++extraUvSets;
                    }
                } else if ((name == "uv1" || name == "uv2") && header.isArray()
                    && header.getDataType() == DataType(kFloat32POD, 1)) {
                    // Keyed but not counted: mesh reading skips a flat set whose size fits no
                    // layout, and the next set then takes its slot, so that one is keyed too.
                    const IArrayProperty values(params, name);
                    if (values.valid()) {
                        keys.kindProperties.emplace_back(kind, values);
                    }
                }
            }
            if (IC3fGeomParam::matches(header) || IC4fGeomParam::matches(header)) {
                AppendColorParam(params, header, keys);
            }
        }
    }

} // namespace

KeyProperties CollectKeyProperties(const IPolyMesh& mesh, bool recomputeNormals)
{
    const IPolyMeshSchema& schema = mesh.getSchema();
    KeyProperties keys;
    keys.mainProperties.push_back(schema.getFaceIndicesProperty());
    keys.mainProperties.push_back(schema.getFaceCountsProperty());
    std::vector<std::string> faceSetNames;
    schema.getFaceSetNames(faceSetNames);
    for (const std::string& name : faceSetNames) {
        keys.mainProperties.push_back(schema.getFaceSet(name).getSchema().getFacesProperty());
    }
    const ICompoundProperty& params = schema.getArbGeomParams();
    if (params.valid()) {
        AppendMaterialParam(params, keys);
    }

    keys.kindProperties.emplace_back(kPositionsKind, schema.getPositionsProperty());
    const IN3fGeomParam& normals = schema.getNormalsParam();
    if (recomputeNormals || !normals.valid()) {
        keys.kindProperties.emplace_back(kNormalsKind, schema.getPositionsProperty());
    } else {
        AppendParam(normals, kNormalsKind, keys);
    }
    if (schema.getUVsParam().valid()) {
        AppendParam(schema.getUVsParam(), kUvKind, keys);
    }
    // The schema's own UV param lives in the schema, not among these: the extra sets here are
    // the same ones, in the same order, that mesh reading takes as its extra UV sets.
    if (params.valid()) {
        AppendArbitraryParams(params, keys);
    }
    if (schema.getVelocitiesProperty().valid()) {
        keys.kindProperties.emplace_back(kVelocityKind, schema.getVelocitiesProperty());
    }
    return keys;
}

} // namespace AlembicImporter
