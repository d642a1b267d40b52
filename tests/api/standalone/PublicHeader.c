/* The public headers compiled as strict C (C99 and C11, -pedantic, warnings as errors):
 * their records, tables of operations and exports must be usable from a C host, and their
 * layout checks run at compile time. */
#include "OrvaloQRVAlembic.h"
#include "OrvaloQRVSDK.h"

#include <string.h>

typedef ResultCode (*CompressAlembicFunction)(
    const char*, const char*, const CompressionSettings*, int32_t, ProgressCallback, void*, Error**);

/* The prototype of an export, checked without linking the library: sizeof does not
 * evaluate the assignment, but the compiler still checks its types. */
typedef ResultCode (*WeldFrameFunction)(const DecodedFrame*, DecodedFrame**, Error**);

static bool KeepGoing(float fraction, uint32_t framesDone, uint32_t frameCount, void* progressUserData)
{
    (void)fraction;
    (void)progressUserData;
    return framesDone <= frameCount;
}

int main(void)
{
    WeldFrameFunction weld = NULL;
    FrameData frame = { 0 };
    SequenceCompressorOptions options = { 0 };
    SequenceInfo info;
    DecodedFrame decoded = { 0 };
    DecodeOptions decodeOptions = { 0 };
    SequenceReaderVTable operations = { 0 };
    ProgressCallback progress = KeepGoing;
    CompressAlembicFunction compressAlembic = NULL;
    /* Compares the declaration with the expected prototype without referring to the symbol. */
    (void)sizeof(compressAlembic == Orvalo_QRV_Alembic_CompressAlembicToSequenceFile);
    memset(&info, 0, sizeof(info));
    frame.repeatsMeshOfFrame = -1;
    options.playbackInfo.framerateNumerator = 30;
    info.playbackInfo.framerateNumerator = 30;
    decodeOptions.expandGeometryAttributes = true;
    (void)sizeof(weld = Orvalo_QRV_Decompression_WeldDecodedFrame);
    return frame.indicesBegin == NULL && options.logCallback == NULL && info.attributesBegin == NULL
            && decoded.socketTransformsBegin == NULL && decodeOptions.expandGeometryAttributes
            && operations.DecodeFrame == NULL && progress(1.0f, 1, 1, NULL) && weld == NULL
        ? 0
        : 1;
}
