/* The public header compiled as strict C (C99 and C11, -pedantic, warnings as errors):
 * its records, tables of operations and exports must be usable from a C host, and its
 * layout checks run at compile time. */
#include "OrvaloQRVSDK.h"

#include <string.h>

/* The prototype of an export, checked without linking the library: sizeof does not
 * evaluate the assignment, but the compiler still checks its types. */
typedef ResultCode (*WeldFrameFunction)(const DecodedFrame*, DecodedFrame**, Error**);

int main(void)
{
    WeldFrameFunction weld = NULL;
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
    (void)sizeof(weld = Orvalo_QRV_Decompression_WeldDecodedFrame);
    return frame.indicesBegin == NULL && options.logCallback == NULL && info.attributesBegin == NULL
            && decoded.socketTransformsBegin == NULL && decodeOptions.expandGeometryAttributes
            && operations.DecodeFrame == NULL && weld == NULL
        ? 0
        : 1;
}
