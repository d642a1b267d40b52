/* A host written in C: loads the library with dlopen, converts frame durations, creates
 * sequence compressors, calls every operation through the table of operations, compresses
 * a small sequence to a file, in memory and through a frame source of its own, compresses
 * single meshes and carries their meshlets to another mesh, opens the sequence file named by
 * its argument, reads its description, decodes and welds frames, reads and releases the
 * errors it gets back, and unloads the library. The sanitizer build runs it under
 * AddressSanitizer and LeakSanitizer. */
#define _POSIX_C_SOURCE 200809L

#include "CHostChecks.h"
#include "ExportFunctions.h"
#include "OrvaloQRVSDK.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct SingleMeshExports {
    CompressMeshFunction compress;
    CompressWithMeshletsFunction compressWithMeshlets;
    GetPartitionFunction getPartition;
    ReleasePartitionFunction releasePartition;
    ReleaseMeshFunction releaseMesh;
    ReleaseSequenceFunction releaseSequence;
};

const char* const hostName = "CHost";

struct LogRecord {
    int count;
    LogSeverity severity;
    char text[256];
};

static void Log(LogSeverity severity, const char* message, void* userData)
{
    struct LogRecord* record = (struct LogRecord*)userData;
    ++record->count;
    record->severity = severity;
    snprintf(record->text, sizeof(record->text), "%s", message);
}

static void PlaybackInfoChecks(PlaybackInfoFunction playbackInfo)
{
    PlaybackInfo info = { 0, 0, 0 };
    Error* error = (Error*)&info; /* whatever the host had there is overwritten */
    ResultCode code = playbackInfo(1001.0 / 30000.0, &info, &error);
    Check(code == ORVALO_QRV_SUCCESS && error == NULL, "PlaybackInfo of 1001/30000 failed");
    Check(info.framerateNumerator == 30000 && info.framerateDenominator == 1001 && info.sequenceIndexIncrement == 1,
        "PlaybackInfo of 1001/30000 is not 30000/1001");
    code = playbackInfo(0.0, &info, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid secondsPerFrame 0.000000.");
    Check(info.framerateNumerator == 30000, "a refused PlaybackInfo wrote the record");
}

static void CompressorChecks(CreateFunction create)
{
    CompressionSettings settings;
    SequenceCompressorOptions options;
    struct LogRecord record;
    SequenceCompressor* compressor = NULL;
    const SequenceCompressorVTable* operations;
    MetadataEntry entry;
    struct CompressedSequence* result = NULL;
    Error* error = NULL;
    ResultCode code;

    DefaultSettings(&settings);
    memset(&options, 0, sizeof(options));
    memset(&record, 0, sizeof(record));
    options.playbackInfo.framerateNumerator = 30;
    options.playbackInfo.framerateDenominator = 1;
    options.playbackInfo.sequenceIndexIncrement = 1;
    options.logCallback = Log;
    options.logUserData = &record;

    code = create(NULL, &options, &compressor, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: settings is null.");
    settings.velocityMode = ORVALO_QRV_GENERATE_VELOCITIES;
    code = create(&settings, &options, &compressor, &error);
    Expect(code, error, ORVALO_QRV_UNSUPPORTED,
        "Velocity generation is only available for Alembic compression; pass velocities as a VELOCITY attribute.");
    Check(compressor == NULL, "a refused creation wrote outCompressor");
    settings.velocityMode = ORVALO_QRV_KEEP_VELOCITIES;

    /* A stray non-zero byte in a bool field counts as true. */
    ((unsigned char*)&settings)[offsetof(CompressionSettings, flipU)] = 2;
    error = (Error*)&settings;
    code = create(&settings, &options, &compressor, &error);
    Check(code == ORVALO_QRV_SUCCESS && error == NULL && compressor != NULL, "creation failed");
    if (compressor == NULL)
        return;
    Check(record.count == 1 && record.severity == ORVALO_QRV_LOG_INFO
            && strcmp(record.text, "flipU and flipV only apply to Alembic compression and are ignored") == 0,
        "the flip setting was not logged");

    /* Every operation through the table, each recognised by its own message. */
    operations = compressor->vtable;
    entry.key = "key";
    entry.value = "value";
    code = operations->AddFrame(compressor, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: frame is null.");
    code = operations->AddFrameSource(compressor, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: source is null.");
    code = operations->SetSequenceMetadata(compressor, &entry, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid metadata range.");
    code = operations->SetFrameMetadata(compressor, -3, NULL, &entry, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid metadata range.");
    code = operations->SetOutputFile(compressor, "", &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "SetOutputFile needs a file path.");
    code = operations->ExportCompressedSequence(compressor, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: outResult is null.");
    code = operations->ExportCompressedSequence(compressor, &result, &error);
    Expect(code, error, ORVALO_QRV_API_MISUSE, "ExportCompressedSequence needs a finished compressor.");
    code = operations->WriteFile(compressor, "sequence.qrvm", &error);
    Expect(code, error, ORVALO_QRV_API_MISUSE, "WriteFile needs a finished compressor.");
    /* A sequence without frames cannot be finished; afterwards it still is not finished. */
    code = operations->Finish(compressor, &error);
    Check((code & 0x80000000u) != 0 && error != NULL, "Finish of an empty sequence did not fail");
    if (error != NULL)
        error->vtable->deletingDestructor(error); /* the C++ delete, which Release also does */
    code = operations->WriteFile(compressor, "sequence.qrvm", &error);
    Expect(code, error, ORVALO_QRV_API_MISUSE, "WriteFile needs a finished compressor.");
    /* Without outError only the code comes back. */
    Check(operations->AddFrame(compressor, NULL, NULL) == ORVALO_QRV_INVALID_ARGUMENTS, "AddFrame without outError");
    operations->Release(compressor);
}

/* A 6 x 6 grid of quads in the xy plane, lifted by lift, two materials. */
#define GRID_SIDE 7
#define GRID_TRIANGLES (2 * (GRID_SIDE - 1) * (GRID_SIDE - 1))
struct Grid {
    float positions[GRID_SIDE * GRID_SIDE * 3];
    uint32_t indices[GRID_TRIANGLES * 3];
    uint32_t materials[GRID_TRIANGLES];
    AttributeDesc position;
    MeshData mesh;
};

static void MakeGrid(struct Grid* grid, float lift)
{
    uint32_t x, y, t = 0;
    memset(grid, 0, sizeof(*grid));
    for (y = 0; y < GRID_SIDE; ++y) {
        for (x = 0; x < GRID_SIDE; ++x) {
            float* p = &grid->positions[(y * GRID_SIDE + x) * 3];
            p[0] = (float)x;
            p[1] = (float)y;
            p[2] = lift * (float)((x * 3 + y) % 4);
        }
    }
    for (y = 0; y + 1 < GRID_SIDE; ++y) {
        for (x = 0; x + 1 < GRID_SIDE; ++x) {
            const uint32_t v = y * GRID_SIDE + x;
            const uint32_t quad[6] = { v, v + 1, v + GRID_SIDE, v + 1, v + GRID_SIDE + 1, v + GRID_SIDE };
            memcpy(&grid->indices[t * 3], quad, sizeof(quad));
            grid->materials[t] = grid->materials[t + 1] = y < 3 ? 0 : 1;
            t += 2;
        }
    }
    grid->position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
    grid->position.components = 3;
    grid->position.dataBegin = grid->positions;
    grid->position.dataEnd = grid->positions + GRID_SIDE * GRID_SIDE * 3;
    grid->mesh.indicesBegin = grid->indices;
    grid->mesh.indicesEnd = grid->indices + GRID_TRIANGLES * 3;
    grid->mesh.attributesBegin = &grid->position;
    grid->mesh.attributesEnd = &grid->position + 1;
    grid->mesh.materialIdsBegin = grid->materials;
    grid->mesh.materialIdsEnd = grid->materials + GRID_TRIANGLES;
}

/* Compresses a grid, carries its meshlets to a lifted copy, reads both records and
 * releases everything; every refusal with its text. */
static void SingleMeshChecks(const struct SingleMeshExports* exports)
{
    static struct Grid grid, lifted;
    CompressionSettings settings;
    CompressedMesh* const sentinel = (CompressedMesh*)&settings;
    CompressedMesh* first = NULL;
    CompressedMesh* second = NULL;
    CompressedMesh* withPartition = NULL;
    MeshletPartition* partition = NULL;
    MeshData noPosition;
    Error* error = NULL;
    ResultCode code;
    uint32_t m, secondMaterialMeshlets = 0;

    DefaultSettings(&settings);
    settings.optimizeMesh = false;
    settings.minMeshletSize = 8;
    settings.targetMeshletSize = 16;
    settings.maxMeshletSize = 32;
    MakeGrid(&grid, 0.5f);
    MakeGrid(&lifted, 0.75f);

    code = exports->compress(NULL, &settings, &first, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: meshData is null.");
    noPosition = grid.mesh;
    noPosition.attributesBegin = noPosition.attributesEnd = NULL;
    first = sentinel;
    code = exports->compress(&noPosition, &settings, &first, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Input geometry lacks position attribute.");
    Check(first == sentinel, "a refused compression wrote outCompressedMesh");

    code = exports->compress(&grid.mesh, &settings, &first, &error);
    Check(code == ORVALO_QRV_SUCCESS && error == NULL && first != sentinel, "the grid does not compress");
    if (code != ORVALO_QRV_SUCCESS)
        return;
    Check(
        first->triangleCount == GRID_TRIANGLES && first->meshletCount > 2 && first->componentCount == 3, "grid counts");
    Check(first->valueCount == first->vertexCount * 3, "value count");
    Check(first->componentNamesEnd - first->componentNamesBegin == 3
            && strcmp(first->componentNamesBegin[2], "position") == 0 && first->componentTypesBegin[2] == 0,
        "component names and types");
    Check(first->boundsMax[0] == 6.0f && first->meshletPartIdsEnd[-1] == 1, "bounds and parts");
    Check(first->componentStreams[2].meshletBitsEnd - first->componentStreams[2].meshletBitsBegin
            == (ptrdiff_t)first->meshletCount,
        "start bits per meshlet");

    code = exports->getPartition(first, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: outPartition is null.");
    code = exports->getPartition(first, &partition, &error);
    Check(code == ORVALO_QRV_SUCCESS && error == NULL && partition != NULL, "no partition");
    /* Meshlets carried over: same part ids and triangle offsets on the lifted grid. */
    code = exports->compressWithMeshlets(&lifted.mesh, &settings, partition, first, &second, &error);
    Check(code == ORVALO_QRV_SUCCESS && error == NULL && second != NULL, "the lifted grid does not compress");
    if (code == ORVALO_QRV_SUCCESS) {
        Check(second->meshletCount == first->meshletCount, "meshlet count of the reused partition");
        for (m = 0; m < first->meshletCount && m < second->meshletCount; ++m) {
            Check(second->meshletPartIdsBegin[m] == first->meshletPartIdsBegin[m]
                    && second->meshletFirstTriangleBegin[m] == first->meshletFirstTriangleBegin[m],
                "meshlets of the reused partition");
            secondMaterialMeshlets += first->meshletPartIdsBegin[m] == 0 ? 0 : 1;
        }
        Check(secondMaterialMeshlets > 0, "no meshlet of the second material");
    }
    code = exports->compressWithMeshlets(&lifted.mesh, &settings, partition, NULL, &withPartition, &error);
    Check(code == ORVALO_QRV_SUCCESS && withPartition != NULL, "the lifted grid with a partition alone");
    if (withPartition != NULL) {
        code = exports->compressWithMeshlets(&grid.mesh, &settings, NULL, withPartition, &second, &error);
        Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "reuseMeshletTopology has no meshlet topology to reuse.");
        code = exports->getPartition(withPartition, &partition, &error);
        Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "compressedMesh has no meshlet partition to reuse.");
    }
    exports->releasePartition(partition);
    exports->releasePartition(NULL);
    exports->releaseMesh(withPartition);
    exports->releaseMesh(second);
    exports->releaseMesh(first);
    exports->releaseMesh(NULL);
    exports->releaseSequence(NULL);
}

/* The file WriteSampleSequence writes: frames 1, 2 (one mesh) and 5 (no mesh) of a grid
 * with position, texcoord and the int32 custom "vertexId"; geometry "board" with the int32
 * geometry attribute "layer"; sockets "left" and "right"; metadata scene=board. */
/* Welds frames whose reader is gone: the grid's 20 vertices are copied per meshlet in a
 * decoded frame and come back once each, with every vertexId once; a welded frame
 * outlives its source and welds into an equal frame. */
static void WeldChecks(WeldFrameFunction weld, ReleaseFrameFunction releaseFrame, DecodedFrame* source)
{
    DecodedFrame* welded = NULL;
    DecodedFrame* again = NULL;
    DecodedFrame* const sentinel = (DecodedFrame*)&welded;
    Error* error = NULL;
    ResultCode code;
    uint32_t i;
    uint32_t triangles = (uint32_t)(source->indicesEnd - source->indicesBegin) / 3;
    int32_t idSum = 0;
    float bounds[6];

    memcpy(bounds, source->boundsMin, sizeof(float) * 3);
    memcpy(bounds + 3, source->boundsMax, sizeof(float) * 3);
    code = weld(NULL, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: frame is null.");
    code = weld(source, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: outFrame is null.");
    welded = sentinel;
    code = weld(source, &welded, &error);
    Check(code == ORVALO_QRV_SUCCESS && error == NULL && welded != sentinel && welded != NULL, "the weld failed");
    if (code != ORVALO_QRV_SUCCESS)
        return;
    releaseFrame(source);
    Check(welded->vertexCount == 20 && (uint32_t)(welded->indicesEnd - welded->indicesBegin) == triangles * 3,
        "welded vertex and index counts");
    for (i = 0; i < triangles * 3; ++i)
        Check(welded->indicesBegin[i] < welded->vertexCount, "a welded index past the vertices");
    Check(welded->indicesBegin[0] == 0, "the first welded index is not 0");
    Check(welded->attributesEnd - welded->attributesBegin == 3, "welded attributes");
    if (welded->attributesEnd - welded->attributesBegin == 3) {
        const AttributeDesc* ids = &welded->attributesBegin[2];
        Check(ids->dataBegin == NULL && ids->intDataEnd - ids->intDataBegin == 20 && strcmp(ids->name, "vertexId") == 0,
            "welded vertexId");
        for (i = 0; i < 20 && ids->intDataBegin != NULL; ++i)
            idSum += ids->intDataBegin[i];
        Check(idSum == 190, "welded vertexId values");
    }
    Check(memcmp(welded->boundsMin, bounds, sizeof(float) * 3) == 0
            && memcmp(welded->boundsMax, bounds + 3, sizeof(float) * 3) == 0,
        "the welded frame lost its source's bounds");
    Check(welded->partsEnd - welded->partsBegin >= 1 && welded->materialIdsEnd - welded->materialIdsBegin == 24
            && welded->socketTransformsEnd - welded->socketTransformsBegin == 2
            && welded->metadataEnd - welded->metadataBegin == 1 && strcmp(welded->metadataBegin[0].value, "2") == 0,
        "welded frame records");
    code = weld(welded, &again, NULL);
    Check(code == ORVALO_QRV_SUCCESS && again != NULL, "a welded frame does not weld");
    if (again != NULL) {
        Check(again->vertexCount == 20
                && memcmp(again->indicesBegin, welded->indicesBegin, sizeof(uint32_t) * triangles * 3) == 0,
            "welding a welded frame changed it");
        releaseFrame(again);
    }
    releaseFrame(welded);
}

static void ReaderChecks(
    CreateReaderFunction create, ReleaseFrameFunction releaseFrame, WeldFrameFunction weld, const char* path)
{
    SequenceReader* reader = NULL;
    SequenceReader* const sentinel = (SequenceReader*)&reader;
    const SequenceInfo* info;
    DecodedFrame* first = NULL;
    DecodedFrame* second = NULL;
    DecodedFrame* empty = NULL;
    DecodeOptions options;
    Error* error = NULL;
    ResultCode code;
    uint32_t i;
    uint32_t triangles;
    uint32_t maxVertexCount;
    int32_t idSum = 0;

    code = create(NULL, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: filePath is null.");
    code = create(path, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: outReader is null.");
    reader = sentinel;
    code = create("/nonexistent/sequence.qrvm", &reader, &error);
    Expect(code, error, ORVALO_QRV_IO_ERROR, "Failed to open OrvaloQRV file: /nonexistent/sequence.qrvm");
    Check(reader == sentinel, "a failed open wrote outReader");

    code = create(path, &reader, &error);
    Check(code == ORVALO_QRV_SUCCESS && error == NULL && reader != sentinel, "the sample sequence does not open");
    if (code != ORVALO_QRV_SUCCESS) {
        if (error != NULL) {
            fprintf(stderr, "CHost: %s\n", error->vtable->GetMessage(error));
            error->vtable->Release(error);
        }
        return;
    }

    info = reader->vtable->GetSequenceInfo(reader);
    Check(info == reader->vtable->GetSequenceInfo(reader), "GetSequenceInfo moved");
    Check(info->frameCount == 3 && info->firstFrameNumber == 1 && info->lastFrameNumber == 5, "frame range");
    Check(info->playbackInfo.framerateNumerator == 24 && info->playbackInfo.framerateDenominator == 1, "frame rate");
    Check(info->attributesEnd - info->attributesBegin == 3, "attribute count");
    if (info->attributesEnd - info->attributesBegin == 3) {
        Check(strcmp(info->attributesBegin[0].name, "position") == 0 && info->attributesBegin[0].components == 3,
            "position attribute");
        Check(info->attributesBegin[2].type == ORVALO_QRV_ATTRIBUTE_CUSTOM
                && strcmp(info->attributesBegin[2].name, "vertexId") == 0
                && info->attributesBegin[2].dataType == ORVALO_QRV_DATA_INT32,
            "custom attribute");
    }
    Check(info->socketNamesEnd - info->socketNamesBegin == 2 && strcmp(info->socketNamesBegin[1], "right") == 0,
        "socket names");
    Check(info->geometryAttributesEnd - info->geometryAttributesBegin == 1
            && strcmp(info->geometryAttributesBegin[0].name, "layer") == 0,
        "geometry attributes");
    Check(info->metadataEnd - info->metadataBegin == 1 && strcmp(info->metadataBegin[0].value, "board") == 0,
        "sequence metadata");

    code = reader->vtable->DecodeFrame(reader, 3, NULL, &first, &error);
    Expect(code, error, ORVALO_QRV_NOT_FOUND, "The sequence has no frame 3, the nearest frames are 2 and 5.");
    code = reader->vtable->DecodeFrame(reader, -1, NULL, &first, &error);
    Expect(code, error, ORVALO_QRV_NOT_FOUND, "The sequence has no frame -1, its frame range is 1-5.");
    code = reader->vtable->DecodeFrame(reader, 1, NULL, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments: outFrame is null.");
    Check(first == NULL, "a failed decode wrote outFrame");

    /* Any non-zero byte in the bool counts as true. */
    memset(&options, 2, sizeof(options));
    code = reader->vtable->DecodeFrame(reader, 1, &options, &first, &error);
    Check(code == ORVALO_QRV_SUCCESS && error == NULL && first != NULL, "frame 1 does not decode");
    code = reader->vtable->DecodeFrame(reader, 2, NULL, &second, NULL);
    Check(code == ORVALO_QRV_SUCCESS && second != NULL, "frame 2 does not decode");
    code = reader->vtable->DecodeFrame(reader, 5, NULL, &empty, NULL);
    Check(code == ORVALO_QRV_SUCCESS && empty != NULL, "frame 5 does not decode");
    /* Frames stay readable after their reader is gone; its description does not. */
    maxVertexCount = info->maxVertexCount;
    reader->vtable->Release(reader);
    if (first == NULL || second == NULL || empty == NULL) {
        releaseFrame(first);
        releaseFrame(second);
        releaseFrame(empty);
        return;
    }

    triangles = (uint32_t)(first->indicesEnd - first->indicesBegin) / 3;
    Check(triangles == 24 && first->materialIdsEnd - first->materialIdsBegin == 24, "triangle count");
    Check(first->vertexCount >= 20 && first->vertexCount <= maxVertexCount, "vertex count");
    for (i = 0; i < triangles * 3; ++i)
        Check(first->indicesBegin[i] < first->vertexCount, "an index past the vertices");
    /* position, texcoord, vertexId, and the expanded layer: int32 only through the int32 span. */
    Check(first->attributesEnd - first->attributesBegin == 4, "attributes of the expanded frame");
    if (first->attributesEnd - first->attributesBegin == 4) {
        const AttributeDesc* ids = &first->attributesBegin[2];
        const AttributeDesc* layer = &first->attributesBegin[3];
        Check(ids->dataBegin == NULL && ids->intDataEnd - ids->intDataBegin == first->vertexCount, "vertexId spans");
        for (i = 0; i < first->vertexCount; ++i)
            idSum += ids->intDataBegin[i];
        Check(idSum >= 190, "vertexId values"); /* every id 0..19 at least once */
        Check(strcmp(layer->name, "layer") == 0 && layer->type == ORVALO_QRV_ATTRIBUTE_CUSTOM
                && layer->intDataBegin != NULL && layer->intDataBegin[0] == 10,
            "expanded layer");
    }
    Check(first->geometriesEnd - first->geometriesBegin == 1 && first->geometriesBegin[0].transform[12] == 1.0f
            && first->geometriesBegin[0].intAttributeValues != NULL
            && first->geometriesBegin[0].intAttributeValues[0] == 10
            && first->geometriesBegin[0].attributeValues == NULL,
        "geometry record");
    Check(first->socketTransformsEnd - first->socketTransformsBegin == 2 && first->socketTransformsBegin[1][12] == 1.0f,
        "socket transforms");
    Check(first->metadataEnd - first->metadataBegin == 1 && strcmp(first->metadataBegin[0].value, "1") == 0,
        "frame metadata");
    /* One mesh for both frames: one index list. */
    Check(second->indicesBegin == first->indicesBegin, "frames of one mesh do not share their indices");
    Check(empty->vertexCount == 0 && empty->indicesBegin == empty->indicesEnd
            && empty->boundsMin[0] > empty->boundsMax[0]
            && empty->socketTransformsEnd - empty->socketTransformsBegin == 2,
        "frame without a mesh");
    releaseFrame(first);
    releaseFrame(empty);
    releaseFrame(NULL);
    WeldChecks(weld, releaseFrame, second); /* releases second */
}

/* A compressor's options: the given workers, 24 frames per second, no logging. */
static void SequenceOptions(SequenceCompressorOptions* options, uint32_t threadCount)
{
    memset(options, 0, sizeof(*options));
    options->threadCount = threadCount;
    options->playbackInfo.framerateNumerator = 24;
    options->playbackInfo.framerateDenominator = 1;
    options->playbackInfo.sequenceIndexIncrement = 1;
}

static int FileExists(const char* path) { return access(path, F_OK) == 0; }

static const uint32_t quadIndices[6] = { 0, 1, 2, 2, 1, 3 };
static const uint32_t quadMaterials[2] = { 0, 0 };

/* Frame n of the moving quad: its positions (moved 0.25 along x per frame) and POSITION
 * record in the caller's storage, its frame number, and with a mesh the frame's spans. */
static void FillQuadFrame(int32_t n, int withMesh, float positions[12], AttributeDesc* position, FrameData* frame)
{
    static const float corners[12] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0 };
    int v;
    for (v = 0; v < 12; ++v)
        positions[v] = corners[v] + (v % 3 == 0 ? 0.25f * (float)n : 0.0f);
    memset(position, 0, sizeof(*position));
    position->type = ORVALO_QRV_ATTRIBUTE_POSITION;
    position->components = 3;
    position->dataBegin = positions;
    position->dataEnd = positions + 12;
    frame->frameNumber = 10 * n;
    if (withMesh) {
        frame->indicesBegin = quadIndices;
        frame->indicesEnd = quadIndices + 6;
        frame->attributesBegin = position;
        frame->attributesEnd = position + 1;
        frame->materialIdsBegin = quadMaterials;
        frame->materialIdsEnd = quadMaterials + 2;
    }
}

/* A quad of two triangles, moved along x from frame to frame; every third frame has no
 * geometry. Streamed to a file, and kept in memory and written twice. */
static void SequenceChecks(CreateFunction create)
{
    char folder[] = "/tmp/qrv-chost-XXXXXX";
    char streamed[64], payload[80], first[64], second[64];
    CompressionSettings settings;
    SequenceCompressorOptions options;
    int streaming;

    if (mkdtemp(folder) == NULL) {
        Check(0, "mkdtemp");
        return;
    }
    snprintf(streamed, sizeof(streamed), "%s/streamed.qrvm", folder);
    snprintf(payload, sizeof(payload), "%s.payload.tmp", streamed);
    snprintf(first, sizeof(first), "%s/first.qrvm", folder);
    snprintf(second, sizeof(second), "%s/second.qrvm", folder);
    DefaultSettings(&settings);
    SequenceOptions(&options, 2);

    for (streaming = 1; streaming >= 0; --streaming) {
        SequenceCompressor* compressor = NULL;
        Error* error = NULL;
        ResultCode code;
        int n;
        Check(create(&settings, &options, &compressor, &error) == ORVALO_QRV_SUCCESS, "creation failed");
        if (compressor == NULL)
            break;
        if (streaming) {
            Check(compressor->vtable->SetOutputFile(compressor, streamed, &error) == ORVALO_QRV_SUCCESS,
                "SetOutputFile failed");
            Check(FileExists(payload), "no payload temp file while streaming");
        }
        for (n = 0; n < 9; ++n) {
            float positions[12];
            AttributeDesc position;
            FrameData frame;
            memset(&frame, 0, sizeof(frame));
            frame.repeatsMeshOfFrame = -1;
            FillQuadFrame(n, n % 3 != 1, positions, &position, &frame);
            code = compressor->vtable->AddFrame(compressor, &frame, &error);
            Check(code == ORVALO_QRV_SUCCESS && error == NULL, "AddFrame failed");
        }
        code = compressor->vtable->Finish(compressor, &error);
        Check(code == ORVALO_QRV_SUCCESS && error == NULL, "Finish failed");
        if (streaming) {
            Check(FileExists(streamed) && !FileExists(payload), "Finish left no file or its payload temp file");
        } else {
            Check(compressor->vtable->WriteFile(compressor, first, &error) == ORVALO_QRV_SUCCESS, "WriteFile failed");
            Check(compressor->vtable->WriteFile(compressor, second, &error) == ORVALO_QRV_SUCCESS,
                "WriteFile again failed");
            Check(FileExists(first) && FileExists(second), "WriteFile wrote no file");
        }
        compressor->vtable->Release(compressor);
    }
    unlink(streamed);
    unlink(first);
    unlink(second);
    rmdir(folder);
}

/* The same quads delivered by a FrameSource: each load fills the frame from the source's
 * own arrays, each release wipes them, so a frame read after its release would be garbage.
 * Loads and releases of different frames may run on different worker threads at once; each
 * touches only its own frame's entries. */
#define QUAD_FRAMES 12

struct QuadSource {
    float positions[QUAD_FRAMES][12];
    AttributeDesc position[QUAD_FRAMES];
    int loads[QUAD_FRAMES];
    int releases[QUAD_FRAMES];
    uint32_t failAt;
};

static bool LoadQuad(uint32_t index, FrameData* frame, void* userData)
{
    struct QuadSource* source = (struct QuadSource*)userData;
    if (index >= QUAD_FRAMES)
        return false;
    ++source->loads[index];
    if (index == source->failAt)
        return false;
    FillQuadFrame((int32_t)index, index % 4 != 1, source->positions[index], &source->position[index], frame);
    return true;
}

static void ReleaseQuad(uint32_t index, void* userData)
{
    struct QuadSource* source = (struct QuadSource*)userData;
    if (index >= QUAD_FRAMES)
        return;
    ++source->releases[index];
    memset(source->positions[index], 0xFF, sizeof(source->positions[index]));
    memset(&source->position[index], 0xFF, sizeof(AttributeDesc));
}

/* Compresses the quads through a source into a file and reads its description back; then a
 * source whose frame 7 fails to load: its message, and no release for frame 7. */
static void SourceChecks(CreateFunction create, CreateReaderFunction createReader)
{
    char folder[] = "/tmp/qrv-chost-source-XXXXXX";
    char path[80];
    CompressionSettings settings;
    SequenceCompressorOptions options;
    int failing;

    if (mkdtemp(folder) == NULL) {
        Check(0, "mkdtemp");
        return;
    }
    snprintf(path, sizeof(path), "%s/source.qrvm", folder);
    DefaultSettings(&settings);
    SequenceOptions(&options, 4);

    for (failing = 0; failing <= 1; ++failing) {
        struct QuadSource* quads = (struct QuadSource*)calloc(1, sizeof(struct QuadSource));
        SequenceCompressor* compressor = NULL;
        FrameSource source;
        Error* error = NULL;
        ResultCode code;
        int i;
        if (quads == NULL) {
            Check(0, "calloc");
            break;
        }
        quads->failAt = failing ? 7 : QUAD_FRAMES;
        memset(&source, 0, sizeof(source));
        source.frameCount = QUAD_FRAMES;
        source.load = LoadQuad;
        source.release = ReleaseQuad;
        source.userData = quads;
        Check(create(&settings, &options, &compressor, &error) == ORVALO_QRV_SUCCESS, "creation failed");
        if (compressor == NULL) {
            free(quads);
            break;
        }
        if (!failing)
            Check(compressor->vtable->SetOutputFile(compressor, path, &error) == ORVALO_QRV_SUCCESS,
                "SetOutputFile failed");
        code = compressor->vtable->AddFrameSource(compressor, &source, &error);
        if (failing) {
            Expect(code, error, ORVALO_QRV_GENERAL_FAILURE, "Source frame 7: the frame source failed to load it.");
            Check(quads->loads[7] == 1 && quads->releases[7] == 0, "the failed frame was released");
        } else {
            Check(code == ORVALO_QRV_SUCCESS && error == NULL, "AddFrameSource failed");
            code = compressor->vtable->Finish(compressor, &error);
            Check(code == ORVALO_QRV_SUCCESS && error == NULL, "Finish after AddFrameSource failed");
        }
        for (i = 0; i < QUAD_FRAMES; ++i) {
            Check(quads->loads[i] <= 1, "a frame was loaded twice");
            if (i != 7 || !failing)
                Check(quads->releases[i] == quads->loads[i], "a loaded frame was not released once");
        }
        compressor->vtable->Release(compressor);
        free(quads);
    }

    {
        SequenceReader* reader = NULL;
        Error* error = NULL;
        Check(createReader(path, &reader, &error) == ORVALO_QRV_SUCCESS && reader != NULL,
            "the sequence written through a source does not open");
        if (reader != NULL) {
            const SequenceInfo* info = reader->vtable->GetSequenceInfo(reader);
            Check(info->frameCount == QUAD_FRAMES && info->firstFrameNumber == 0
                    && info->lastFrameNumber == 10 * (QUAD_FRAMES - 1),
                "frames of the sequence written through a source");
            reader->vtable->Release(reader);
        } else if (error != NULL) {
            error->vtable->Release(error);
        }
    }
    unlink(path);
    rmdir(folder);
}

int main(int argc, char** argv)
{
    GetVersionFunction getVersion;
    CreateFunction create;
    PlaybackInfoFunction playbackInfo;
    CreateReaderFunction createReader;
    ReleaseFrameFunction releaseFrame;
    WeldFrameFunction weld;
    struct SingleMeshExports single;
    Version version;
    void* library = dlopen(ORVALO_QRV_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "CHost: %s\n", dlerror());
        return 1;
    }
    if (!Find(library, "Orvalo_QRV_GetVersion", &getVersion, sizeof(getVersion))
        || !Find(library, "Orvalo_QRV_Compression_CreateSequenceCompressor", &create, sizeof(create))
        || !Find(library, "Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame", &playbackInfo, sizeof(playbackInfo))
        || !Find(library, "Orvalo_QRV_Decompression_CreateSequenceReader", &createReader, sizeof(createReader))
        || !Find(library, "Orvalo_QRV_Decompression_ReleaseDecodedFrame", &releaseFrame, sizeof(releaseFrame))
        || !Find(library, "Orvalo_QRV_Decompression_WeldDecodedFrame", &weld, sizeof(weld))
        || !Find(library, "Orvalo_QRV_Compression_CompressMesh", &single.compress, sizeof(single.compress))
        || !Find(library, "Orvalo_QRV_Compression_CompressMeshWithMeshlets", &single.compressWithMeshlets,
            sizeof(single.compressWithMeshlets))
        || !Find(
            library, "Orvalo_QRV_Compression_GetMeshletPartition", &single.getPartition, sizeof(single.getPartition))
        || !Find(library, "Orvalo_QRV_Compression_ReleaseMeshletPartition", &single.releasePartition,
            sizeof(single.releasePartition))
        || !Find(
            library, "Orvalo_QRV_Compression_ReleaseCompressedMesh", &single.releaseMesh, sizeof(single.releaseMesh))
        || !Find(library, "Orvalo_QRV_Compression_ReleaseCompressedSequence", &single.releaseSequence,
            sizeof(single.releaseSequence))) {
        fprintf(stderr, "CHost: an export is missing\n");
        return 1;
    }
    version = getVersion();
    Check(version.major == 1 && version.minor == 0 && version.patch == 0 && version.build == 0, "version");
    PlaybackInfoChecks(playbackInfo);
    CompressorChecks(create);
    SequenceChecks(create);
    SingleMeshChecks(&single);
    SourceChecks(create, createReader);
    if (argc == 2)
        ReaderChecks(createReader, releaseFrame, weld, argv[1]);
    else
        Check(0, "no sequence file given");
    Check(dlclose(library) == 0, "dlclose");
    if (failures == 0)
        printf("CHost: every check passed\n");
    return failures == 0 ? 0 : 1;
}
