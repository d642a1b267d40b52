// The decompression C interface on damaged files: Orvalo_QRV_Decompression_CreateSequenceReader
// opens the file (its header checksum repaired by the harness, so mutations reach frame
// reading), and every frame it accepts is decoded through DecodeFrame, with and without
// geometry attribute expansion, and read as a host reads it after the reader is gone.
// Every decoded frame is welded too, while the reader lives and after it is gone: the
// weld must succeed, keep the frame's triangles, materials, parts and bounds, and weld
// again into the same frame. Every failure must be a code with a message; every frame
// must keep what the description promises.
#include "../support/FuzzTarget.h"
#include "../support/SampleFiles.h"
#include "../support/ScratchFile.h"
#include "../support/SequenceSeeds.h"

#include "OrvaloQRVSDK.h"
#include "file/reading/SequenceFileReader.h"

#include <cstring>
#include <string>
#include <vector>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Decompression;
using namespace Orvalo::QRV::Fuzzing;

namespace {

// Damaged directories may claim many frames; a few show whether decoding them is safe.
constexpr uint32_t kMaxFramesDecoded = 32;
// A host sizes its buffers from the description; a file whose description asks for more
// than this many 32-bit values per frame is one this harness does not decode (its
// allocations would pass the fuzzers' limit without being a defect).
constexpr uint64_t kMaxFrameValues = uint64_t(1) << 22;

void CheckFailure(ResultCode code, Error* error)
{
    ORVALO_QRV_FUZZ_CHECK((uint32_t(code) & 0x80000000u) != 0);
    ORVALO_QRV_FUZZ_CHECK(error != nullptr);
    ORVALO_QRV_FUZZ_CHECK(std::strlen(error->GetMessage()) != 0);
    error->Release();
}

template <typename T> uint64_t Count(const T* begin, const T* end)
{
    return begin != nullptr && end > begin ? uint64_t(end - begin) : 0;
}

// What the description promises of every frame, kept apart from it: the description
// ends with its reader, the frames do not.
struct FrameLimits {
    uint64_t maxTriangles = 0;
    uint64_t maxVertices = 0;
    uint64_t materials = 0;
    uint64_t parts = 0;
    uint64_t geometries = 0;
    uint64_t sockets = 0;
    uint64_t floatComponents = 0; // of the geometry attributes
    uint64_t intComponents = 0;
};

FrameLimits LimitsOf(const SequenceInfo& info)
{
    FrameLimits limits;
    limits.maxTriangles = info.maxTriangleCount;
    limits.maxVertices = info.maxVertexCount;
    limits.materials = Count(info.materialNamesBegin, info.materialNamesEnd);
    limits.parts = Count(info.partsBegin, info.partsEnd);
    limits.geometries = Count(info.geometryNamesBegin, info.geometryNamesEnd);
    limits.sockets = Count(info.socketNamesBegin, info.socketNamesEnd);
    for (const GeometryAttribute* a = info.geometryAttributesBegin; a < info.geometryAttributesEnd; ++a)
        (a->dataType == 1 ? limits.intComponents : limits.floatComponents) += a->components;
    return limits;
}

// Everything the frame points to, read whole, against what the description promises.
void CheckFrame(const DecodedFrame& frame, const FrameLimits& limits)
{
    const uint64_t indexCount = Count(frame.indicesBegin, frame.indicesEnd);
    const uint64_t triangles = indexCount / 3;
    ORVALO_QRV_FUZZ_CHECK(indexCount % 3 == 0);
    ORVALO_QRV_FUZZ_CHECK(triangles <= limits.maxTriangles);
    ORVALO_QRV_FUZZ_CHECK(frame.vertexCount <= limits.maxVertices);
    for (uint64_t i = 0; i < indexCount; ++i)
        ORVALO_QRV_FUZZ_CHECK(frame.indicesBegin[i] < frame.vertexCount);
    ORVALO_QRV_FUZZ_CHECK(Count(frame.materialIdsBegin, frame.materialIdsEnd) == triangles);
    for (uint64_t t = 0; t < triangles; ++t)
        ORVALO_QRV_FUZZ_CHECK(frame.materialIdsBegin[t] < limits.materials);
    for (const DecodedPart* part = frame.partsBegin; part < frame.partsEnd; ++part) {
        ORVALO_QRV_FUZZ_CHECK(part->part < limits.parts);
        ORVALO_QRV_FUZZ_CHECK(uint64_t(part->firstTriangle) + part->triangleCount <= triangles);
    }
    uint32_t bits = 0;
    for (const AttributeDesc* attribute = frame.attributesBegin; attribute < frame.attributesEnd; ++attribute) {
        const uint64_t values = uint64_t(frame.vertexCount) * attribute->components;
        ORVALO_QRV_FUZZ_CHECK(attribute->name != nullptr);
        bits ^= uint32_t(std::strlen(attribute->name));
        if (attribute->dataType == 1) {
            ORVALO_QRV_FUZZ_CHECK(attribute->dataBegin == nullptr && attribute->dataEnd == nullptr);
            ORVALO_QRV_FUZZ_CHECK(Count(attribute->intDataBegin, attribute->intDataEnd) == values);
            for (uint64_t i = 0; i < values; ++i)
                bits ^= uint32_t(attribute->intDataBegin[i]);
        } else {
            ORVALO_QRV_FUZZ_CHECK(attribute->intDataBegin == nullptr && attribute->intDataEnd == nullptr);
            ORVALO_QRV_FUZZ_CHECK(Count(attribute->dataBegin, attribute->dataEnd) == values);
            for (uint64_t i = 0; i < values; ++i) {
                uint32_t word = 0;
                std::memcpy(&word, attribute->dataBegin + i, 4);
                bits ^= word;
            }
        }
    }
    ORVALO_QRV_FUZZ_CHECK(Count(frame.geometriesBegin, frame.geometriesEnd) == limits.geometries);
    for (uint64_t g = 0; g < limits.geometries; ++g) {
        const DecodedGeometry& geometry = frame.geometriesBegin[g];
        ORVALO_QRV_FUZZ_CHECK((geometry.attributeValues != nullptr) == (limits.floatComponents != 0));
        ORVALO_QRV_FUZZ_CHECK((geometry.intAttributeValues != nullptr) == (limits.intComponents != 0));
        for (uint64_t k = 0; k < limits.floatComponents; ++k) {
            uint32_t word = 0;
            std::memcpy(&word, geometry.attributeValues + k, 4);
            bits ^= word;
        }
        for (uint64_t k = 0; k < limits.intComponents; ++k)
            bits ^= uint32_t(geometry.intAttributeValues[k]);
    }
    ORVALO_QRV_FUZZ_CHECK(Count(frame.socketTransformsBegin, frame.socketTransformsEnd) == limits.sockets);
    for (const MetadataEntry* entry = frame.metadataBegin; entry < frame.metadataEnd; ++entry)
        bits ^= uint32_t(std::strlen(entry->key) + std::strlen(entry->value));
    // Keeps the reads above from being optimised away.
    volatile uint32_t sink = bits;
    (void)sink;
}

DecodedFrame* WeldChecked(const DecodedFrame& frame)
{
    DecodedFrame* welded = nullptr;
    Error* error = nullptr;
    const ResultCode code = Orvalo_QRV_Decompression_WeldDecodedFrame(&frame, &welded, &error);
    ORVALO_QRV_FUZZ_CHECK(code == ResultCode::Success && error == nullptr && welded != nullptr);
    return welded;
}

template <typename T> bool SameValues(const T* begin, const T* end, const T* otherBegin, const T* otherEnd)
{
    const uint64_t count = Count(begin, end);
    return count == Count(otherBegin, otherEnd)
        && (count == 0 || std::memcmp(begin, otherBegin, count * sizeof(T)) == 0);
}

// The welded frame against its source, and welded once more: nothing further merges.
void CheckWelded(const DecodedFrame& source, const DecodedFrame& welded, const FrameLimits& limits)
{
    CheckFrame(welded, limits);
    ORVALO_QRV_FUZZ_CHECK(
        Count(welded.indicesBegin, welded.indicesEnd) == Count(source.indicesBegin, source.indicesEnd));
    ORVALO_QRV_FUZZ_CHECK(welded.vertexCount <= source.vertexCount);
    ORVALO_QRV_FUZZ_CHECK(
        SameValues(welded.materialIdsBegin, welded.materialIdsEnd, source.materialIdsBegin, source.materialIdsEnd));
    ORVALO_QRV_FUZZ_CHECK(Count(welded.partsBegin, welded.partsEnd) == Count(source.partsBegin, source.partsEnd));
    ORVALO_QRV_FUZZ_CHECK(
        Count(welded.attributesBegin, welded.attributesEnd) == Count(source.attributesBegin, source.attributesEnd));
    ORVALO_QRV_FUZZ_CHECK(std::memcmp(welded.boundsMin, source.boundsMin, sizeof(source.boundsMin)) == 0);
    ORVALO_QRV_FUZZ_CHECK(std::memcmp(welded.boundsMax, source.boundsMax, sizeof(source.boundsMax)) == 0);
    DecodedFrame* again = WeldChecked(welded);
    ORVALO_QRV_FUZZ_CHECK(again->vertexCount == welded.vertexCount);
    ORVALO_QRV_FUZZ_CHECK(SameValues(again->indicesBegin, again->indicesEnd, welded.indicesBegin, welded.indicesEnd));
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(again);
}

// What decoding one frame of this sequence may allocate, in 32-bit values.
uint64_t FrameValueBound(const SequenceInfo& info)
{
    uint64_t components = 0;
    for (const AttributeInfo* a = info.attributesBegin; a < info.attributesEnd; ++a)
        components += a->components;
    uint64_t geometryComponents = 0;
    for (const GeometryAttribute* a = info.geometryAttributesBegin; a < info.geometryAttributesEnd; ++a)
        geometryComponents += a->components;
    const uint64_t geometries = Count(info.geometryNamesBegin, info.geometryNamesEnd);
    // Arrays, a dynamic frame's copies and expansion's, the int32 copies; indices and
    // materials; the geometry values in their three forms.
    return uint64_t(info.maxVertexCount) * (3 * components + 2 * geometryComponents)
        + uint64_t(info.maxTriangleCount) * 4 + geometries * (geometryComponents * 3 + 40);
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds() { return SequenceFileSeeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFile scratch("input.qrvm");
    std::vector<uint8_t> file(data, data + size);
    RepairHeaderChecksum(file);
    const std::string& path = scratch.Write(file.data(), file.size());

    SequenceReader* reader = nullptr;
    Error* error = nullptr;
    const ResultCode opened = Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, &error);
    if (opened != ResultCode::Success) {
        ORVALO_QRV_FUZZ_CHECK(reader == nullptr);
        CheckFailure(opened, error);
        return 0;
    }
    ORVALO_QRV_FUZZ_CHECK(reader != nullptr && error == nullptr);
    const SequenceInfo& info = *reader->GetSequenceInfo();
    ORVALO_QRV_FUZZ_CHECK(info.frameCount != 0 && info.firstFrameNumber <= info.lastFrameNumber);
    ORVALO_QRV_FUZZ_CHECK(Count(info.attributesBegin, info.attributesEnd) != 0);

    // The frame numbers, as the file reader lists them.
    std::vector<int32_t> numbers;
    {
        OrvaloQRVFile::SequenceFileReaderHandle listing;
        std::string message;
        if (OrvaloQRVFile::SequenceFileReader::Open(listing, path, message) == ResultCode::Success) {
            for (uint32_t i = 0; i < info.frameCount && i < kMaxFramesDecoded; ++i) {
                int32_t number = 0;
                if (OrvaloQRVFile::SequenceFileReader::GetFrameNumber(listing, i, &number) == ResultCode::Success)
                    numbers.push_back(number);
            }
        }
    }
    ORVALO_QRV_FUZZ_CHECK(!numbers.empty());

    // Numbers the file lacks: past either end, and in a gap when there is one.
    for (int64_t missing :
        { int64_t(info.firstFrameNumber) - 1, int64_t(info.lastFrameNumber) + 1, int64_t(numbers.front()) + 1 }) {
        if (missing < INT32_MIN || missing > INT32_MAX || (numbers.size() > 1 && missing == numbers[1]))
            continue;
        DecodedFrame* frame = nullptr;
        const ResultCode code = reader->DecodeFrame(int32_t(missing), nullptr, &frame, &error);
        ORVALO_QRV_FUZZ_CHECK(frame == nullptr);
        ORVALO_QRV_FUZZ_CHECK(code == ResultCode::NotFound);
        CheckFailure(code, error);
    }

    const FrameLimits limits = LimitsOf(info);
    std::vector<DecodedFrame*> frames;
    if (FrameValueBound(info) <= kMaxFrameValues) {
        for (size_t i = 0; i < numbers.size(); ++i) {
            for (bool expand : { false, true }) {
                DecodeOptions options {};
                options.expandGeometryAttributes = expand;
                DecodedFrame* frame = nullptr;
                const ResultCode code = reader->DecodeFrame(numbers[i], &options, &frame, &error);
                if (code != ResultCode::Success) {
                    ORVALO_QRV_FUZZ_CHECK(frame == nullptr);
                    CheckFailure(code, error);
                    continue;
                }
                ORVALO_QRV_FUZZ_CHECK(frame != nullptr && error == nullptr);
                CheckFrame(*frame, limits);
                DecodedFrame* welded = WeldChecked(*frame);
                CheckWelded(*frame, *welded, limits);
                Orvalo_QRV_Decompression_ReleaseDecodedFrame(welded);
                frames.push_back(frame);
            }
        }
    }
    // Frames outlive their reader, and weld without it; a welded frame outlives its source.
    reader->Release();
    for (DecodedFrame* frame : frames) {
        CheckFrame(*frame, limits);
        DecodedFrame* welded = WeldChecked(*frame);
        CheckWelded(*frame, *welded, limits);
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
        CheckFrame(*welded, limits);
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(welded);
    }
    return 0;
}
