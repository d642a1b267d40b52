// Container reader: the parsed form of a .qrvm file's header region.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/ByteCursor.h"
#include "file/InitSegment.h"

namespace Orvalo::QRV::Encoding {

class SequenceDecoder {
public:
    // Parses and checks an init segment from the cursor's position and leaves the
    // cursor after it. Every failure is FileCorrupted; the record is then partly
    // filled and must be discarded.
    static ResultCode ParseInitSegment(ByteCursor& cursor, InitSegmentRecord& record);
};

} // namespace Orvalo::QRV::Encoding
