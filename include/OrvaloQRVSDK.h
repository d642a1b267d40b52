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
#define ORVALO_QRV_DEFAULT(value) = value
#define ORVALO_QRV_STATIC_ASSERT(expr, text) static_assert(expr, text)
namespace Orvalo {
namespace QRV {
#else
#define ORVALO_QRV_DEFAULT(value)
#define ORVALO_QRV_STATIC_ASSERT(expr, text) _Static_assert(expr, text)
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
        float sequenceTransform[16]
#ifdef __cplusplus
            = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }
#endif
        ;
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

#ifdef __cplusplus
} /* namespace QRV */
} /* namespace Orvalo */
#define ORVALO_QRV_NS Orvalo::QRV::
extern "C" {
#else
#define ORVALO_QRV_NS
#endif

/* Returns the library version {1, 0, 0, 0}. Cannot fail; callable from any thread. */
ORVALO_QRV_API ORVALO_QRV_NS Version Orvalo_QRV_GetVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORVALO_QRV_SDK_H */
