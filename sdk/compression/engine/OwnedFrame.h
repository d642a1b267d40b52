// The compressor's own deep copy of a frame that a frame source delivered, so the source's
// buffers can be released at once and the frame added later, possibly on another thread.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/topology/AdjacencyMesh.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Orvalo::QRV::Compression {

// `view` equals the delivered record except that every pointer points into the members
// below. An array the source did not give (null begin) stays absent; one it gave but that
// holds nothing keeps a non-null begin equal to its end, so the copy is judged exactly as
// the delivered frame would be.
struct OwnedFrame {
    FrameData view;
    // The indices as triangles when their count is a positive multiple of 3...
    std::vector<Triangle> triangles;
    // ...otherwise as single values, when given.
    std::vector<uint32_t> looseIndices;
    std::vector<AttributeDesc> attributes;
    // Per attribute; moved into the raw frame when the frame is added.
    std::vector<std::vector<float>> vertexValues;
    std::vector<std::vector<int32_t>> vertexIntValues;
    std::vector<uint32_t> materialIds;
    std::vector<uint32_t> sourceVertexIds;
    std::vector<const char*> materialNames;
    std::vector<uint32_t> pieceIds;
    std::vector<PieceChange> pieceChanges;
    std::vector<GeometryData> geometries;
    std::vector<std::vector<GeometryAttribute>> geometryAttributes;
    std::vector<std::vector<float>> geometryValues;
    std::vector<std::vector<int32_t>> geometryIntValues;
    std::vector<uint32_t> geometryIds;
    std::vector<SocketData> sockets;
    // Every copied name. A deque never moves its elements when it grows, so the name
    // pointers stay valid.
    std::deque<std::string> strings;

    OwnedFrame() = default;
    OwnedFrame(const OwnedFrame&) = delete;
    OwnedFrame& operator=(const OwnedFrame&) = delete;
};

// Copies what the source delivered, without validating it. A geometry's attribute values
// are copied only when its attribute list has at most 64 entries, each with a known data
// type and a component count in range (1 to 4 for int32, 1 to 64 otherwise): otherwise the
// count to read would be the source's garbage, and validation refuses such a list anyway.
std::unique_ptr<OwnedFrame> CopySourceFrame(const FrameData& loaded);

} // namespace Orvalo::QRV::Compression
