// One loaded frame of an archive: what frame reading produced, and every array the
// compressor's FrameData points into from load until release.
#pragma once

#include "OrvaloQRVSDK.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace AlembicImporter {

using FloatMatrix = std::array<float, 16>; // column-major, column vectors

inline constexpr FloatMatrix kIdentityMatrix { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

// The values of one vertex attribute of a frame, one vertex per triangle corner.
struct VertexAttributeValues {
    uint32_t kind = 0; // the attribute type; custom kinds are 7 and 10 to 63
    // From the float-buffer pool, and back to it on release; int32 values stored bit for bit.
    std::vector<float> values;
    uint32_t components = 0;
    uint32_t dataType = ORVALO_QRV_DATA_FLOAT32;
};

// Mesh statuses of a frame, one byte per mesh of the scene.
enum MeshStatus : uint8_t {
    kMeshNotRead = 0, // the frame failed at an earlier mesh
    kMeshRead = 1,
    kMeshDropped = 2, // its world transform is not finite: its triangles are not in the frame
    kMeshHidden = 3,
};

struct ImportedFrame {
    // Filled by frame reading.
    std::vector<uint32_t> indices; // three per triangle
    std::vector<uint32_t> partIds; // per triangle: the (geometry, material) part
    // Per part id: bit k set when the attribute of kind k is present for that part's mesh;
    // all ones means all.
    std::vector<uint64_t> partAttributeMasks;
    std::vector<FloatMatrix> readTransforms; // per geometry id
    // Per geometry id: bit j set when entry j of the scene's geometry attributes has a value.
    std::vector<uint64_t> geometryValueMasks;
    // The set entries' values, geometry after geometry, in list order (int32 bit for bit).
    std::vector<float> geometryValues;
    std::map<int32_t, VertexAttributeValues> vertexAttributes; // ascending kind
    std::vector<uint32_t> sourceVertexIds; // per vertex
    std::vector<uint8_t> meshStatuses; // MeshStatus per mesh of the scene

    // Filled by FillFrameData for the compressor.
    std::vector<FloatMatrix> geometryTransforms; // per geometry id
    std::vector<Orvalo::QRV::GeometryData> geometryRecords;
    std::vector<std::vector<Orvalo::QRV::GeometryAttribute>> geometryAttributeLists;
    std::vector<std::vector<float>> geometryFloatValues;
    std::vector<std::vector<int32_t>> geometryIntValues;
    std::vector<FloatMatrix> socketTransforms;
    std::vector<Orvalo::QRV::SocketData> socketRecords;
    std::vector<Orvalo::QRV::AttributeDesc> attributeDescs;
    // Per entry of attributeDescs: the int32 copy of an int32 attribute, empty otherwise.
    std::vector<std::vector<int32_t>> intVertexValues;
    std::vector<std::string> materialNameCopies;
    std::vector<const char*> materialNamePointers;
    std::vector<uint32_t> materialIds; // per triangle
    std::vector<uint32_t> geometryIds; // per triangle
};

} // namespace AlembicImporter
