// Opening a .qrvm file, the accessors, reading a frame, and the part ranges of a mesh.
#include "file/reading/SequenceFileReader.h"

#include "codec/meshlets/MeshletLayout.h"
#include "file/io/ByteCursor.h"
#include "file/io/ResultForwarding.h"
#include "file/io/SectionReader.h"
#include "file/reading/ReaderMessages.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace OrvaloQRVFile {

using Orvalo::QRV::ResultCode;
using namespace Orvalo::QRV::Encoding;

namespace {

    // Frame info segments up to this size are read whole at open.
    constexpr uint64_t kMaxCachedFrameInfoSegment = 0x100000;

    // What an empty handle answers; static, so references to them never dangle.
    const FileHeader kDefaultFileHeader {};
    const HeaderFields kDefaultHeaderFields {};
    const InitSegmentRecord kDefaultInitSegment {};
    const std::vector<uint32_t> kNoComponentIds;
    const std::vector<GeometryAttributeEntry> kNoGeometryAttributes;

} // namespace

// References handed out by the accessors point into the reader and must not be used after this.
void ResetReaderHandle(SequenceFileReaderHandle& handle) { handle.reset(); }

void DestroySequenceFileReader(SequenceFileReaderHandle& handle) { handle.reset(); }

// The streams are chained by address: countingStream reads through fileWrapper, which reads from
// file. The reader must therefore stay where it was built; Open creates it on the heap and hands
// over only the pointer.
SequenceFileReader::SequenceFileReader()
    : fileWrapper(&file)
    , countingStream(&fileWrapper)
{
}

ResultCode SequenceFileReader::Open(Handle& handle, const std::string& path, std::string& error)
{
    error.clear();
    // Whatever the handle held is released first, so a failed open leaves it empty rather than on
    // the previous file.
    handle.reset();
    auto reader = std::make_unique<SequenceFileReader>();
    const ResultCode result = reader->OpenFile(path, error);
    if (result != ResultCode::Success)
        return result;
    // Reached only when OpenFile has succeeded. ReadFrame depends on this, as it uses frameReader
    // without testing that it exists.
    handle = std::move(reader);
    return ResultCode::Success;
}

ResultCode SequenceFileReader::OpenFile(const std::string& path, std::string& error)
{
    // A directory opens as a stream here and fails only at its first read: like a missing file,
    // it is a path that cannot be opened as a file.
    std::error_code statusError;
    // This overload reports trouble through statusError instead of throwing. A path that cannot be
    // examined counts as no directory, and opening it then decides.
    const bool directory = std::filesystem::is_directory(path, statusError);
    // Other openers may still read the file; this platform has no share modes to deny writers.
    if (!directory)
        file.open(path, std::ios::in | std::ios::binary);
    // Catches both the skipped directory and a failed open.
    if (!file.is_open()) {
        error = "Failed to open OrvaloQRV file: " + path;
        return ResultCode::IOError;
    }

    uint64_t headerRegionSize = 0;
    ResultCode result = ProbeFileHeader(&countingStream, &headerRegionSize);
    if (result != ResultCode::Success) {
        error = FrameErrorText("file header", result);
        return result;
    }

    // The probe has seen the file's last byte, so the region is backed by real bytes.
    std::vector<uint8_t> region(headerRegionSize, 0);
    // A stream with its fail bit set refuses to seek, so anything the probe left behind is cleared
    // before going back to the start.
    file.clear();
    countingStream.seekg(0);
    countingStream.read(std::span<uint8_t>(region));
    if (!countingStream.good()) {
        error = "File is smaller than its declared init segment";
        return ResultCode::FileCorrupted;
    }

    result = decoder.Open(ByteCursor(std::span<const uint8_t>(region)));
    if (result != ResultCode::Success) {
        error = FrameErrorText("init segment", result);
        return result;
    }
    // Kept as a member because the decoder returns these fields by value, while GetHeaderInfo has
    // to return a reference to something lasting.
    headerFields = decoder.GetHeaderFields();

    CachedByteRange frameInfoSegment;
    const ByteRange segment = decoder.GetFrameInfoSegmentRange();
    // The limit is inclusive: a segment of exactly 1,048,576 bytes is still cached. For a larger
    // one the cache is passed on empty, with its range left at the default.
    if (segment.Size() <= kMaxCachedFrameInfoSegment) {
        result = ReadStreamRange(&countingStream, segment, &frameInfoSegment.bytes);
        if (result != ResultCode::Success) {
            error = FrameErrorText("frame info segment", result);
            return result;
        }
        frameInfoSegment.range = segment;
    }

    // Writes its own error text, so no part name is put before it here.
    ORVALO_QRV_RETURN_IF_FAILED(BuildFileAttributeTables(decoder.GetInitSegment(), attributeTables, error));
    // Comes last because it takes the opened decoder and the finished attribute tables.
    frameReader.emplace(countingStream, decoder, attributeTables, std::move(frameInfoSegment));
    return ResultCode::Success;
}

// Each call changes the state of the reader's one file stream, so calls on the same handle must
// not overlap.
ResultCode SequenceFileReader::ReadFrame(
    Handle& handle, uint32_t frameIndex, Orvalo::QRV::EncodedFrame& frame, std::string& error)
{
    if (!handle) {
        error = "The OrvaloQRV file is not open";
        return ResultCode::NotInitialized;
    }
    SequenceFileReader& reader = *handle;
    error.clear();
    // A failed or short read of an earlier call must not fail this one.
    reader.file.clear();
    const ResultCode result = reader.frameReader->ReadFrame(frameIndex, frame, error);
    // The frame reader's text does not have to name the frame; the index is put in front here.
    if (result != ResultCode::Success)
        return FrameError(frameIndex, result, error);
    return result;
}

ResultCode SequenceFileReader::FindFrame(const Handle& handle, int32_t frameNumber, uint32_t* frameIndex)
{
    // The handle is tested before the output pointer, so an empty handle with a null pointer gives
    // NotInitialized. The decoder alone would answer InvalidArguments.
    if (!handle)
        return ResultCode::NotInitialized;
    if (frameIndex == nullptr)
        return ResultCode::InvalidArguments;
    return handle->decoder.FindFrame(frameNumber, frameIndex);
}

ResultCode SequenceFileReader::GetFrameNumber(const Handle& handle, uint32_t frameIndex, int32_t* frameNumber)
{
    if (!handle)
        return ResultCode::NotInitialized;
    if (frameNumber == nullptr)
        return ResultCode::InvalidArguments;
    return handle->decoder.GetFrameNumber(frameIndex, frameNumber);
}

uint32_t SequenceFileReader::GetFrameCount(const Handle& handle)
{
    return handle ? handle->decoder.GetFrameCount() : 0;
}

std::pair<int32_t, int32_t> SequenceFileReader::GetFrameRange(const Handle& handle)
{
    return handle ? handle->decoder.GetFrameRange() : std::pair<int32_t, int32_t>(0, 0);
}

// The reference lives as long as the reader behind the handle; only the defaults for an empty
// handle last for the whole program.
const FileHeader& SequenceFileReader::GetFileHeader(const Handle& handle)
{
    return handle ? handle->decoder.GetFileHeader() : kDefaultFileHeader;
}

const HeaderFields& SequenceFileReader::GetHeaderInfo(const Handle& handle)
{
    return handle ? handle->headerFields : kDefaultHeaderFields;
}

const FileMaxima& SequenceFileReader::GetFileMaxima(const Handle& handle) { return GetFileHeader(handle).maxima; }

const InitSegmentRecord& SequenceFileReader::GetInitSegment(const Handle& handle)
{
    return handle ? handle->decoder.GetInitSegment() : kDefaultInitSegment;
}

const std::vector<uint32_t>& SequenceFileReader::GetComponentAttributeIds(const Handle& handle)
{
    return handle ? handle->attributeTables.componentAttributeIds : kNoComponentIds;
}

const std::vector<GeometryAttributeEntry>& SequenceFileReader::GetGeometryAttributes(const Handle& handle)
{
    return handle ? handle->attributeTables.geometryAttributes : kNoGeometryAttributes;
}

// The registry is shared, so a caller's pointer keeps it alive after the reader is gone.
std::shared_ptr<AttributeRegistry> SequenceFileReader::GetAttributeRegistry(const Handle& handle)
{
    return handle ? handle->attributeTables.registry : nullptr;
}

const CountingStream* SequenceFileReader::GetReadCounters(const Handle& handle)
{
    return handle ? &handle->countingStream : nullptr;
}

// Builds one record per meshlet, sorts the records by first triangle and joins neighbours of the
// same part. A part whose triangles are not contiguous gets several ranges.
std::vector<PartTriangleRange> PartMeshletRanges(const OrvaloMesh& mesh)
{
    const Orvalo::QRV::MeshletOffsets offsets = Orvalo::QRV::ComputeMeshletOffsets(mesh);
    std::vector<PartTriangleRange> records;
    records.reserve(mesh.meshletPartIds.size());
    for (size_t i = 0; i < mesh.meshletPartIds.size(); ++i) {
        // A meshlet without an entry in the offsets starts at the end of the mesh and so gets no
        // triangles.
        const uint32_t first = i < offsets.firstTriangle.size() ? offsets.firstTriangle[i] : mesh.triangleCount;
        uint32_t end = mesh.triangleCount;
        // A meshlet ends where the next one starts, and the last ends at the triangle count.
        // Starts of 0, 100 and 180 in a mesh of 250 triangles give counts of 100, 80 and 70.
        if (i + 1 < mesh.meshletCount && i + 1 < offsets.firstTriangle.size())
            end = offsets.firstTriangle[i + 1];
        // Offsets that run backwards give a count of 0 instead of an unsigned wrap.
        records.push_back({ mesh.meshletPartIds[i], first, end >= first ? end - first : 0 });
    }
    // The loop below compares each record only with the last range, so it needs them in triangle
    // order.
    std::sort(records.begin(), records.end(),
        [](const PartTriangleRange& a, const PartTriangleRange& b) { return a.firstTriangle < b.firstTriangle; });

    std::vector<PartTriangleRange> ranges;
    for (const PartTriangleRange& record : records) {
        // Joins only when the record starts exactly where the last range ends; the sum is formed
        // in 64 bits so it cannot wrap. With parts 1, 1, 2 and the counts 100, 80, 70, the result
        // is part 1 from 0 with 180 and part 2 from 180 with 70.
        if (!ranges.empty() && ranges.back().part == record.part
            && uint64_t(ranges.back().firstTriangle) + ranges.back().triangleCount == record.firstTriangle) {
            ranges.back().triangleCount += record.triangleCount;
            continue;
        }
        ranges.push_back(record);
    }
    return ranges;
}

} // namespace OrvaloQRVFile
