// Param labels and name lists for messages.
#include "importer/params/ParamLabel.h"

namespace AlembicImporter {

std::string ParamLabel(const std::string& name) { return "param \"" + name + "\""; }

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += i + 1 == names.size() ? " and " : ", ";
        }
        text += names[i];
    }
    return text;
}

} // namespace AlembicImporter
