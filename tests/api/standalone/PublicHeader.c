/* The public headers compiled as strict C (C99 and C11, -pedantic, warnings as errors):
 * their records, tables of operations and exports must be usable from a C host, and their
 * layout checks run at compile time. */
#include "ExportFunctions.h"
#include "OrvaloQRVAlembic.h"
#include "OrvaloQRVSDK.h"

#include <string.h>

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
    ComponentStats stats = { 0.0f, 1.0f, 8.0f };
    CompressedComponentStream stream = { 0 };
    CompressedMesh mesh = { 0 };
    MeshletPartition partition = { 0 };
    CompressedDynamicPart dynamicPart = { 0 };
    MetadataSpan metadata = { 0 };
    CompressedSequence sequence;
    CompressMeshFunction compressMesh = NULL;
    CompressWithMeshletsFunction compressWithMeshlets = NULL;
    GetPartitionFunction getPartition = NULL;
    ReleasePartitionFunction releasePartition = NULL;
    ReleaseMeshFunction releaseMesh = NULL;
    ReleaseSequenceFunction releaseSequence = NULL;
    /* Compares the declarations with the expected prototypes without referring to the symbols. */
    (void)sizeof(compressAlembic == Orvalo_QRV_Alembic_CompressAlembicToSequenceFile);
    (void)sizeof(compressMesh == Orvalo_QRV_Compression_CompressMesh);
    (void)sizeof(compressWithMeshlets == Orvalo_QRV_Compression_CompressMeshWithMeshlets);
    (void)sizeof(getPartition == Orvalo_QRV_Compression_GetMeshletPartition);
    (void)sizeof(releasePartition == Orvalo_QRV_Compression_ReleaseMeshletPartition);
    (void)sizeof(releaseMesh == Orvalo_QRV_Compression_ReleaseCompressedMesh);
    (void)sizeof(releaseSequence == Orvalo_QRV_Compression_ReleaseCompressedSequence);
    memset(&info, 0, sizeof(info));
    memset(&sequence, 0, sizeof(sequence));
    mesh.componentStreams = &stream;
    mesh.componentStatsBegin = &stats;
    dynamicPart.mesh = &mesh;
    sequence.partsBegin = info.partsBegin;
    sequence.frameMetadata = &metadata;
    frame.repeatsMeshOfFrame = -1;
    options.playbackInfo.framerateNumerator = 30;
    info.playbackInfo.framerateNumerator = 30;
    decodeOptions.expandGeometryAttributes = true;
    /* The prototype of an export, checked without linking the library: sizeof does not
     * evaluate the assignment, but the compiler still checks its types. */
    (void)sizeof(weld = Orvalo_QRV_Decompression_WeldDecodedFrame);
    return frame.indicesBegin == NULL && options.logCallback == NULL && info.attributesBegin == NULL
            && decoded.socketTransformsBegin == NULL && decodeOptions.expandGeometryAttributes
            && operations.DecodeFrame == NULL && progress(1.0f, 1, 1, NULL) && weld == NULL
            && mesh.componentStatsBegin->bits == 8.0f && dynamicPart.mesh->componentStreams->streamBegin == NULL
            && partition.storage == NULL && sequence.frameMetadata->begin == NULL && sequence.socketTransforms == NULL
        ? 0
        : 1;
}
