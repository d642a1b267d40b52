// One indexed triangle mesh compressed on its own: the checks of the mesh and the
// settings, the weld, and the encoding with an optional meshlet partition and meshlet
// topology taken over from a mesh compressed before.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeRegistry.h"
#include "compression/single/CompressedMeshImpl.h"

#include <string>

namespace Orvalo::QRV::Compression {

// Checks the settings and the mesh, registers its attributes in the registry (a fresh one
// per mesh, so custom types are numbered in attribute order), welds the mesh when
// optimizeMesh is set and no partition is given, and encodes it into `encoded`, keeping
// its partition and meshlet records when it cut its own meshlets. The mesh record is only
// read. A failing check: InvalidArguments (or the validators' own code) with its message;
// an encoder failure: GeneralFailure with the encoder's text, `encoded` then unspecified.
ResultCode EncodeSingleMesh(const MeshData& meshData, const CompressionSettings& settings,
    const MeshletTriangleLists* partition, const CompressedMeshImpl* reuseMeshletTopology, OrvaloMesh& encoded,
    AttributeRegistry& registry, std::string& message);

} // namespace Orvalo::QRV::Compression
