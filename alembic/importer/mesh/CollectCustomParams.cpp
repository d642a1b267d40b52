// Custom param candidates of a mesh.
#include "importer/mesh/CollectCustomParams.h"

#include "importer/mesh/ClassifyMeshParams.h"
#include "importer/mesh/VelocityParams.h"
#include "importer/params/ParamComponents.h"
#include "importer/params/WarningLines.h"

#include "archive/GeomParam.h"

namespace AlembicImporter {

using namespace Alembic::AbcGeom;
using Orvalo::QRV::ResultCode;

namespace {

    // Integer attributes carry at most this many components.
    constexpr uint32_t kMaxIntComponents = 4;

    // The names are matched exactly and with case, so a param called "Material" is not caught
    // here.
    bool IsMaterialParamName(const std::string& name)
    {
        return name == "shop_materialpath" || name == "material" || name == "path_shader" || name == "prim_material";
    }

    // Matches texture coordinates stored as a plain array of single floats, which the V2f test in
    // CollectCustomParams does not catch. Name and layout must both fit: a "uv1" array with three
    // floats per element is not taken for one.
    bool IsFlatUvSet(const PropertyHeader& header)
    {
        const std::string& name = header.getName();
        return (name == "uv1" || name == "uv2") && header.isArray() && header.getDataType() == DataType(kFloat32POD, 1);
    }

    // Components and data type into `param`; false (after the warning, when there is one) when
    // the param is passed over.
    bool TakeComponents(const PropertyHeader& header, const MetaData& metaData, CustomParam& param)
    {
        std::string reason;
        if (ParamComponents(header, metaData, param.components, param.dataType, reason) == ResultCode::Success) {
            return true;
        }
        if (!reason.empty()) {
            WriteWarningLine("Warning: param " + param.name + ": " + reason + "; it is skipped");
        }
        return false;
    }

} // namespace

// Walks the arbitrary params once, in property order. The header first decides whether a param
// belongs to another reader of the mesh; what remains gets its name, scope, component count and
// data type, and then the property objects through which its values can be read later.
std::vector<CustomParam> CollectCustomParams(const IPolyMeshSchema& schema)
{
    std::vector<CustomParam> result;
    const ICompoundProperty& params = schema.getArbGeomParams();
    if (!params.valid() || params.getNumProperties() == 0) {
        return result;
    }
    bool colorSeen = false;
    for (size_t i = 0; i < params.getNumProperties(); ++i) {
        const PropertyHeader& header = params.getPropertyHeader(i);
        const std::string& name = header.getName();
        // The first colour param is the mesh's colour; later ones may be custom attributes.
        if (!colorSeen && (IC3fGeomParam::matches(header) || IC4fGeomParam::matches(header))) {
            colorSeen = true;
            continue;
        }
        if (IsMaterialParamName(name) || IsVelocityParam(header) || IV2fGeomParam::matches(header)
            || IsFlatUvSet(header)) {
            continue;
        }

        CustomParam param;
        param.name = name;
        param.scope = ReadParamScope(header.getMetaData());
        // True for a scalar property too, whatever its "geoScope" says.
        param.constantScope = IsConstantScope(header);
        // An indexed param is a compound with its values in ".vals" and ".indices" choosing among
        // them: values a, b with indices 1, 1, 0 stand for b, b, a.
        if (header.isCompound()) {
            const ICompoundProperty compound(params, name);
            const PropertyHeader* values = compound.getPropertyHeader(".vals");
            if (values == nullptr || !values->isArray()) {
                WriteWarningLine("Warning: param " + name + " has no .vals array; it is skipped");
                continue;
            }
            // An "arrayExtent" on the compound wins over one on ".vals".
            if (!TakeComponents(*values, header.getMetaData(), param)) {
                continue;
            }
            param.arrayValues = IArrayProperty(compound, ".vals");
            // A compound without ".indices" is still collected; its index reader stays as
            // constructed.
            if (compound.getPropertyHeader(".indices") != nullptr) {
                param.indices = CachedArrayReader<IUInt32ArrayProperty>(IUInt32ArrayProperty(compound, ".indices"));
            }
        } else {
            if (!TakeComponents(header, header.getMetaData(), param)) {
                continue;
            }
            // Either scalarValues or arrayValues is set for a collected param, not both.
            if (header.isScalar()) {
                param.scalarValues = IScalarProperty(params, name);
            } else {
                param.arrayValues = IArrayProperty(params, name);
            }
        }
        // Tested after TakeComponents, which fills in both the data type and the count. An int32
        // param with 4 components passes and one with 5 is skipped; a float32 param is not held to
        // this limit.
        if (param.dataType == ORVALO_QRV_DATA_INT32 && param.components > kMaxIntComponents) {
            WriteWarningLine("Warning: int32 param " + name + " has " + std::to_string(param.components)
                + " components, the limit is " + std::to_string(kMaxIntComponents) + "; it is skipped");
            continue;
        }
        result.push_back(std::move(param));
    }
    return result;
}

} // namespace AlembicImporter
