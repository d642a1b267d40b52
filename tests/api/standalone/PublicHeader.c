/* The public header compiled as strict C (C99 and C11, -pedantic, warnings as errors):
 * its records, tables of operations and exports must be usable from a C host, and its
 * layout checks run at compile time. */
#include "OrvaloQRVSDK.h"

int main(void)
{
    FrameData frame = { 0 };
    SequenceCompressorOptions options = { 0 };
    frame.repeatsMeshOfFrame = -1;
    options.playbackInfo.framerateNumerator = 30;
    return frame.indicesBegin == NULL && options.logCallback == NULL ? 0 : 1;
}
