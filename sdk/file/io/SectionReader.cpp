// Reading one byte range of a stream into a list.
#include "file/io/SectionReader.h"

namespace Orvalo::QRV::Encoding {

ResultCode ReadStreamRange(Orvalo::IStream* stream, const ByteRange& range, std::vector<uint8_t>* bytes)
{
    if (stream == nullptr || bytes == nullptr)
        return ResultCode::InvalidArguments;
    if (range.end < range.begin)
        return ResultCode::InvalidArguments;
    // Resized, not refilled: the read overwrites every byte, and a list kept from an earlier
    // read of the same size needs no zeroing first.
    bytes->resize(range.Size());
    if (range.Empty())
        return ResultCode::Success;
    stream->seekg(range.begin);
    stream->read(std::span<uint8_t>(*bytes));
    if (stream->fail() || stream->gcount() != bytes->size()) {
        bytes->clear();
        return ResultCode::IOError;
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Encoding
