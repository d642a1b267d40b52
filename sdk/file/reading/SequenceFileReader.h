// The reading side of one open .qrvm file: opening and checking it, its
// attribute tables, the accessors the sequence decompressor reads, and ReadFrame,
// which has the file's frame reader rebuild any frame by its index.
//
// Locking: the reader has no lock. Open and ReadFrame change the reader and
// must not overlap any other call on it; the caller serialises ReadFrame. Every
// other operation only reads what Open stored and may run on any thread, also
// while another thread is inside ReadFrame.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeRegistry.h"
#include "file/format/EncodedFrame.h"
#include "file/format/FileHeader.h"
#include "file/format/GeometryAttributeEntry.h"
#include "file/format/InitSegment.h"
#include "file/io/CountingStream.h"
#include "file/io/StdStreamWrapper.h"
#include "file/reading/FileAttributeTables.h"
#include "file/reading/FrameReader.h"
#include "file/reading/SequenceDecoder.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OrvaloQRVFile {

// One run of consecutive triangles of one part.
struct PartTriangleRange {
    uint32_t part = 0;
    uint32_t firstTriangle = 0;
    uint32_t triangleCount = 0;

    bool operator==(const PartTriangleRange&) const = default;
};

// The triangle runs of every part, in meshlet order; runs of one part that
// another part's meshlets separate stay separate. Reads only the mesh.
std::vector<PartTriangleRange> PartMeshletRanges(const OrvaloMesh& mesh);

class SequenceFileReader;

// The unique owner of at most one open reader; empty means no file is open.
using SequenceFileReaderHandle = std::unique_ptr<SequenceFileReader>;

void ResetReaderHandle(SequenceFileReaderHandle& handle);
void DestroySequenceFileReader(SequenceFileReaderHandle& handle);

class SequenceFileReader {
public:
    using Handle = SequenceFileReaderHandle;

    SequenceFileReader();
    SequenceFileReader(const SequenceFileReader&) = delete;
    SequenceFileReader& operator=(const SequenceFileReader&) = delete;

    // Empties the handle, then opens, checks and describes the file; on
    // success the handle holds the new reader, on failure it stays empty.
    static Orvalo::QRV::ResultCode Open(Handle& handle, const std::string& path, std::string& error);

    // Rebuilds frame `frameIndex` (its position in the frame directory). On
    // failure `frame` is left as it was and the error says why; the reader
    // stays usable.
    static Orvalo::QRV::ResultCode ReadFrame(
        Handle& handle, uint32_t frameIndex, Orvalo::QRV::EncodedFrame& frame, std::string& error);

    static Orvalo::QRV::ResultCode FindFrame(const Handle& handle, int32_t frameNumber, uint32_t* frameIndex);
    static Orvalo::QRV::ResultCode GetFrameNumber(const Handle& handle, uint32_t frameIndex, int32_t* frameNumber);
    static uint32_t GetFrameCount(const Handle& handle);
    static std::pair<int32_t, int32_t> GetFrameRange(const Handle& handle);
    static const Orvalo::QRV::Encoding::FileHeader& GetFileHeader(const Handle& handle);
    static const Orvalo::QRV::Encoding::HeaderFields& GetHeaderInfo(const Handle& handle);
    static const Orvalo::QRV::Encoding::FileMaxima& GetFileMaxima(const Handle& handle);
    static const Orvalo::QRV::Encoding::InitSegmentRecord& GetInitSegment(const Handle& handle);
    static const std::vector<uint32_t>& GetComponentAttributeIds(const Handle& handle);
    static const std::vector<Orvalo::QRV::Encoding::GeometryAttributeEntry>& GetGeometryAttributes(
        const Handle& handle);
    static std::shared_ptr<AttributeRegistry> GetAttributeRegistry(const Handle& handle);
    // What the reader has read from its file so far (reads, bytes, seeks).
    static const CountingStream* GetReadCounters(const Handle& handle);

private:
    Orvalo::QRV::ResultCode OpenFile(const std::string& path, std::string& error);

    std::ifstream file;
    Orvalo::STDIStreamWrapper fileWrapper;
    CountingStream countingStream;
    Orvalo::QRV::Encoding::SequenceDecoder decoder;
    Orvalo::QRV::Encoding::HeaderFields headerFields;
    FileAttributeTables attributeTables;
    // Made once the file is open and its tables built; reads through the members above.
    std::optional<FrameReader> frameReader;
};

} // namespace OrvaloQRVFile
