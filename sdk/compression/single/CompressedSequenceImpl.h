// A compressed sequence as one allocation: the public CompressedSequence record the host
// reads, followed by the private part that owns everything it points to, built as a
// snapshot of a finished compressor's in-memory sequence.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/engine/InMemorySequence.h"
#include "compression/single/CompressedMeshImpl.h"
#include "file/format/EncodedFrame.h"
#include "file/format/MetadataPair.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Orvalo::QRV::Compression {

// A dynamic part owns its mesh, which no other frame shares.
struct CompressedDynamicPartImpl final : CompressedDynamicPart {
    CompressedDynamicPartImpl();
    CompressedDynamicPartImpl(const CompressedDynamicPartImpl&) = delete;
    CompressedDynamicPartImpl& operator=(const CompressedDynamicPartImpl&) = delete;

    std::unique_ptr<CompressedMeshImpl> ownMesh;
    std::vector<uint32_t> changedMeshletMask;
    std::vector<int32_t> componentMap;
};

// The public record is the base, so a CompressedSequence* handed to the host converts back
// to its CompressedSequenceImpl. Copies everything it shows: it stays valid after the
// compressor is released. Destroying it frees each distinct mesh once.
struct CompressedSequenceImpl final : CompressedSequence {
    // Zeros and null spans, playback 30/1/1.
    CompressedSequenceImpl();
    CompressedSequenceImpl(const CompressedSequenceImpl&) = delete;
    CompressedSequenceImpl& operator=(const CompressedSequenceImpl&) = delete;

    // Per frame.
    std::vector<const CompressedMesh*> meshPointers;
    std::vector<uint32_t> meshSources;
    std::vector<const CompressedDynamicPart*> dynamicPartPointers;
    std::vector<int32_t> numbers;
    std::vector<std::unique_ptr<CompressedDynamicPartImpl>> ownedDynamicParts;
    // The sequence's names, each list's strings with the pointers to them.
    std::vector<std::string> materialNameStrings;
    std::vector<const char*> materialNamePointers;
    std::vector<std::string> geometryNameStrings;
    std::vector<const char*> geometryNamePointers;
    std::vector<std::string> socketNameStrings;
    std::vector<const char*> socketNamePointers;
    std::vector<Decompression::SequencePart> partRecords;
    // Frame after frame, one per geometry, and one per socket.
    std::vector<Decompression::DecodedGeometry> geometryRecords;
    std::vector<TransformMatrix> socketTransformValues;
    // What the geometry records' value pointers point into.
    std::vector<float> floatValues;
    std::vector<int32_t> intValues;
    // The vertex attributes' names, then the geometry attributes'.
    std::vector<std::string> attributeNames;
    std::vector<GeometryAttribute> attributeRecords;
    std::vector<GeometryAttribute> geometryAttributeRecords;
    std::vector<Encoding::MetadataPair> metadataPairs;
    std::vector<MetadataEntry> metadataEntries;
    std::vector<std::vector<Encoding::MetadataPair>> frameMetadataPairs;
    std::vector<std::vector<MetadataEntry>> frameMetadataEntries;
    std::vector<MetadataSpan> frameMetadataSpans;
    // Every mesh `meshes` points at, once: the one place they are freed.
    std::vector<std::unique_ptr<CompressedMeshImpl>> distinctMeshes;
};

// A new record from the in-memory sequence of a compressor that finished without an output
// file. Frames that share one encoded mesh object share one CompressedMesh.
std::unique_ptr<CompressedSequenceImpl> BuildCompressedSequence(const InMemorySequence& sequence);

} // namespace Orvalo::QRV::Compression
