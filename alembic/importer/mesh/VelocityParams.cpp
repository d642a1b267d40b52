// Velocity params: recognition, search and assignment.
#include "importer/mesh/VelocityParams.h"

namespace AlembicImporter {

using namespace Alembic::Abc;

bool IsVelocityParam(const PropertyHeader& header)
{
    const std::string& name = header.getName();
    const bool velocityName = name == "v" || name == "vel" || name == "velocity" || name == "velocities";
    // The extent of 3 is part of the type test, so a flat array of single floats called "v" is
    // rejected.
    return velocityName && header.isArray() && header.getDataType() == DataType(kFloat32POD, 3);
}

CachedArrayReader<IV3fArrayProperty> FindVelocityParam(const ICompoundProperty& compound)
{
    if (!compound.valid()) {
        return {};
    }
    // Stored order decides here, not the order of the names in IsVelocityParam: if "velocity" is
    // stored before "v", "velocity" is taken.
    for (size_t i = 0; i < compound.getNumProperties(); ++i) {
        const PropertyHeader& header = compound.getPropertyHeader(i);
        if (IsVelocityParam(header)) {
            // With strict matching, opening a float triple stored under another interpretation,
            // such as a point, would throw, although IsVelocityParam has just accepted it.
            return CachedArrayReader<IV3fArrayProperty>(IV3fArrayProperty(compound, header.getName(), kNoMatching));
        }
    }
    return {};
}

void AssignVelocities(MeshSample& sample, const V3fArraySamplePtr& values)
{
    if (values && values->size() != 0) {
        sample.velocities.assign(values->get(), values->get() + values->size());
    }
}

} // namespace AlembicImporter
