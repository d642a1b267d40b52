// The engine behind a SequenceReader: one open .qrvm file, the description of the
// sequence copied from it once, and the decoding of frames by frame number with a
// cache of the last decoded mesh.
#pragma once

#include "OrvaloQRVSDK.h"
#include "decompression/DecodedFrameImpl.h"
#include "decompression/DecodedMesh.h"
#include "file/reading/SequenceFileReader.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AttributeRegistry;
class OrvaloMesh;

namespace Orvalo::QRV::Decompression {

// Opened once; afterwards only the decoded-mesh cache changes. DecodeFrame may run
// on several threads at once.
class GeometrySequenceReader {
public:
    GeometrySequenceReader();
    GeometrySequenceReader(const GeometrySequenceReader&) = delete;
    GeometrySequenceReader& operator=(const GeometrySequenceReader&) = delete;

    // Opens the file and fills the description; a failure is the file reader's,
    // code and message unchanged. Called once, before anything else.
    ResultCode Open(const std::string& path, std::string& message);

    // Fixed once the file is open; everything it points to lives as long as this.
    const SequenceInfo& Info() const { return info; }

    // A new frame with this frame number; `frame` is written only on success.
    ResultCode DecodeFrame(int32_t frameNumber, bool expandGeometryAttributes, std::unique_ptr<DecodedFrameImpl>& frame,
        std::string& message);

private:
    // The decoded mesh of the frame's stored mesh: the cached one when it was made
    // from this very mesh object, else a new one (then cached).
    ResultCode FindOrBuildDecodedMesh(int32_t frameNumber, const std::shared_ptr<const OrvaloMesh>& mesh,
        std::shared_ptr<const DecodedMesh>& decoded, std::string& message);

    OrvaloQRVFile::SequenceFileReaderHandle fileReader;
    // Serialises the file reader's ReadFrame, which keeps state between calls, and
    // guards lastMesh, cacheKey and cachedMesh. Never held while meshlets are
    // decoded or a frame is assembled.
    std::mutex mutex;
    // The mesh of the last frame read that had one: holding it keeps the file
    // reader handing the frames of its run this same object.
    std::shared_ptr<const OrvaloMesh> lastMesh;
    // The mesh object cachedMesh was decoded from; compared by identity.
    std::shared_ptr<const OrvaloMesh> cacheKey;
    std::shared_ptr<const DecodedMesh> cachedMesh;
    std::vector<std::string> materialNames;
    std::vector<const char*> materialNamePointers;
    // These point into the file reader's parsed init segment.
    std::vector<const char*> geometryNames;
    std::vector<const char*> socketNames;
    std::vector<SequencePart> parts;
    // The geometry of every part.
    std::vector<uint32_t> partGeometries;
    std::vector<AttributeInfo> attributes;
    // The unclamped type of every attribute, in file order.
    std::vector<uint32_t> attributeTypeOrder;
    std::vector<GeometryAttribute> geometryAttributes;
    // The geometry attributes with unclamped types and no names, as decoding uses them.
    std::vector<GeometryAttribute> geometryAttributeLayout;
    std::vector<MetadataEntry> metadata;
    std::shared_ptr<const AttributeRegistry> registry;
    SequenceInfo info;
};

} // namespace Orvalo::QRV::Decompression
