// Constant-scope tests of a mesh's velocity and colour params.
#include "importer/mesh/ClassifyMeshParams.h"

#include "importer/mesh/VelocityParams.h"

#include "archive/GeomParam.h"

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // Decides from property headers, without reading sample values, whether a mesh has velocities
    // and colours and whether each is of constant scope. ClassifyMeshParams tries the velocity
    // sources in a fixed order and, independently of them, takes the first matching colour param.
    // The helpers rule out empty compounds, find a velocity header and judge its scope.
    bool HasProperties(const ICompoundProperty& compound)
    {
        return compound.valid() && compound.getNumProperties() > 0;
    }

    const PropertyHeader* FirstVelocityParam(const ICompoundProperty& compound)
    {
        for (size_t i = 0; i < compound.getNumProperties(); ++i) {
            const PropertyHeader& header = compound.getPropertyHeader(i);
            if (IsVelocityParam(header)) {
                return &header;
            }
        }
        return nullptr;
    }

} // namespace

bool IsConstantScope(const PropertyHeader& header)
{
    return header.isScalar() || header.getMetaData().get("geoScope") == "con";
}

MeshParamFlags ClassifyMeshParams(const IPolyMeshSchema& schema)
{
    MeshParamFlags flags;
    const ICompoundProperty& params = schema.getArbGeomParams();
    // Own velocities end the search: a velocity param beside them is not looked at, so
    // velocityConstant stays false.
    if (schema.getVelocitiesProperty().valid()) {
        flags.velocityPresent = true;
    } else {
        if (HasProperties(params)) {
            if (const PropertyHeader* header = FirstVelocityParam(params)) {
                flags.velocityPresent = true;
                flags.velocityConstant = IsConstantScope(*header);
            }
        }
        const ICompoundProperty& user = schema.getUserProperties();
        // User properties count only when the arbitrary params hold no velocity; their scope is
        // not tested.
        if (!flags.velocityPresent && HasProperties(user)) {
            flags.velocityPresent = FirstVelocityParam(user) != nullptr;
        }
    }
    if (HasProperties(params)) {
        for (size_t i = 0; i < params.getNumProperties(); ++i) {
            const PropertyHeader& header = params.getPropertyHeader(i);
            if (IC3fGeomParam::matches(header) || IC4fGeomParam::matches(header)) {
                flags.colorPresent = true;
                flags.colorConstant = IsConstantScope(header);
                // The first colour param decides; a constant one behind it changes nothing.
                break;
            }
        }
    }
    return flags;
}

} // namespace AlembicImporter
