// The check of the key and value strings of one metadata call.
#include "compression/intake/MetadataValidation.h"

#include <string_view>
#include <unordered_set>

namespace Orvalo::QRV::Compression {

// Walks the entries once against the set of keys seen so far and stops at the first empty or
// repeated key; values are not examined, and a call without entries succeeds.
ResultCode ValidateMetadata(std::span<const Encoding::MetadataPair> entries, std::string& message)
{
    // Holds views of the entries' own strings, which outlive the set, so no key is copied.
    std::unordered_set<std::string_view> seen;
    for (const Encoding::MetadataPair& entry : entries) {
        if (entry.first.empty()) {
            message = "Metadata keys must not be empty.";
            return ResultCode::InvalidArguments;
        }
        if (!seen.insert(entry.first).second) {
            message = "Metadata key \"" + entry.first + "\" is given more than once.";
            return ResultCode::InvalidArguments;
        }
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
