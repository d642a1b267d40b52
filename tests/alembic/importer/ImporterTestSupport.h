// Helpers of the importer tests: fixture archives opened as the importer opens them, objects
// by path, and captured warning lines.
#pragma once

#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/WarningCapture.h"

#include "importer/params/CustomParam.h"
#include "importer/params/WarningLines.h"

#include "archive/AbcGeom.h"

#include <mutex>
#include <string>
#include <vector>

namespace OrvaloAlembicTest {

// The fixture opened with the throwing error policy, as the importer reads once a scene is open.
Alembic::Abc::IArchive OpenFixture(const std::string& name);

// The polygon mesh at a full path.
Alembic::AbcGeom::IPolyMesh FindMesh(const Alembic::Abc::IArchive& archive, const std::string& fullName);

// The custom param of a mesh's arbitrary geometry param as the custom attribute layout makes
// one (an array, a scalar or an indexed compound; components from "arrayExtent" times the POD
// extent), registered under `type`.
AlembicImporter::CustomParam MakeCustomParam(
    const Alembic::Abc::ICompoundProperty& params, const std::string& name, uint32_t type);

} // namespace OrvaloAlembicTest
