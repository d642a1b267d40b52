// Container writer of one .qrvm file.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/InitSegment.h"

#include <cstdint>

namespace Orvalo::QRV::Encoding {

class SequenceEncoder {
public:
    // Checks and keeps the description of a new file. ApiMisuse once initialised or
    // finished; InvalidArguments for a refused description, which leaves the
    // encoder exactly as it was.
    ResultCode Initialize(const SequenceEncoderDescriptor& descriptor);

    bool IsInitialized() const { return initialized; }
    const SequenceEncoderDescriptor& GetDescriptor() const { return descriptor; }
    // Sum of the attributes' components: the component section triples of every frame.
    uint32_t GetComponentCount() const { return componentCount; }

private:
    SequenceEncoderDescriptor descriptor;
    bool initialized = false;
    uint32_t componentCount = 0;
    bool finished = false;
    bool failed = false;
};

} // namespace Orvalo::QRV::Encoding
