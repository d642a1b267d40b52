// The long-lived state of one open scene: the archive, its meshes and sockets with their
// readers, the scene's registries and layouts, the visibility table and the buffer pools.
#pragma once

#include "importer/mesh/FrameAssembly.h"
#include "importer/mesh/MeshReader.h"

#include "archive/AbcGeom.h"
#include "codec/values/AttributeRegistry.h"
#include "compression/engine/PartRegistry.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace AlembicImporter {

// Filled once by scene opening on one thread; afterwards frame loads read it concurrently,
// and only the pools, the material names, the part registry and the warned params change,
// each under its own lock.
struct ImporterState {
    Alembic::Abc::IArchive archive;
    // The meshes that are visible in some sample, in walk order: a mesh's position here is
    // its mesh index everywhere in the importer.
    std::vector<Alembic::AbcGeom::IPolyMesh> meshes;
    std::vector<std::vector<Alembic::AbcGeom::IXform>> meshParentChains; // nearest first
    std::vector<MeshReader> meshReaders;
    std::vector<uint32_t> meshGeometryIndex; // per mesh: its geometry id in parts
    Orvalo::QRV::Compression::PartRegistry parts;
    std::vector<Alembic::AbcGeom::IXform> socketXforms;
    // Per socket: the socket Xform itself, then its parent Xforms, nearest first.
    std::vector<std::vector<Alembic::AbcGeom::IXform>> socketChains;
    std::vector<std::string> socketNames;

    // Guards materialIndex and materialNames, which frame reading fills.
    std::mutex materialMutex;
    std::unordered_map<std::string, uint32_t> materialIndex;
    std::vector<std::string> materialNames; // in first-met order

    // The values the caller passed, not the compressor's cleared copy.
    Orvalo::QRV::CompressionSettings settings;

    std::vector<Orvalo::QRV::GeometryAttribute> geometryAttributes; // null names
    std::vector<uint64_t> geometryAttributeMasks; // per mesh
    std::shared_ptr<AttributeRegistry> attributeRegistry = std::make_shared<AttributeRegistry>();
    uint64_t customAttributeMask = 0;

    // FrameAssembly records not in use; no limit, never freed while the scene is open.
    std::mutex assemblyMutex;
    std::vector<std::unique_ptr<FrameAssembly>> assemblyPool;

    // Float arrays of released frames, at most floatBufferLimit of them.
    std::mutex floatBufferMutex;
    std::vector<std::vector<float>> floatBufferPool;
    uint64_t floatBufferLimit = 0;

    // One byte per mesh and frame, mesh-major (mesh m, frame f at m * visibilityStride + f):
    // 1 visible, 0 hidden.
    std::vector<uint8_t> visibility;
    uint32_t visibilityStride = 0; // the frame count
    uint8_t anyHidden = 0;

    // (mesh index, param label) pairs whose warning has been written.
    std::mutex warningMutex;
    std::vector<std::pair<uint64_t, std::string>> warnedParams;
};

} // namespace AlembicImporter
