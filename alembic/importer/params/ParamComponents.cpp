// Component counts of custom params.
#include "importer/params/ParamComponents.h"

namespace AlembicImporter {

using namespace Alembic::Util;
using Orvalo::QRV::ResultCode;

namespace {

    // Works out how many components an element of a param has and whether they are int32 or
    // float32. ParamComponents filters by POD type, then multiplies the arrayExtent, parsed by
    // ParsePositive32, by the POD extent and limits the product. dataType is written before the
    // extent checks, so it may be set although the call fails; components is written only on
    // success.
    constexpr uint64_t kMaxComponents = 64;

    // Digits only, the whole text, no sign or blank, not 0 and within 32 bits.
    bool ParsePositive32(const std::string& text, uint64_t& value)
    {
        if (text.empty()) {
            return false;
        }
        value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
            // Checked after each digit, so the next multiplication by ten cannot wrap 64 bits,
            // however long the text is.
            if (value > 0xFFFFFFFFull) {
                return false;
            }
        }
        return value != 0;
    }

} // namespace

ResultCode ParamComponents(const Alembic::AbcCoreAbstract::PropertyHeader& header,
    const Alembic::AbcCoreAbstract::MetaData& metaData, uint32_t& components, uint32_t& dataType,
    std::string& errorText)
{
    errorText.clear();
    const PlainOldDataType pod = header.getDataType().getPod();
    if (pod != kInt32POD && pod != kFloat32POD) {
        return ResultCode::Unsupported;
    }
    dataType = pod == kInt32POD ? ORVALO_QRV_DATA_INT32 : ORVALO_QRV_DATA_FLOAT32;

    std::string text = metaData.get("arrayExtent");
    if (text.empty()) {
        text = header.getMetaData().get("arrayExtent");
    }
    uint64_t extent = 1;
    if (!text.empty() && !ParsePositive32(text, extent)) {
        errorText = "its arrayExtent \"" + text + "\" is not a positive integer";
        return ResultCode::InvalidArguments;
    }
    // An arrayExtent of 2 on a type with POD extent 3 gives 6 components.
    const uint64_t count = extent * header.getDataType().getExtent();
    if (count < 1 || count > kMaxComponents) {
        errorText = "it has " + std::to_string(count) + " components, the limit is " + std::to_string(kMaxComponents);
        return ResultCode::InvalidArguments;
    }
    components = static_cast<uint32_t>(count);
    return ResultCode::Success;
}

} // namespace AlembicImporter
