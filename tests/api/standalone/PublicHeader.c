/* The public header compiled as strict C (C99 and C11, -pedantic, warnings as errors):
 * its records, tables of operations and exports must be usable from a C host, and its
 * layout checks run at compile time. */
#include "OrvaloQRVSDK.h"

#include <string.h>

int main(void)
{
    FrameData frame = { 0 };
    SequenceCompressorOptions options = { 0 };
    SequenceInfo info;
    DecodedFrame decoded = { 0 };
    DecodeOptions decodeOptions = { 0 };
    SequenceReaderVTable operations = { 0 };
    memset(&info, 0, sizeof(info));
    frame.repeatsMeshOfFrame = -1;
    options.playbackInfo.framerateNumerator = 30;
    info.playbackInfo.framerateNumerator = 30;
    decodeOptions.expandGeometryAttributes = true;
    return frame.indicesBegin == NULL && options.logCallback == NULL && info.attributesBegin == NULL
            && decoded.socketTransformsBegin == NULL && decodeOptions.expandGeometryAttributes
            && operations.DecodeFrame == NULL
        ? 0
        : 1;
}
