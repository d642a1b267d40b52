// POD tables and dimension products.
#include "archive/Foundation.h"

namespace Alembic::Util {

const char* PODName(PlainOldDataType pod)
{
    switch (pod) {
    case kBooleanPOD:
        return "bool_t";
    case kUint8POD:
        return "uint8_t";
    case kInt8POD:
        return "int8_t";
    case kUint16POD:
        return "uint16_t";
    case kInt16POD:
        return "int16_t";
    case kUint32POD:
        return "uint32_t";
    case kInt32POD:
        return "int32_t";
    case kUint64POD:
        return "uint64_t";
    case kInt64POD:
        return "int64_t";
    case kFloat16POD:
        return "float16_t";
    case kFloat32POD:
        return "float32_t";
    case kFloat64POD:
        return "float64_t";
    case kStringPOD:
        return "string";
    case kWstringPOD:
        return "wstring";
    default:
        return "unknown";
    }
}

size_t PODNumBytes(PlainOldDataType pod)
{
    switch (pod) {
    case kBooleanPOD:
    case kUint8POD:
    case kInt8POD:
        return 1;
    case kUint16POD:
    case kInt16POD:
    case kFloat16POD:
        return 2;
    case kUint32POD:
    case kInt32POD:
    case kFloat32POD:
        return 4;
    case kUint64POD:
    case kInt64POD:
    case kFloat64POD:
        return 8;
    default:
        return 0;
    }
}

uint64_t Dimensions::numPoints() const
{
    if (m_sizes.empty()) {
        return 0;
    }
    uint64_t product = 1;
    for (uint64_t size : m_sizes) {
        if (size != 0 && product > UINT64_MAX / size) {
            return UINT64_MAX; // saturates; callers compare against the stored byte count
        }
        product *= size;
    }
    return product;
}

} // namespace Alembic::Util
