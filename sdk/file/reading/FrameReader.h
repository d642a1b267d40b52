// The frame reader of an open .qrvm file: rebuilds any frame by its index into an
// EncodedFrame. It reads the frame's info through byte caches, decodes its
// transform channels, checks its counts, shares its mesh with the frames that
// store the same mesh or decodes it from its sections, and adds the replacement
// meshlets of a dynamic frame.
//
// It keeps state between frames (byte caches, channel history, shared meshes),
// so its calls must not overlap.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "file/format/EncodedFrame.h"
#include "file/format/FrameDirectory.h"
#include "file/format/TransformChannels.h"
#include "file/io/ByteRange.h"
#include "file/io/Stream.h"
#include "file/reading/FileAttributeTables.h"
#include "file/reading/MeshSectionDecoding.h"
#include "file/reading/SequenceDecoder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace OrvaloQRVFile {

// File bytes kept in memory; an empty range means nothing is cached.
struct CachedByteRange {
    Orvalo::QRV::Encoding::ByteRange range;
    std::vector<uint8_t> bytes;

    // Forgets the range; the bytes stay as the buffer of the next read.
    void Clear();
    // True when the cache is filled and covers the whole non-empty range.
    bool Holds(const Orvalo::QRV::Encoding::ByteRange& wanted) const;
};

// Identifies a stored mesh as a frame uses it; compared as a u64 sequence.
using MeshKey = std::vector<uint64_t>;

class FrameReader {
public:
    // Reads through `stream` the file that `decoder` has opened, whose attribute
    // tables are `tables`; all three outlive the reader. `frameInfoSegment` holds
    // the whole frame info segment when it was read at open, else nothing.
    FrameReader(Orvalo::IStream& stream, const Orvalo::QRV::Encoding::SequenceDecoder& decoder,
        const FileAttributeTables& tables, CachedByteRange frameInfoSegment);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Rebuilds frame `frameIndex` (its position in the frame directory). On
    // failure `frame` is left as it was and the error says why.
    Orvalo::QRV::ResultCode ReadFrame(uint32_t frameIndex, Orvalo::QRV::EncodedFrame& frame, std::string& error);

private:
    struct SelectedComponent {
        uint32_t component = 0; // number among the file's components
        uint32_t attributeId = 0;
        uint32_t attributeIndex = 0; // in the init segment's attribute list
    };

    Orvalo::QRV::ResultCode ReadFrameImpl(uint32_t frameIndex, Orvalo::QRV::EncodedFrame& frame, std::string& error);
    Orvalo::QRV::ResultCode ReadDynamicPart(const Orvalo::QRV::Encoding::FrameDirectoryEntry& entry,
        const Orvalo::QRV::Encoding::FrameSummary& summary, const std::vector<SelectedComponent>& selected,
        Orvalo::QRV::EncodedFrame& frame, std::string& error);
    Orvalo::QRV::ResultCode ReadFrameInfo(uint32_t frameIndex);
    // The bytes of a non-empty range one of the caches holds, else an empty span.
    std::span<const uint8_t> CachedSection(const Orvalo::QRV::Encoding::ByteRange& range) const;
    Orvalo::QRV::ResultCode ReadSection(const Orvalo::QRV::Encoding::ByteRange& range, std::vector<uint8_t>& bytes);
    Orvalo::QRV::ResultCode ReadFrameData(CachedByteRange& cache, const Orvalo::QRV::Encoding::ByteRange& range);
    void ClearCachedRanges();

    Orvalo::IStream& stream;
    const Orvalo::QRV::Encoding::SequenceDecoder& decoder;
    const FileAttributeTables& tables;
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
