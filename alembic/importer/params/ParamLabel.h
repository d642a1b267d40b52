// Texts that name params in the importer's messages and warnings.
#pragma once

#include <string>
#include <vector>

namespace AlembicImporter {

// `param "name"`.
std::string ParamLabel(const std::string& name);

// "a", "a and b", "a, b and c".
std::string JoinNames(const std::vector<std::string>& names);

} // namespace AlembicImporter
