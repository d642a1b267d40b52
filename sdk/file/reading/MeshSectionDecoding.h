// A mesh rebuilt from its sections in the payload: the ranges of one stored mesh,
// its counts, the mesh decoded last whose streams may be copied, and
// DecodeMeshletSections, which reads and parses every stream in parallel.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "file/format/SectionTriple.h"
#include "file/io/ByteRange.h"
#include "file/io/SectionReader.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace OrvaloQRVFile {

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

// What tells the next decode which streams of a decoded mesh it may take
// over: the triples of its streams (topology first, then its components) and
// the words of their code tables.
struct MeshStreamKeys {
    std::vector<Orvalo::QRV::Encoding::SectionTriple> triples;
    std::vector<std::vector<uint32_t>> codeTables;
};

// The mesh decoded from sections last, with the keys of its streams.
struct ReferenceMesh {
    std::shared_ptr<const OrvaloMesh> mesh;
    MeshStreamKeys keys;
};

// Rebuilds one mesh from its sections. Streams whose triple equals one of the
// reference mesh's are copied from it; the others are parsed in parallel, and
// those whose code-table words equal those of one of the reference mesh's
// streams take that stream's decode tables over instead of building them.
// Returns the mesh and the keys of its streams. `view`, when set, gives the
// streams' bytes where the reader holds them already.
Orvalo::QRV::ResultCode DecodeMeshletSections(const Orvalo::QRV::Encoding::SectionReader& reader,
    const MeshSectionRanges& ranges, std::span<const uint32_t> componentIds,
    std::span<const uint32_t> componentDataTypes, const MeshCounts& counts, bool predictFromPreviousVertex,
    const ReferenceMesh* reference, std::shared_ptr<OrvaloMesh>& mesh, MeshStreamKeys& keys, std::string& error,
    const Orvalo::QRV::Encoding::SectionView& view = {});

} // namespace OrvaloQRVFile
