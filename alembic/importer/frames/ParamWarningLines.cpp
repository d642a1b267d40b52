// Param warnings, once per mesh and param.
#include "importer/frames/ParamWarningLines.h"

#include "importer/params/WarningLines.h"

#include <algorithm>
#include <mutex>

namespace AlembicImporter {

// Searches the pairs already written and adds a new one under the same lock, so two threads cannot
// both write it. The frame and text are not part of the key: a later frame's different text for
// the same label stays unwritten.
void WriteParamWarningsOnce(ImporterState& state, uint64_t meshIndex, const std::string& frameDescription,
    const std::string& meshPath, const ParamWarnings& warnings)
{
    for (const ParamWarning& warning : warnings) {
        {
            std::lock_guard<std::mutex> lock(state.warningMutex);
            const auto pair = std::make_pair(meshIndex, warning.label);
            if (std::find(state.warnedParams.begin(), state.warnedParams.end(), pair) != state.warnedParams.end()) {
                continue;
            }
            state.warnedParams.push_back(pair);
        }
        WriteWarningLine("Warning: " + frameDescription + ": " + meshPath + ": " + warning.label + " " + warning.text
            + "; it is skipped");
    }
}

} // namespace AlembicImporter
