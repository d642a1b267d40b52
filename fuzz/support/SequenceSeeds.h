// The .qrvm files every sequence target starts from: a hand-built container, encoded
// frames with a repeat and a gap, animated frames (dynamic meshes, sockets, geometry
// attributes, metadata) and transform channels that cross a key group.
#pragma once

#include "support/AnimatedSampleFile.h"
#include "support/EncodedSampleFile.h"
#include "support/FuzzTarget.h"
#include "support/SampleFiles.h"

#include <vector>

namespace Orvalo::QRV::Fuzzing {

inline std::vector<FuzzSeed> SequenceFileSeeds()
{
    return { { "frames", SampleSequenceFile() }, { "encoded_frames", SampleEncodedSequenceFile() },
        { "animated_frames", SampleAnimatedSequenceFile() }, { "channel_frames", SampleChannelSequenceFile() } };
}

} // namespace Orvalo::QRV::Fuzzing
