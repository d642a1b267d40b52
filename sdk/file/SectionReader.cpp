// Reading one byte range of a stream into a list.
#include "file/SectionReader.h"

namespace Orvalo::QRV::Encoding {

ResultCode ReadStreamRange(Orvalo::IStream* stream, const ByteRange& range, std::vector<uint8_t>* bytes)
{
    if (stream == nullptr || bytes == nullptr)
        return ResultCode::InvalidArguments;
    if (range.end < range.begin)
        return ResultCode::InvalidArguments;
    bytes->assign(range.Size(), 0);
    if (range.Empty())
        return ResultCode::Success;
    stream->seekg(range.begin);
    stream->read(std::span<uint8_t>(*bytes));
    if (stream->fail() || stream->gcount() != bytes->size())
        return ResultCode::IOError;
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Encoding
