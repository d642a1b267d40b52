// The reading side of one open .qrvm file: opening and checking it, the tables
// frame reading needs, the accessors the sequence decompressor reads, and
// ReadFrame, which rebuilds any frame by its index into an EncodedFrame.
//
// Locking: the reader has no lock. Open and ReadFrame change the reader and
// must not overlap any other call on it; the caller serialises ReadFrame. Every
// other operation only reads what Open stored and may run on any thread, also
// while another thread is inside ReadFrame.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/AttributeRegistry.h"
#include "codec/OrvaloMesh.h"
#include "file/CountingStream.h"
#include "file/EncodedFrame.h"
#include "file/FileHeader.h"
#include "file/FrameDirectory.h"
#include "file/GeometryAttributeEntry.h"
#include "file/InitSegment.h"
#include "file/SectionReader.h"
#include "file/SequenceDecoder.h"
#include "file/StdStreamWrapper.h"
#include "file/TransformChannels.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <span>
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

// File bytes kept in memory; an empty range means nothing is cached.
struct CachedByteRange {
    Orvalo::QRV::Encoding::ByteRange range;
    std::vector<uint8_t> bytes;

    void Clear();
    // True when the cache is filled and covers the whole non-empty range.
    bool Holds(const Orvalo::QRV::Encoding::ByteRange& wanted) const;
};

// The ranges of one stored mesh: topology, one triple per component in the
// mesh's component order, the component stats and the meshlet descriptors.
struct MeshSectionRanges {
    Orvalo::QRV::Encoding::SectionTriple topology;
    std::vector<Orvalo::QRV::Encoding::SectionTriple> components;
    Orvalo::QRV::Encoding::ByteRange componentStats;
    Orvalo::QRV::Encoding::ByteRange meshletMetadata;
};

struct MeshCounts {
    uint32_t meshletCount = 0;
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;
    MeshBounds bounds = kEmptyMeshBounds;
};

// Identifies a stored mesh as a frame uses it; compared as a u64 sequence.
using MeshKey = std::vector<uint64_t>;

// The begin and end of every range of the mesh's sections, in order.
MeshKey BuildMeshKey(const MeshSectionRanges& ranges);

// The mesh decoded from sections last, with the triples of its streams
// (topology first, then its components).
struct ReferenceMesh {
    std::shared_ptr<const OrvaloMesh> mesh;
    std::vector<Orvalo::QRV::Encoding::SectionTriple> triples;
};

// The data type of every attribute id: a custom slot's, 0 for built-in types.
std::vector<uint32_t> ComponentDataTypes(std::span<const uint32_t> attributeIds, const AttributeRegistry& registry);

// "Frame <index>: " before the text; returns the code unchanged.
Orvalo::QRV::ResultCode FrameError(uint32_t frameIndex, Orvalo::QRV::ResultCode code, std::string& error);

// "<what>: <message of the code>".
std::string FrameErrorText(std::string_view what, Orvalo::QRV::ResultCode code);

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

    // Rebuilds one mesh from its sections. Streams whose triple equals one of
    // the reference mesh's are copied from it; the others are parsed in
    // parallel. Returns the mesh and the triples of its streams.
    static Orvalo::QRV::ResultCode DecodeMeshletSections(const Orvalo::QRV::Encoding::SectionReader& reader,
        const MeshSectionRanges& ranges, std::span<const uint32_t> componentIds,
        std::span<const uint32_t> componentDataTypes, const MeshCounts& counts, bool predictFromPreviousVertex,
        const ReferenceMesh* reference, std::shared_ptr<OrvaloMesh>& mesh,
        std::vector<Orvalo::QRV::Encoding::SectionTriple>& triples, std::string& error);

private:
    struct SelectedComponent {
        uint32_t component = 0; // number among the file's components
        uint32_t attributeId = 0;
        uint32_t attributeIndex = 0; // in the init segment's attribute list
    };

    Orvalo::QRV::ResultCode OpenFile(const std::string& path, std::string& error);
    Orvalo::QRV::ResultCode BuildAttributeTables(std::string& error);
    Orvalo::QRV::ResultCode ReadFrameImpl(uint32_t frameIndex, Orvalo::QRV::EncodedFrame& frame, std::string& error);
    Orvalo::QRV::ResultCode ReadDynamicPart(const Orvalo::QRV::Encoding::FrameDirectoryEntry& entry,
        const Orvalo::QRV::Encoding::FrameSummary& summary, const std::vector<SelectedComponent>& selected,
        Orvalo::QRV::EncodedFrame& frame, std::string& error);
    Orvalo::QRV::ResultCode ReadFrameInfo(uint32_t frameIndex);
    Orvalo::QRV::ResultCode ReadSection(const Orvalo::QRV::Encoding::ByteRange& range, std::vector<uint8_t>& bytes);
    Orvalo::QRV::ResultCode ReadFrameData(CachedByteRange& cache, const Orvalo::QRV::Encoding::ByteRange& range);
    void ClearCachedRanges();

    std::ifstream file;
    Orvalo::STDIStreamWrapper fileWrapper;
    CountingStream countingStream;
    Orvalo::QRV::Encoding::SequenceDecoder decoder;
    Orvalo::QRV::Encoding::HeaderFields headerFields;
    std::vector<uint32_t> componentAttributeIds;
    std::vector<uint32_t> firstComponents;
    std::vector<Orvalo::QRV::Encoding::GeometryAttributeEntry> geometryAttributes;
    std::shared_ptr<AttributeRegistry> registry;
    // Weak references only: the map never keeps a mesh alive, and a mesh whose
    // last holder let go is never handed out again.
    std::map<MeshKey, std::weak_ptr<const OrvaloMesh>> meshShareMap;
    ReferenceMesh referenceMesh;
    Orvalo::QRV::Encoding::TransformChannelState geometryChannel;
    Orvalo::QRV::Encoding::TransformChannelState socketChannel;
    CachedByteRange frameInfoSegmentCache;
    CachedByteRange channelPrefetchCache;
    CachedByteRange partCountsCache;
    CachedByteRange frameDataCache0;
    CachedByteRange frameDataCache1;
};

} // namespace OrvaloQRVFile
