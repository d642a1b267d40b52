// Fixture archives, object lookup and warning capture for the importer tests.
#include "ImporterTestSupport.h"

#include "alembic/support/AlembicTestSupport.h"

#include "importer/params/ParamScope.h"

#include <cstdlib>

namespace OrvaloAlembicTest {

using namespace Alembic::AbcGeom;

// Opens fixtures, finds meshes in them and builds custom params straight from their properties,
// without an importer scene. A test passes the archive from OpenFixture to FindMesh, then a
// property compound to MakeCustomParam, which reads the array extent, scope and value type from
// the property's header.
IArchive OpenFixture(const std::string& name) { return OpenArchive(FixturePath(name)); }

IPolyMesh FindMesh(const IArchive& archive, const std::string& fullName)
{
    return IPolyMesh(FindObject(archive, fullName), kWrapExisting);
}

namespace {

    // "arrayExtent" of the first metadata that has one; 1 without.
    uint32_t ArrayExtent(const MetaData& first, const MetaData& second)
    {
        std::string text = first.get("arrayExtent");
        if (text.empty()) {
            text = second.get("arrayExtent");
        }
        return text.empty() ? 1u : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    }

} // namespace

AlembicImporter::CustomParam MakeCustomParam(const ICompoundProperty& params, const std::string& name, uint32_t type)
{
    // The header pointer is null for an unknown name, so the param has to exist in the compound.
    const PropertyHeader& header = *params.getPropertyHeader(name);
    AlembicImporter::CustomParam param;
    param.type = type;
    param.name = name;
    param.scope = AlembicImporter::ReadParamScope(header.getMetaData());
    DataType dataType = header.getDataType();
    MetaData valueMetaData = header.getMetaData();
    if (header.isCompound()) {
        const ICompoundProperty compound(params, name);
        param.arrayValues = IArrayProperty(compound, ".vals");
        // Indices are optional: without them the param keeps its default reader.
        if (compound.getPropertyHeader(".indices") != nullptr) {
            param.indices
                = AlembicImporter::CachedArrayReader<IUInt32ArrayProperty>(IUInt32ArrayProperty(compound, ".indices"));
        }
        // A compound's own header has no value type, so type and fallback metadata come from
        // ".vals".
        dataType = param.arrayValues.getDataType();
        valueMetaData = param.arrayValues.getMetaData();
    } else if (header.isScalar()) {
        param.scalarValues = IScalarProperty(params, name);
    } else {
        param.arrayValues = IArrayProperty(params, name);
    }
    // An "arrayExtent" of 2 on three-float vectors gives 6 components; without one, a vector gives
    // 3.
    param.components = ArrayExtent(header.getMetaData(), valueMetaData) * dataType.getExtent();
    param.dataType = dataType.getPod() == kInt32POD ? 1 : 0;
    return param;
}

} // namespace OrvaloAlembicTest
