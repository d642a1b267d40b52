/* The exports as the C hosts hold them: pointer types a host fills from dlsym, and the
 * header check assigns the declared exports to (so that their prototypes are checked). */
#ifndef ORVALO_QRV_EXPORT_FUNCTIONS_H
#define ORVALO_QRV_EXPORT_FUNCTIONS_H

#include "OrvaloQRVAlembic.h"
#include "OrvaloQRVSDK.h"

typedef Version (*GetVersionFunction)(void);
typedef ResultCode (*CreateFunction)(
    const CompressionSettings*, const SequenceCompressorOptions*, SequenceCompressor**, Error**);
typedef ResultCode (*PlaybackInfoFunction)(double, PlaybackInfo*, Error**);
typedef ResultCode (*CreateReaderFunction)(const char*, SequenceReader**, Error**);
typedef void (*ReleaseFrameFunction)(DecodedFrame*);
typedef ResultCode (*WeldFrameFunction)(const DecodedFrame*, DecodedFrame**, Error**);
typedef ResultCode (*CompressMeshFunction)(const MeshData*, const CompressionSettings*, CompressedMesh**, Error**);
typedef ResultCode (*CompressWithMeshletsFunction)(const MeshData*, const CompressionSettings*, const MeshletPartition*,
    const CompressedMesh*, CompressedMesh**, Error**);
typedef ResultCode (*GetPartitionFunction)(const CompressedMesh*, MeshletPartition**, Error**);
typedef void (*ReleasePartitionFunction)(MeshletPartition*);
typedef void (*ReleaseMeshFunction)(CompressedMesh*);
typedef void (*ReleaseSequenceFunction)(CompressedSequence*);
typedef ResultCode (*CompressAlembicFunction)(
    const char*, const char*, const CompressionSettings*, int32_t, ProgressCallback, void*, Error**);

#endif
