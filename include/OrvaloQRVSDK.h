/* OrvaloQRVSDK: compression and playback of animated triangle meshes.
 *
 * Public interface of libOrvaloQRVSDK. The records are plain C layouts whose
 * sizes are part of the ABI; in C++ they live in namespace Orvalo::QRV.
 * No exception crosses any function declared here. */
#ifndef ORVALO_QRV_SDK_H
#define ORVALO_QRV_SDK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define ORVALO_QRV_VERSION_MAJOR 1
#define ORVALO_QRV_VERSION_MINOR 0
#define ORVALO_QRV_VERSION_PATCH 0
#define ORVALO_QRV_VERSION_BUILD 0

#if defined(ORVALO_QRV_BUILDING_SDK)
#define ORVALO_QRV_API __attribute__((visibility("default")))
#else
#define ORVALO_QRV_API
#endif

#ifdef __cplusplus
/* A member's default value in C++ (a braced list for an array or a record); nothing in C,
 * where callers set every field. */
#define ORVALO_QRV_DEFAULT(...) = __VA_ARGS__
#define ORVALO_QRV_STATIC_ASSERT(expr, text) static_assert(expr, text)
#define ORVALO_QRV_NOEXCEPT noexcept
namespace Orvalo {
namespace QRV {
#else
#define ORVALO_QRV_DEFAULT(...)
#define ORVALO_QRV_NOEXCEPT
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ORVALO_QRV_STATIC_ASSERT(expr, text) _Static_assert(expr, text)
#else
/* C99 has no _Static_assert: an array of negative size stops the build instead. */
#define ORVALO_QRV_CONCAT_(a, b) a##b
#define ORVALO_QRV_CONCAT(a, b) ORVALO_QRV_CONCAT_(a, b)
#define ORVALO_QRV_STATIC_ASSERT(expr, text)                                                                           \
    typedef char ORVALO_QRV_CONCAT(OrvaloQrvLayoutCheck, __LINE__)[(expr) ? 1 : -1]
#endif
#endif

/* Result of every operation that can fail: 0 is success, bit 31 set is a
 * failure. The values are stored by callers and never renumbered. */
#ifdef __cplusplus
    enum class ResultCode : uint32_t {
        Success = 0x00000000u,
        TimedOut = 0x00000001u,
        GeneralFailure = 0x80000000u,
        InvalidArguments = 0x80000100u,
        ApiMisuse = 0x80000101u,
        Unsupported = 0x80000102u,
        NotInitialized = 0x80000103u,
        AlreadyInitialized = 0x80000104u,
        NotFound = 0x80000105u,
        AlreadyPresent = 0x80000106u,
        OutOfMemory = 0x80000107u,
        OutOfBounds = 0x80000108u,
        IOError = 0x80000109u,
        Unimplemented = 0x80001000u,
        Unexpected = 0x80001001u,
        InvalidFile = 0x81010000u,
        IncompatibleVersion = 0x81010001u,
        FileCorrupted = 0x81010002u,
        CorruptedByTextMode = 0x81010003u,
        Cancelled = 0x81010004u,
    };
#else
typedef uint32_t ResultCode;
#define ORVALO_QRV_SUCCESS 0x00000000u
#define ORVALO_QRV_TIMED_OUT 0x00000001u
#define ORVALO_QRV_GENERAL_FAILURE 0x80000000u
#define ORVALO_QRV_INVALID_ARGUMENTS 0x80000100u
#define ORVALO_QRV_API_MISUSE 0x80000101u
#define ORVALO_QRV_UNSUPPORTED 0x80000102u
#define ORVALO_QRV_NOT_INITIALIZED 0x80000103u
#define ORVALO_QRV_ALREADY_INITIALIZED 0x80000104u
#define ORVALO_QRV_NOT_FOUND 0x80000105u
#define ORVALO_QRV_ALREADY_PRESENT 0x80000106u
#define ORVALO_QRV_OUT_OF_MEMORY 0x80000107u
#define ORVALO_QRV_OUT_OF_BOUNDS 0x80000108u
#define ORVALO_QRV_IO_ERROR 0x80000109u
#define ORVALO_QRV_UNIMPLEMENTED 0x80001000u
#define ORVALO_QRV_UNEXPECTED 0x80001001u
#define ORVALO_QRV_INVALID_FILE 0x81010000u
#define ORVALO_QRV_INCOMPATIBLE_VERSION 0x81010001u
#define ORVALO_QRV_FILE_CORRUPTED 0x81010002u
#define ORVALO_QRV_CORRUPTED_BY_TEXT_MODE 0x81010003u
#define ORVALO_QRV_CANCELLED 0x81010004u
#endif

    /* What a vertex attribute holds. 7 and 10..63 are custom attributes; public
     * records always pass a custom attribute as CUSTOM with a name. */
    typedef uint32_t AttributeType;
#define ORVALO_QRV_ATTRIBUTE_POSITION 0u
#define ORVALO_QRV_ATTRIBUTE_NORMAL 1u
#define ORVALO_QRV_ATTRIBUTE_TANGENT 2u
#define ORVALO_QRV_ATTRIBUTE_TEXCOORD 3u
#define ORVALO_QRV_ATTRIBUTE_TEXCOORD_W 4u
#define ORVALO_QRV_ATTRIBUTE_COLOR 5u
#define ORVALO_QRV_ATTRIBUTE_VELOCITY 6u
#define ORVALO_QRV_ATTRIBUTE_CUSTOM 7u
#define ORVALO_QRV_ATTRIBUTE_TEXCOORD1 8u
#define ORVALO_QRV_ATTRIBUTE_TEXCOORD2 9u

    /* 0 float32, 1 int32 (custom attributes only). */
    typedef uint32_t AttributeDataType;
#define ORVALO_QRV_DATA_FLOAT32 0u
#define ORVALO_QRV_DATA_INT32 1u

    /* One vertex attribute, vertex after vertex with the components of a vertex
     * together. A float32 attribute uses only dataBegin/dataEnd, an int32
     * attribute only intDataBegin/intDataEnd; a span is absent when a pointer is
     * null or the end does not lie above the begin. */
    typedef struct AttributeDesc {
        uint32_t type;
        const float* dataBegin;
        const float* dataEnd;
        uint32_t components;
        const char* name;
        uint32_t dataType;
        const int32_t* intDataBegin;
        const int32_t* intDataEnd;
    } AttributeDesc;

    /* KeepVelocities 0, DropVelocities 1, GenerateVelocities 2 (Alembic only). */
    typedef uint32_t VelocityMode;
#define ORVALO_QRV_KEEP_VELOCITIES 0u
#define ORVALO_QRV_DROP_VELOCITIES 1u
#define ORVALO_QRV_GENERATE_VELOCITIES 2u

    /* Compression settings. In C++ a default-constructed record holds the
     * defaults; C callers set every field. */
    typedef struct CompressionSettings {
        float positionQuality ORVALO_QRV_DEFAULT(0.4f);
        float normalQuality ORVALO_QRV_DEFAULT(0.6f);
        float uvQuality ORVALO_QRV_DEFAULT(0.5f);
        float colorQuality ORVALO_QRV_DEFAULT(0.4f);
        float velocityQuality ORVALO_QRV_DEFAULT(0.4f);
        float customQuality ORVALO_QRV_DEFAULT(0.5f);
        VelocityMode velocityMode ORVALO_QRV_DEFAULT(0u);
        uint32_t maxMeshletSize ORVALO_QRV_DEFAULT(64u);
        uint32_t minMeshletSize ORVALO_QRV_DEFAULT(32u);
        uint32_t targetMeshletSize ORVALO_QRV_DEFAULT(64u);
        uint32_t reservedSetting40 ORVALO_QRV_DEFAULT(4u);
        float meshletPartitionFactor ORVALO_QRV_DEFAULT(4.0f);
        bool optimizeMesh ORVALO_QRV_DEFAULT(true);
        bool predictFromPreviousVertex ORVALO_QRV_DEFAULT(true);
        bool recomputeNormals ORVALO_QRV_DEFAULT(false);
        bool forceOneSmoothingGroupPerObject ORVALO_QRV_DEFAULT(false);
        float normalSmoothingThreshold ORVALO_QRV_DEFAULT(0.9f);
        bool flipU ORVALO_QRV_DEFAULT(false);
        bool flipV ORVALO_QRV_DEFAULT(false);
        bool removeDuplicateTriangles ORVALO_QRV_DEFAULT(true);
        float sequenceTransform[16] ORVALO_QRV_DEFAULT({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 });
        bool bakeTangents ORVALO_QRV_DEFAULT(false);
        bool trimEmptyFrames ORVALO_QRV_DEFAULT(false);
        bool partialMeshletDedup ORVALO_QRV_DEFAULT(false);
        bool bakeGeometryTransforms ORVALO_QRV_DEFAULT(false);
    } CompressionSettings;

    /* One per-geometry attribute: its values hold for every vertex of a geometry. */
    typedef struct GeometryAttribute {
        uint32_t type;
        uint32_t components;
        const char* name;
        uint32_t dataType;
    } GeometryAttribute;

    /* Library version, returned by Orvalo_QRV_GetVersion. */
    typedef struct Version {
        uint32_t major;
        uint32_t minor;
        uint32_t patch;
        uint32_t build;
    } Version;

    /* Playback rate of a sequence: a rational frame rate in frames per second and the
     * step between the sequence indices of consecutive frames. A sequence needs all
     * three non-zero. */
    typedef struct PlaybackInfo {
        uint32_t framerateNumerator;
        uint32_t framerateDenominator;
        uint32_t sequenceIndexIncrement;
    } PlaybackInfo;

    /* Severity of a compressor log message: Info 0, Warning 1. */
#ifdef __cplusplus
    enum class LogSeverity : uint32_t {
        Info = 0,
        Warning = 1,
    };
#else
typedef uint32_t LogSeverity;
#define ORVALO_QRV_LOG_INFO 0u
#define ORVALO_QRV_LOG_WARNING 1u
#endif

    /* Receives the compressor's log messages, from the caller's thread and from the
     * compressor's worker threads, one call at a time. The message is valid only
     * during the call. */
    typedef void (*LogCallback)(LogSeverity severity, const char* message, void* userData);

    /* Options of a sequence compressor, read once when it is created. In C++ a
     * default-constructed record holds the defaults; C callers set every field. */
    typedef struct SequenceCompressorOptions {
        /* Worker threads; 0 lets the compressor choose from memory and cores. */
        uint32_t threadCount ORVALO_QRV_DEFAULT(0u);
        /* Expected number of frames, only for sizing the workers; 0 counts as 100. */
        uint32_t expectedFrameCount ORVALO_QRV_DEFAULT(0u);
        /* All three fields must be non-zero. */
        PlaybackInfo playbackInfo ORVALO_QRV_DEFAULT({ 30, 1, 1 });
        /* Null: no logging. */
        LogCallback logCallback ORVALO_QRV_DEFAULT(nullptr);
        /* Passed back to logCallback unchanged. */
        void* logUserData ORVALO_QRV_DEFAULT(nullptr);
    } SequenceCompressorOptions;

    /* Arrays in the input records below are pairs of pointers: the first element and
     * one past the last. The element count is their difference when both are non-null
     * and the end lies above the begin, 0 otherwise; an array is absent when its begin
     * pointer is null. Every record is read only during the call that receives it. */

    /* One mesh. The first attribute is the POSITION. */
    typedef struct MeshData {
        /* Three vertex indices per triangle. */
        const uint32_t* indicesBegin ORVALO_QRV_DEFAULT(nullptr);
        const uint32_t* indicesEnd ORVALO_QRV_DEFAULT(nullptr);
        const AttributeDesc* attributesBegin ORVALO_QRV_DEFAULT(nullptr);
        const AttributeDesc* attributesEnd ORVALO_QRV_DEFAULT(nullptr);
        /* One material id per triangle. */
        const uint32_t* materialIdsBegin ORVALO_QRV_DEFAULT(nullptr);
        const uint32_t* materialIdsEnd ORVALO_QRV_DEFAULT(nullptr);
    } MeshData;

    /* Which of the frame's attributes (bit i: the i-th AttributeDesc of the frame)
     * changed in one piece of a frame that continues a run. */
    typedef struct PieceChange {
        uint32_t piece ORVALO_QRV_DEFAULT(0u);
        uint64_t changedAttributeMask ORVALO_QRV_DEFAULT(0u);
    } PieceChange;

    /* A named piece of a frame's mesh with its transform (16 floats, column-major,
     * elements 3, 7 and 11 zero, element 15 one) and its per-geometry attribute values:
     * attributeValues holds the components of its float32 attributes in list order,
     * intAttributeValues those of its int32 attributes. vertexAttributeMask tells which
     * of the frame's vertex attributes its vertices carry (all ones: every one; the
     * POSITION always). */
    typedef struct GeometryData {
        const char* name ORVALO_QRV_DEFAULT(nullptr);
        float transform[16] ORVALO_QRV_DEFAULT({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 });
        const GeometryAttribute* attributesBegin ORVALO_QRV_DEFAULT(nullptr);
        const GeometryAttribute* attributesEnd ORVALO_QRV_DEFAULT(nullptr);
        const float* attributeValues ORVALO_QRV_DEFAULT(nullptr);
        uint64_t vertexAttributeMask ORVALO_QRV_DEFAULT(0u);
        const int32_t* intAttributeValues ORVALO_QRV_DEFAULT(nullptr);
    } GeometryData;

    /* A named transform of a frame (same convention as a geometry transform). */
    typedef struct SocketData {
        const char* name ORVALO_QRV_DEFAULT(nullptr);
        float transform[16] ORVALO_QRV_DEFAULT({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 });
    } SocketData;

    /* One frame of a sequence. Its first six fields are those of MeshData, so a
     * FrameData can be read as a MeshData. A frame without indices has no geometry.
     * repeatsMeshOfFrame is -1, or the position (in the order of adding) of an earlier
     * frame whose mesh this frame repeats. In C++ a default-constructed record is the
     * empty frame: all null except repeatsMeshOfFrame -1. */
    typedef struct FrameData {
        const uint32_t* indicesBegin ORVALO_QRV_DEFAULT(nullptr);
        const uint32_t* indicesEnd ORVALO_QRV_DEFAULT(nullptr);
        const AttributeDesc* attributesBegin ORVALO_QRV_DEFAULT(nullptr);
        const AttributeDesc* attributesEnd ORVALO_QRV_DEFAULT(nullptr);
        const uint32_t* materialIdsBegin ORVALO_QRV_DEFAULT(nullptr);
        const uint32_t* materialIdsEnd ORVALO_QRV_DEFAULT(nullptr);
        /* Strictly greater than the previous frame's; gaps are allowed. */
        int32_t frameNumber ORVALO_QRV_DEFAULT(0);
        /* Optional, one per vertex: vertices are merged only when these are equal. */
        const uint32_t* sourceVertexIdsBegin ORVALO_QRV_DEFAULT(nullptr);
        const uint32_t* sourceVertexIdsEnd ORVALO_QRV_DEFAULT(nullptr);
        /* Optional: the name of each material id of this frame. */
        const char* const* materialNamesBegin ORVALO_QRV_DEFAULT(nullptr);
        const char* const* materialNamesEnd ORVALO_QRV_DEFAULT(nullptr);
        /* Optional, one per triangle. */
        const uint32_t* pieceIdsBegin ORVALO_QRV_DEFAULT(nullptr);
        const uint32_t* pieceIdsEnd ORVALO_QRV_DEFAULT(nullptr);
        /* Optional; needs piece ids. */
        const PieceChange* pieceChangesBegin ORVALO_QRV_DEFAULT(nullptr);
        const PieceChange* pieceChangesEnd ORVALO_QRV_DEFAULT(nullptr);
        const GeometryData* geometriesBegin ORVALO_QRV_DEFAULT(nullptr);
        const GeometryData* geometriesEnd ORVALO_QRV_DEFAULT(nullptr);
        /* One geometry index per triangle; required with geometries. */
        const uint32_t* geometryIdsBegin ORVALO_QRV_DEFAULT(nullptr);
        const uint32_t* geometryIdsEnd ORVALO_QRV_DEFAULT(nullptr);
        const SocketData* socketsBegin ORVALO_QRV_DEFAULT(nullptr);
        const SocketData* socketsEnd ORVALO_QRV_DEFAULT(nullptr);
        int32_t repeatsMeshOfFrame ORVALO_QRV_DEFAULT(-1);
    } FrameData;

    /* One metadata pair; neither string may be null, keys not empty. */
    typedef struct MetadataEntry {
        const char* key ORVALO_QRV_DEFAULT(nullptr);
        const char* value ORVALO_QRV_DEFAULT(nullptr);
    } MetadataEntry;

    /* Frames delivered on demand. load fills the given FrameData for an index (false
     * reports a failure); what it hands out stays valid until release is called for
     * the same index. Both may be called from several threads at once for different
     * indices. */
    typedef struct FrameSource {
        uint32_t frameCount ORVALO_QRV_DEFAULT(0u);
        bool (*load)(uint32_t index, FrameData* frame, void* userData) ORVALO_QRV_DEFAULT(nullptr);
        void (*release)(uint32_t index, void* userData) ORVALO_QRV_DEFAULT(nullptr);
        void* userData ORVALO_QRV_DEFAULT(nullptr);
    } FrameSource;

    /* The in-memory result of a finished sequence compressor (defined below). */
    struct CompressedSequence;

    /* Quantisation of one component of a compressed mesh: its values lie on a grid of
     * 2^bits points from min to max. For an int32 component min and max hold the 32 bits
     * of its int32 minimum and maximum. */
    typedef struct ComponentStats {
        float min ORVALO_QRV_DEFAULT(0.0f);
        float max ORVALO_QRV_DEFAULT(0.0f);
        /* A whole number. */
        float bits ORVALO_QRV_DEFAULT(0.0f);
    } ComponentStats;

    ORVALO_QRV_STATIC_ASSERT(sizeof(AttributeDesc) == 64, "AttributeDesc is 64 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(AttributeDesc, components) == 24, "AttributeDesc layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(AttributeDesc, dataType) == 40, "AttributeDesc layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(AttributeDesc, intDataEnd) == 56, "AttributeDesc layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(CompressionSettings) == 128, "CompressionSettings is 128 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressionSettings, reservedSetting40) == 40, "CompressionSettings layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressionSettings, meshletPartitionFactor) == 44, "CompressionSettings layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressionSettings, optimizeMesh) == 48, "CompressionSettings layout");
    ORVALO_QRV_STATIC_ASSERT(
        offsetof(CompressionSettings, normalSmoothingThreshold) == 52, "CompressionSettings layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressionSettings, flipU) == 56, "CompressionSettings layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressionSettings, sequenceTransform) == 60, "CompressionSettings layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressionSettings, bakeTangents) == 124, "CompressionSettings layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressionSettings, partialMeshletDedup) == 126, "CompressionSettings layout");
    ORVALO_QRV_STATIC_ASSERT(
        offsetof(CompressionSettings, bakeGeometryTransforms) == 127, "CompressionSettings layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(GeometryAttribute) == 24, "GeometryAttribute is 24 bytes");
    ORVALO_QRV_STATIC_ASSERT(sizeof(Version) == 16, "Version is 16 bytes");
    ORVALO_QRV_STATIC_ASSERT(sizeof(PlaybackInfo) == 12, "PlaybackInfo is 12 bytes");
    ORVALO_QRV_STATIC_ASSERT(sizeof(SequenceCompressorOptions) == 40, "SequenceCompressorOptions is 40 bytes");
    ORVALO_QRV_STATIC_ASSERT(
        offsetof(SequenceCompressorOptions, playbackInfo) == 8, "SequenceCompressorOptions layout");
    ORVALO_QRV_STATIC_ASSERT(
        offsetof(SequenceCompressorOptions, logCallback) == 24, "SequenceCompressorOptions layout");
    ORVALO_QRV_STATIC_ASSERT(
        offsetof(SequenceCompressorOptions, logUserData) == 32, "SequenceCompressorOptions layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(MeshData) == 48, "MeshData is 48 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(MeshData, materialIdsEnd) == 40, "MeshData layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(FrameData) == 176, "FrameData is 176 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameData, materialIdsEnd) == 40, "FrameData starts as MeshData");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameData, frameNumber) == 48, "FrameData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameData, sourceVertexIdsBegin) == 56, "FrameData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameData, materialNamesBegin) == 72, "FrameData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameData, pieceChangesBegin) == 104, "FrameData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameData, geometriesBegin) == 120, "FrameData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameData, socketsEnd) == 160, "FrameData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameData, repeatsMeshOfFrame) == 168, "FrameData layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(GeometryData) == 112, "GeometryData is 112 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(GeometryData, transform) == 8, "GeometryData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(GeometryData, attributesBegin) == 72, "GeometryData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(GeometryData, attributeValues) == 88, "GeometryData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(GeometryData, vertexAttributeMask) == 96, "GeometryData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(GeometryData, intAttributeValues) == 104, "GeometryData layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(GeometryAttribute, name) == 8, "GeometryAttribute layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(GeometryAttribute, dataType) == 16, "GeometryAttribute layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(PieceChange) == 16, "PieceChange is 16 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(PieceChange, changedAttributeMask) == 8, "PieceChange layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(SocketData) == 72, "SocketData is 72 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(SocketData, transform) == 8, "SocketData layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(MetadataEntry) == 16, "MetadataEntry is 16 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(MetadataEntry, value) == 8, "MetadataEntry layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(FrameSource) == 32, "FrameSource is 32 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameSource, load) == 8, "FrameSource layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameSource, release) == 16, "FrameSource layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(FrameSource, userData) == 24, "FrameSource layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(ComponentStats) == 12, "ComponentStats is 12 bytes");

    /* The records of a decoded sequence. In C++ they live in namespace
     * Orvalo::QRV::Decompression; everything they point to belongs to the reader or
     * to the decoded frame that handed them out. */
#ifdef __cplusplus
    namespace Decompression {
#endif

        /* One vertex attribute of an open sequence. type: custom attributes (7 and 10
         * to 63) are all reported as CUSTOM (7), told apart by name. components: as a
         * decoded frame delivers them (a normal stored as an octahedral pair comes
         * with 3). name: the built-in or registered name, null when the sequence has
         * none for it. quality: the value it was compressed with. dataType: 1 for an
         * int32 custom attribute, 0 otherwise. */
        typedef struct AttributeInfo {
            uint32_t type;
            uint32_t components;
            const char* name;
            float quality;
            uint32_t dataType;
        } AttributeInfo;

        /* A geometry and material pair: indices into SequenceInfo's geometry names
         * and material names. */
        typedef struct SequencePart {
            uint32_t geometry;
            uint32_t material;
        } SequencePart;

        /* What an open sequence holds. Filled once when the reader opens the file;
         * it and everything it points to stay unchanged and valid until the reader
         * is released, and no longer. Spans are begin and end pointer pairs. */
        typedef struct SequenceInfo {
            uint8_t fileId[16];
            /* Version of the library that wrote the file. */
            Version writerVersion;
            /* At least 1. */
            uint32_t frameCount;
            int32_t firstFrameNumber;
            int32_t lastFrameNumber;
            PlaybackInfo playbackInfo;
            /* No decoded frame has more vertices or triangles than these. */
            uint32_t maxVertexCount;
            uint32_t maxTriangleCount;
            /* The vertex attributes, in file order. */
            const AttributeInfo* attributesBegin;
            const AttributeInfo* attributesEnd;
            /* A material id of a decoded frame indexes this list. */
            const char* const* materialNamesBegin;
            const char* const* materialNamesEnd;
            /* One DecodedGeometry per name in every decoded frame. */
            const char* const* geometryNamesBegin;
            const char* const* geometryNamesEnd;
            /* A part index of a decoded frame indexes this list. */
            const SequencePart* partsBegin;
            const SequencePart* partsEnd;
            /* One socket transform per name in every decoded frame. */
            const char* const* socketNamesBegin;
            const char* const* socketNamesEnd;
            /* Per-geometry attributes: type as in AttributeInfo, the stored component
             * count, the name, the data type. */
            const GeometryAttribute* geometryAttributesBegin;
            const GeometryAttribute* geometryAttributesEnd;
            const MetadataEntry* metadataBegin;
            const MetadataEntry* metadataEnd;
            float boundsMin[3];
            float boundsMax[3];
            /* The largest meshlet triangle and vertex counts of the file (at most 256). */
            uint32_t meshletTriangleLimit;
            uint32_t meshletVertexLimit;
        } SequenceInfo;

        /* Options of one DecodeFrame call; a null options pointer means all false. */
        typedef struct DecodeOptions {
            /* Also deliver the geometry attributes as per-vertex attributes. Read as a
             * byte: any non-zero value is true. */
            bool expandGeometryAttributes;
        } DecodeOptions;

        /* A run of consecutive triangles of one part. */
        typedef struct DecodedPart {
            /* Index into SequenceInfo's parts, and that part's geometry and material. */
            uint32_t part;
            uint32_t geometry;
            uint32_t material;
            uint32_t firstTriangle;
            uint32_t triangleCount;
        } DecodedPart;

        /* One geometry of a decoded frame. */
        typedef struct DecodedGeometry {
            /* Its transform in this frame (column-major); the identity when the frame
             * stores none. */
            float transform[16];
            /* Bit k: its meshlets carry attribute k of SequenceInfo per vertex. */
            uint64_t vertexAttributeMask;
            /* Bit k: it has a value for geometry attribute k of SequenceInfo. */
            uint64_t geometryAttributeMask;
            /* Its float32 and int32 geometry attribute values in geometry-attribute
             * order, zeros where the mask lacks an attribute; null when the sequence
             * has no geometry attribute of that data type. */
            const float* attributeValues;
            const int32_t* intAttributeValues;
        } DecodedGeometry;

        /* One decoded frame. The record is the head of a larger allocation: the host
         * never allocates, copies or frees it itself, but releases it with
         * Orvalo_QRV_Decompression_ReleaseDecodedFrame. Everything it points to
         * belongs to the frame and stays valid until then, also after the reader that
         * decoded it has been released. */
        typedef struct DecodedFrame {
            /* Three vertex indices per triangle. */
            const uint32_t* indicesBegin;
            const uint32_t* indicesEnd;
            /* type as in AttributeInfo, components vertex after vertex; a float32
             * attribute has only its float span, an int32 attribute only its int32
             * span. */
            const AttributeDesc* attributesBegin;
            const AttributeDesc* attributesEnd;
            /* One material id per triangle. */
            const uint32_t* materialIdsBegin;
            const uint32_t* materialIdsEnd;
            uint32_t vertexCount;
            /* In triangle order. */
            const DecodedPart* partsBegin;
            const DecodedPart* partsEnd;
            /* One per geometry name of the sequence. */
            const DecodedGeometry* geometriesBegin;
            const DecodedGeometry* geometriesEnd;
            /* One column-major transform per socket name of the sequence. */
            const float (*socketTransformsBegin)[16];
            const float (*socketTransformsEnd)[16];
            const MetadataEntry* metadataBegin;
            const MetadataEntry* metadataEnd;
            /* An empty box (min at FLT_MAX, max at -FLT_MAX) for a frame without a mesh. */
            float boundsMin[3];
            float boundsMax[3];
        } DecodedFrame;

        ORVALO_QRV_STATIC_ASSERT(sizeof(AttributeInfo) == 24, "AttributeInfo is 24 bytes");
        ORVALO_QRV_STATIC_ASSERT(offsetof(AttributeInfo, name) == 8, "AttributeInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(AttributeInfo, quality) == 16, "AttributeInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(AttributeInfo, dataType) == 20, "AttributeInfo layout");
        ORVALO_QRV_STATIC_ASSERT(sizeof(SequencePart) == 8, "SequencePart is 8 bytes");
        ORVALO_QRV_STATIC_ASSERT(sizeof(SequenceInfo) == 208, "SequenceInfo is 208 bytes");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, writerVersion) == 16, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, frameCount) == 32, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, playbackInfo) == 44, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, maxVertexCount) == 56, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, attributesBegin) == 64, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, partsBegin) == 112, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, geometryAttributesBegin) == 144, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, metadataEnd) == 168, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, boundsMin) == 176, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, boundsMax) == 188, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, meshletTriangleLimit) == 200, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(SequenceInfo, meshletVertexLimit) == 204, "SequenceInfo layout");
        ORVALO_QRV_STATIC_ASSERT(sizeof(DecodeOptions) == 1, "DecodeOptions is 1 byte");
        ORVALO_QRV_STATIC_ASSERT(sizeof(DecodedPart) == 20, "DecodedPart is 20 bytes");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedPart, triangleCount) == 16, "DecodedPart layout");
        ORVALO_QRV_STATIC_ASSERT(sizeof(DecodedGeometry) == 96, "DecodedGeometry is 96 bytes");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedGeometry, vertexAttributeMask) == 64, "DecodedGeometry layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedGeometry, geometryAttributeMask) == 72, "DecodedGeometry layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedGeometry, attributeValues) == 80, "DecodedGeometry layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedGeometry, intAttributeValues) == 88, "DecodedGeometry layout");
        ORVALO_QRV_STATIC_ASSERT(sizeof(DecodedFrame) == 144, "DecodedFrame is 144 bytes");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedFrame, vertexCount) == 48, "DecodedFrame layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedFrame, partsBegin) == 56, "DecodedFrame layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedFrame, geometriesBegin) == 72, "DecodedFrame layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedFrame, socketTransformsBegin) == 88, "DecodedFrame layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedFrame, metadataBegin) == 104, "DecodedFrame layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedFrame, boundsMin) == 120, "DecodedFrame layout");
        ORVALO_QRV_STATIC_ASSERT(offsetof(DecodedFrame, boundsMax) == 132, "DecodedFrame layout");

#ifdef __cplusplus
    } /* namespace Decompression */
#endif

    /* The in-memory results of compression: a compressed mesh, the meshlet partition of
     * one, and a compressed sequence. The library allocates and frees them (each with its
     * release export); the host only reads them. Every span is a begin and end pointer
     * pair; an empty span has begin equal to end. Nothing in a record changes until it is
     * released, so any number of threads may read it; a release must not overlap a read. */
#ifdef __cplusplus
#define ORVALO_QRV_DECODED_RECORD(name) Decompression::name
#else
#define ORVALO_QRV_DECODED_RECORD(name) name
#endif

    /* One component's entropy-coded values: the bitstream words (most significant bit
     * first), the Huffman decode tree of its tables and the start bit of every meshlet in
     * the bitstream. */
    typedef struct CompressedComponentStream {
        const uint32_t* streamBegin;
        const uint32_t* streamEnd;
        const uint32_t* decodeTreeBegin;
        const uint32_t* decodeTreeEnd;
        const uint32_t* meshletBitsBegin;
        const uint32_t* meshletBitsEnd;
    } CompressedComponentStream;

    /* One encoded mesh cut into meshlets of at most 256 triangles and 256 vertices, each
     * coded as triangle strips with quantised, predicted and entropy-coded components.
     * The record is the head of a larger allocation that owns every array it spans: the
     * host never allocates, copies or frees it itself. */
    typedef struct CompressedMesh {
        uint32_t meshletCount;
        /* The triangles of all meshlets. */
        uint32_t triangleCount;
        /* The sum of the meshlets' vertex counts: a vertex used by k meshlets counts k
         * times. The number of values of each component after decoding. */
        uint32_t vertexCount;
        /* The sum over the meshlets of their strip references rounded up to a multiple of
         * 4, divided by 4. */
        uint32_t stripReferenceGroups;
        /* Attribute components: a 3-component attribute has 3. */
        uint32_t componentCount;
        /* vertexCount x componentCount: the component values stored. */
        uint32_t valueCount;
        /* The topology streams: bitstream words, decode tree, start bit per meshlet. */
        const uint32_t* topologyStreamBegin;
        const uint32_t* topologyStreamEnd;
        const uint32_t* topologyDecodeTreeBegin;
        const uint32_t* topologyDecodeTreeEnd;
        const uint32_t* topologyMeshletBitsBegin;
        const uint32_t* topologyMeshletBitsEnd;
        /* componentCount records, in attribute and component order. */
        const CompressedComponentStream* componentStreams;
        /* Per meshlet: the sum of vertices x componentCount over the meshlets before it. */
        const uint32_t* meshletFirstValueBegin;
        const uint32_t* meshletFirstValueEnd;
        /* Per meshlet: the sum of the triangle counts of the meshlets before it. */
        const uint32_t* meshletFirstTriangleBegin;
        const uint32_t* meshletFirstTriangleEnd;
        /* One per component. */
        const ComponentStats* componentStatsBegin;
        const ComponentStats* componentStatsEnd;
        /* Per component its attribute type; every custom attribute is CUSTOM (7). */
        const uint32_t* componentTypesBegin;
        const uint32_t* componentTypesEnd;
        /* Per component the name of its attribute (a custom attribute's registered name). */
        const char* const* componentNamesBegin;
        const char* const* componentNamesEnd;
        /* Per component its AttributeDataType. */
        const uint32_t* componentDataTypesBegin;
        const uint32_t* componentDataTypesEnd;
        /* The box of the positions; an empty mesh has min at FLT_MAX and max at -FLT_MAX. */
        float boundsMin[3];
        float boundsMax[3];
        /* Three packed descriptor words per meshlet. */
        const uint32_t* meshletDescriptorsBegin;
        const uint32_t* meshletDescriptorsEnd;
        /* Per meshlet its part: the material id of a single mesh, the part of a sequence. */
        const uint32_t* meshletPartIdsBegin;
        const uint32_t* meshletPartIdsEnd;
    } CompressedMesh;

    /* The meshlet partition of one compressed mesh (per meshlet its triangles), carried
     * into the next compression of a mesh of the same topology. Independent of the mesh it
     * was taken from. */
    typedef struct MeshletPartition {
        /* The library's own copy; private. */
        void* storage;
    } MeshletPartition;

    /* The meshlets of a sequence frame that replace those of the frame's mesh. */
    typedef struct CompressedDynamicPart {
        /* Holds the changed meshlets, with a subset of the components. */
        const CompressedMesh* mesh;
        /* Bit i (bit i mod 32 of word i / 32): meshlet i of the frame's mesh is replaced by
         * the next meshlet of this mesh. */
        const uint32_t* changedMeshletMaskBegin;
        const uint32_t* changedMeshletMaskEnd;
        /* Per component of the frame's mesh: its index among this mesh's components, or -1
         * when it does not change. */
        const int32_t* componentMapBegin;
        const int32_t* componentMapEnd;
    } CompressedDynamicPart;

    /* The metadata of one frame. */
    typedef struct MetadataSpan {
        const MetadataEntry* begin;
        const MetadataEntry* end;
    } MetadataSpan;

    /* A finished sequence in memory. Spans and per-frame pointers are null when there is
     * nothing to show. Frames that share one encoded mesh point at one CompressedMesh,
     * which belongs to the sequence and is freed with it. */
    struct CompressedSequence {
        uint32_t frameCount;
        /* 1 when every frame has a mesh and uses frame 0's mesh or its topology. */
        uint8_t sharedTopology;
        /* With sharedTopology: bit k, attribute k never changed from frame 0; else 0. */
        uint64_t constantAttributeMask;
        PlaybackInfo playbackInfo;
        /* Per attribute type the meshes carry, ascending by type: type (custom ones as
         * CUSTOM), components as encoded (a normal stored as an octahedral pair has 2),
         * name and data type. */
        const GeometryAttribute* attributesBegin;
        const GeometryAttribute* attributesEnd;
        /* frameCount pointers; null for a frame without a mesh. */
        const CompressedMesh* const* meshes;
        const char* const* materialNamesBegin;
        const char* const* materialNamesEnd;
        /* Per frame: the index of the frame whose mesh it uses (its own when it has one). */
        const uint32_t* meshSourceIndices;
        /* frameCount pointers; null for a frame without a dynamic part. */
        const CompressedDynamicPart* const* dynamicParts;
        const int32_t* frameNumbers;
        const char* const* geometryNamesBegin;
        const char* const* geometryNamesEnd;
        /* One per part id. */
        const ORVALO_QRV_DECODED_RECORD(SequencePart) * partsBegin;
        const ORVALO_QRV_DECODED_RECORD(SequencePart) * partsEnd;
        /* The per-geometry attributes, in the order of a geometry's values. */
        const GeometryAttribute* geometryAttributesBegin;
        const GeometryAttribute* geometryAttributesEnd;
        /* frameCount x geometry count records, frame after frame. */
        const ORVALO_QRV_DECODED_RECORD(DecodedGeometry) * frameGeometries;
        const char* const* socketNamesBegin;
        const char* const* socketNamesEnd;
        /* frameCount x socket count column-major transforms, frame after frame. */
        const float (*socketTransforms)[16];
        const MetadataEntry* metadataBegin;
        const MetadataEntry* metadataEnd;
        /* frameCount spans. */
        const MetadataSpan* frameMetadata;
    };
#ifndef __cplusplus
    typedef struct CompressedSequence CompressedSequence;
#endif
#undef ORVALO_QRV_DECODED_RECORD

    ORVALO_QRV_STATIC_ASSERT(sizeof(CompressedComponentStream) == 48, "CompressedComponentStream is 48 bytes");
    ORVALO_QRV_STATIC_ASSERT(sizeof(CompressedMesh) == 232, "CompressedMesh is 232 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressedMesh, topologyStreamBegin) == 24, "CompressedMesh layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressedMesh, componentStreams) == 72, "CompressedMesh layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressedMesh, componentStatsBegin) == 112, "CompressedMesh layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressedMesh, componentNamesBegin) == 144, "CompressedMesh layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressedMesh, boundsMin) == 176, "CompressedMesh layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressedMesh, boundsMax) == 188, "CompressedMesh layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressedMesh, meshletDescriptorsBegin) == 200, "CompressedMesh layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressedMesh, meshletPartIdsEnd) == 224, "CompressedMesh layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(MeshletPartition) == sizeof(void*), "MeshletPartition is one pointer");
    ORVALO_QRV_STATIC_ASSERT(sizeof(CompressedDynamicPart) == 40, "CompressedDynamicPart is 40 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(CompressedDynamicPart, componentMapBegin) == 24, "CompressedDynamicPart layout");
    ORVALO_QRV_STATIC_ASSERT(sizeof(MetadataSpan) == 16, "MetadataSpan is 16 bytes");
    ORVALO_QRV_STATIC_ASSERT(sizeof(struct CompressedSequence) == 200, "CompressedSequence is 200 bytes");
    ORVALO_QRV_STATIC_ASSERT(offsetof(struct CompressedSequence, sharedTopology) == 4, "CompressedSequence layout");
    ORVALO_QRV_STATIC_ASSERT(
        offsetof(struct CompressedSequence, constantAttributeMask) == 8, "CompressedSequence layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(struct CompressedSequence, playbackInfo) == 16, "CompressedSequence layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(struct CompressedSequence, attributesBegin) == 32, "CompressedSequence layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(struct CompressedSequence, meshes) == 48, "CompressedSequence layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(struct CompressedSequence, meshSourceIndices) == 72, "CompressedSequence layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(struct CompressedSequence, partsBegin) == 112, "CompressedSequence layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(struct CompressedSequence, frameGeometries) == 144, "CompressedSequence layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(struct CompressedSequence, socketTransforms) == 168, "CompressedSequence layout");
    ORVALO_QRV_STATIC_ASSERT(offsetof(struct CompressedSequence, frameMetadata) == 192, "CompressedSequence layout");

    /* Interfaces. An interface object is handed out by an export and ended by its
     * Release operation; nothing is reference-counted. In C++ they are abstract classes;
     * in C each is a struct whose only member points to its table of operations, laid
     * out as the Itanium C++ ABI (g++, clang) lays out the virtual table: two
     * destructor entries (reserved for C++'s delete; C calls Release), then the
     * operations in declaration order, each taking the object first. */
#ifdef __cplusplus
    /* An error handed out through an outError parameter; the receiver owns it. */
    class Error {
    public:
        virtual ~Error() = default;
        /* The message; never null ("" for an empty one), valid until Release. */
        virtual const char* GetMessage() const noexcept = 0;
        /* Frees the error. */
        virtual void Release() noexcept = 0;
    };

    namespace Compression {

        /* Compresses one sequence of frames. The caller uses one compressor from one
         * thread at a time. Every operation with outError reports as the exports do
         * (see the exports below). */
        class SequenceCompressor {
        public:
            virtual ~SequenceCompressor() = default;
            /* Adds the next frame; needs a compressor that has begun and not finished. */
            virtual ResultCode AddFrame(const FrameData* frame, Error** outError) noexcept = 0;
            /* Loads, adds and releases every frame of the source, in index order. */
            virtual ResultCode AddFrameSource(const FrameSource* source, Error** outError) noexcept = 0;
            /* Replaces the sequence metadata with [entriesBegin, entriesEnd); two nulls
             * clear it. */
            virtual ResultCode SetSequenceMetadata(
                const MetadataEntry* entriesBegin, const MetadataEntry* entriesEnd, Error** outError) noexcept = 0;
            /* Replaces the metadata of the added frame with this frame number. */
            virtual ResultCode SetFrameMetadata(int32_t frameNumber, const MetadataEntry* entriesBegin,
                const MetadataEntry* entriesEnd, Error** outError) noexcept = 0;
            /* Streams the sequence into this file; only before the first frame. */
            virtual ResultCode SetOutputFile(const char* filePath, Error** outError) noexcept = 0;
            /* Encodes what is still pending and completes the sequence; with an output
             * file, a write that fails leaves what was at its path as it was. */
            virtual ResultCode Finish(Error** outError) noexcept = 0;
            /* A new in-memory copy of a finished sequence without output file. */
            virtual ResultCode ExportCompressedSequence(CompressedSequence** outResult, Error** outError) noexcept = 0;
            /* Writes a finished sequence without output file to a file; a write that
             * fails leaves what was at the path as it was. */
            virtual ResultCode WriteFile(const char* filePath, Error** outError) noexcept = 0;
            /* Stops the workers and frees the compressor, in any state. */
            virtual void Release() noexcept = 0;
        };

    } /* namespace Compression */

    namespace Decompression {

        /* An open sequence file. GetSequenceInfo and DecodeFrame may run on several
         * threads at once; Release must not overlap any other call on the reader. */
        class SequenceReader {
        public:
            virtual ~SequenceReader() = default;
            /* The reader's description of the sequence: the same pointer on every
             * call, valid until Release. */
            virtual const SequenceInfo* GetSequenceInfo() const noexcept = 0;
            /* Decodes the frame with this frame number into a new DecodedFrame, which
             * the caller releases with Orvalo_QRV_Decompression_ReleaseDecodedFrame.
             * options may be null. *outFrame is written only on success. A frame
             * number the file lacks: NotFound. */
            virtual ResultCode DecodeFrame(int32_t frameNumber, const DecodeOptions* options, DecodedFrame** outFrame,
                Error** outError) noexcept = 0;
            /* Closes the file and frees the reader; frames it decoded stay valid. */
            virtual void Release() noexcept = 0;
        };

    } /* namespace Decompression */
#else
typedef struct Error Error;
typedef struct ErrorVTable {
    void (*completeDestructor)(Error* self);
    void (*deletingDestructor)(Error* self);
    const char* (*GetMessage)(const Error* self);
    void (*Release)(Error* self);
} ErrorVTable;
struct Error {
    const ErrorVTable* vtable;
};

typedef struct SequenceCompressor SequenceCompressor;
typedef struct SequenceCompressorVTable {
    void (*completeDestructor)(SequenceCompressor* self);
    void (*deletingDestructor)(SequenceCompressor* self);
    ResultCode (*AddFrame)(SequenceCompressor* self, const FrameData* frame, Error** outError);
    ResultCode (*AddFrameSource)(SequenceCompressor* self, const FrameSource* source, Error** outError);
    ResultCode (*SetSequenceMetadata)(
        SequenceCompressor* self, const MetadataEntry* entriesBegin, const MetadataEntry* entriesEnd, Error** outError);
    ResultCode (*SetFrameMetadata)(SequenceCompressor* self, int32_t frameNumber, const MetadataEntry* entriesBegin,
        const MetadataEntry* entriesEnd, Error** outError);
    ResultCode (*SetOutputFile)(SequenceCompressor* self, const char* filePath, Error** outError);
    ResultCode (*Finish)(SequenceCompressor* self, Error** outError);
    ResultCode (*ExportCompressedSequence)(
        SequenceCompressor* self, struct CompressedSequence** outResult, Error** outError);
    ResultCode (*WriteFile)(SequenceCompressor* self, const char* filePath, Error** outError);
    void (*Release)(SequenceCompressor* self);
} SequenceCompressorVTable;
struct SequenceCompressor {
    const SequenceCompressorVTable* vtable;
};

typedef struct SequenceReader SequenceReader;
typedef struct SequenceReaderVTable {
    void (*completeDestructor)(SequenceReader* self);
    void (*deletingDestructor)(SequenceReader* self);
    const SequenceInfo* (*GetSequenceInfo)(const SequenceReader* self);
    ResultCode (*DecodeFrame)(SequenceReader* self, int32_t frameNumber, const DecodeOptions* options,
        DecodedFrame** outFrame, Error** outError);
    void (*Release)(SequenceReader* self);
} SequenceReaderVTable;
struct SequenceReader {
    const SequenceReaderVTable* vtable;
};
#endif

#ifdef __cplusplus
} /* namespace QRV */
} /* namespace Orvalo */
#define ORVALO_QRV_NS Orvalo::QRV::
#define ORVALO_QRV_COMPRESSION_NS Orvalo::QRV::Compression::
#define ORVALO_QRV_DECOMPRESSION_NS Orvalo::QRV::Decompression::
extern "C" {
#else
#define ORVALO_QRV_NS
#define ORVALO_QRV_COMPRESSION_NS
#define ORVALO_QRV_DECOMPRESSION_NS
#endif

/* Every export that can fail returns a ResultCode and takes outError last: on failure,
 * when outError is not null, *outError receives a new Error with the message (or null
 * when not even the error could be allocated), which the caller frees with its Release;
 * on success, and for the non-failure TimedOut, *outError is set to null. Null
 * outError: only the code is returned. */

/* Returns the library version {1, 0, 0, 0}. Cannot fail; callable from any thread. */
ORVALO_QRV_API ORVALO_QRV_NS Version Orvalo_QRV_GetVersion(void) ORVALO_QRV_NOEXCEPT;

/* Creates a sequence compressor with copies of the settings and options. Logs the
 * settings it ignores through options->logCallback while it is created. On success
 * *outCompressor receives the compressor, which the caller ends with its Release; on
 * failure *outCompressor is left as it was. Null settings, options or outCompressor:
 * InvalidArguments. Callable from any thread. */
ORVALO_QRV_API ORVALO_QRV_NS ResultCode Orvalo_QRV_Compression_CreateSequenceCompressor(
    const ORVALO_QRV_NS CompressionSettings* settings, const ORVALO_QRV_NS SequenceCompressorOptions* options,
    ORVALO_QRV_COMPRESSION_NS SequenceCompressor** outCompressor, ORVALO_QRV_NS Error** outError) ORVALO_QRV_NOEXCEPT;

/* The playback info of a frame duration: the best rational approximation of
 * 1 / secondsPerFrame with a denominator of at most 1001 (so 1001/30000 gives
 * 30000/1001), and a sequence index increment of 1. A duration whose rate is not
 * finite, not positive, above 4294967295 or below 1/1001: InvalidArguments. Writes
 * *outPlaybackInfo only on success. Pure; callable from any thread. */
ORVALO_QRV_API ORVALO_QRV_NS ResultCode Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(double secondsPerFrame,
    ORVALO_QRV_NS PlaybackInfo* outPlaybackInfo, ORVALO_QRV_NS Error** outError) ORVALO_QRV_NOEXCEPT;

/* Compresses one indexed triangle mesh into a new CompressedMesh. meshData: three indices
 * per triangle, one material id per triangle (the meshlets' part ids), and the
 * attributes, POSITION first; read only during the call. With optimizeMesh, identical
 * vertices are merged, degenerate triangles dropped and the triangle and vertex order
 * optimised before encoding. On success *outCompressedMesh receives the mesh, which the
 * caller frees with Orvalo_QRV_Compression_ReleaseCompressedMesh; on failure it is left as
 * it was. Null meshData, compressionParams or outCompressedMesh, invalid settings or an
 * invalid mesh: InvalidArguments; a mesh the encoder cannot encode (one without
 * triangles, for one): GeneralFailure with the encoder's text. Starts no thread of its
 * own; callable from several threads at once. */
ORVALO_QRV_API ORVALO_QRV_NS ResultCode Orvalo_QRV_Compression_CompressMesh(const ORVALO_QRV_NS MeshData* meshData,
    const ORVALO_QRV_NS CompressionSettings* compressionParams, ORVALO_QRV_NS CompressedMesh** outCompressedMesh,
    ORVALO_QRV_NS Error** outError) ORVALO_QRV_NOEXCEPT;

/* Orvalo_QRV_Compression_CompressMesh with meshlets taken over from a mesh compressed
 * before, so that meshes of one topology get identical meshlets. partition (or null): the
 * triangle list of every meshlet, from Orvalo_QRV_Compression_GetMeshletPartition; with a
 * partition the mesh is never welded or reordered, so the partition's triangle indices
 * refer to the caller's triangles, and it must list every one of them once.
 * reuseMeshletTopology (or null): a mesh made by these exports without a partition, whose
 * meshlet strips the new meshlets take over: compressed with the same
 * predictFromPreviousVertex, and with a meshlet for each new meshlet that holds the same
 * triangles in the same order. A partition or topology that does not fit the mesh:
 * InvalidArguments. Both are only read, and may be shared by concurrent calls. Otherwise
 * as Orvalo_QRV_Compression_CompressMesh. */
ORVALO_QRV_API ORVALO_QRV_NS ResultCode Orvalo_QRV_Compression_CompressMeshWithMeshlets(
    const ORVALO_QRV_NS MeshData* meshData, const ORVALO_QRV_NS CompressionSettings* compressionParams,
    const ORVALO_QRV_NS MeshletPartition* partition, const ORVALO_QRV_NS CompressedMesh* reuseMeshletTopology,
    ORVALO_QRV_NS CompressedMesh** outCompressedMesh, ORVALO_QRV_NS Error** outError) ORVALO_QRV_NOEXCEPT;

/* A new MeshletPartition with a copy of the meshlet partition of a mesh compressed
 * without a partition, which the caller frees with
 * Orvalo_QRV_Compression_ReleaseMeshletPartition. *outPartition is written only on
 * success. Null arguments, or a mesh that keeps no partition (one compressed with a
 * partition, or one of a CompressedSequence): InvalidArguments. Callable from any thread. */
ORVALO_QRV_API ORVALO_QRV_NS ResultCode Orvalo_QRV_Compression_GetMeshletPartition(
    const ORVALO_QRV_NS CompressedMesh* compressedMesh, ORVALO_QRV_NS MeshletPartition** outPartition,
    ORVALO_QRV_NS Error** outError) ORVALO_QRV_NOEXCEPT;

/* Frees a partition from Orvalo_QRV_Compression_GetMeshletPartition. Null does nothing.
 * Must not overlap a call that reads the partition. */
ORVALO_QRV_API void Orvalo_QRV_Compression_ReleaseMeshletPartition(
    ORVALO_QRV_NS MeshletPartition* partition) ORVALO_QRV_NOEXCEPT;

/* Frees a mesh from Orvalo_QRV_Compression_CompressMesh or
 * Orvalo_QRV_Compression_CompressMeshWithMeshlets and everything it points to; never a
 * mesh of a CompressedSequence. Null does nothing. Must not overlap a read of the mesh. */
ORVALO_QRV_API void Orvalo_QRV_Compression_ReleaseCompressedMesh(
    ORVALO_QRV_NS CompressedMesh* compressedMesh) ORVALO_QRV_NOEXCEPT;

/* Frees a sequence from ExportCompressedSequence with its meshes, dynamic parts and
 * everything else it points to (a mesh shared by several frames once). Null does nothing.
 * Must not overlap a read of the sequence. */
ORVALO_QRV_API void Orvalo_QRV_Compression_ReleaseCompressedSequence(
    ORVALO_QRV_NS CompressedSequence* sequence) ORVALO_QRV_NOEXCEPT;

/* Opens a .qrvm file and reads its description. On success *outReader receives the
 * reader, which the caller ends with its Release; on failure no reader exists and
 * *outReader is left as it was. Null filePath or outReader: InvalidArguments; a file
 * that cannot be opened: IOError; a damaged file: the file format's code. Callable from
 * any thread. */
ORVALO_QRV_API ORVALO_QRV_NS ResultCode Orvalo_QRV_Decompression_CreateSequenceReader(const char* filePath,
    ORVALO_QRV_DECOMPRESSION_NS SequenceReader** outReader, ORVALO_QRV_NS Error** outError) ORVALO_QRV_NOEXCEPT;

/* A new frame in which the vertices of frame that are bitwise equal in the position
 * and in every attribute their geometry's meshlets carry, within one geometry, are
 * merged; vertices no triangle uses are dropped, the rest numbered by first use. The
 * triangles, material ids, parts, geometries, socket transforms, metadata and bounds
 * are the source's. frame (from DecodeFrame or from this export) is only read; the
 * new frame stays valid after frame and its reader are released, and the caller frees
 * it with Orvalo_QRV_Decompression_ReleaseDecodedFrame. Frames of one run decoded
 * without expansion share one weld, computed once. *outFrame is written only on
 * success. Null frame, then null outFrame: InvalidArguments. Callable from several
 * threads at once, also for frames of one reader and while it decodes. */
ORVALO_QRV_API ORVALO_QRV_NS ResultCode Orvalo_QRV_Decompression_WeldDecodedFrame(
    const ORVALO_QRV_DECOMPRESSION_NS DecodedFrame* frame, ORVALO_QRV_DECOMPRESSION_NS DecodedFrame** outFrame,
    ORVALO_QRV_NS Error** outError) ORVALO_QRV_NOEXCEPT;

/* Frees a frame from DecodeFrame or WeldDecodedFrame and everything it points to. Null
 * does nothing. Any thread, but not while another thread uses the same frame. */
ORVALO_QRV_API void Orvalo_QRV_Decompression_ReleaseDecodedFrame(
    ORVALO_QRV_DECOMPRESSION_NS DecodedFrame* frame) ORVALO_QRV_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORVALO_QRV_SDK_H */
