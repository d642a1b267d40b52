// A warning about one param of one mesh, collected while a mesh is read and printed by the
// frame reader once per mesh and param.
#pragma once

#include <string>
#include <vector>

namespace AlembicImporter {

struct ParamWarning {
    std::string label; // ParamLabel of the param's name
    std::string text; // what is wrong, without the label
};

using ParamWarnings = std::vector<ParamWarning>;

} // namespace AlembicImporter
