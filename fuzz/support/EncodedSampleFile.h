// A real .qrvm file for the targets that read frames: grid meshes encoded by the mesh
// encoder and written by the sequence file writer, so that the mesh sections hold
// decodable streams and mutations reach mesh decoding instead of stopping at the first
// size check.
#pragma once

#include "support/FuzzTarget.h"
#include "support/SampleFiles.h"
#include "support/ScratchFile.h"
#include "support/SequenceFileReading.h"

#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "file/format/EncodedFrame.h"
#include "file/format/SequenceDescription.h"
#include "file/reading/SequenceFileReader.h"
#include "file/writing/SequenceFileWriter.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Orvalo::QRV::Fuzzing {

inline constexpr size_t kFileIdOffset = 24;

// A w x h grid of quads, two triangles each, with positions and texture coordinates;
// `lift` moves the heights so two grids of one size still differ in their values.
inline std::shared_ptr<const OrvaloMesh> EncodeSampleGrid(uint32_t w, uint32_t h, float lift)
{
    std::vector<float> positions;
    std::vector<float> texcoords;
    for (uint32_t y = 0; y <= h; ++y) {
        for (uint32_t x = 0; x <= w; ++x) {
            positions.insert(positions.end(), { float(x), float(y), 0.25f * float((x * 7 + y * 3) % 5) + lift });
            texcoords.insert(texcoords.end(), { float(x) / float(w), float(y) / float(h) });
        }
    }
    std::vector<Triangle> triangles;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = y * (w + 1) + x;
            triangles.push_back({ v, v + 1, v + w + 1 });
            triangles.push_back({ v + 1, v + w + 2, v + w + 1 });
        }
    }
    const std::vector<uint32_t> parts(triangles.size(), 0);
    std::vector<AttributeDesc> attributes(2);
    attributes[0].type = ORVALO_QRV_ATTRIBUTE_POSITION;
    attributes[0].components = 3;
    attributes[0].dataType = ORVALO_QRV_DATA_FLOAT32;
    attributes[0].dataBegin = positions.data();
    attributes[0].dataEnd = positions.data() + positions.size();
    attributes[1].type = ORVALO_QRV_ATTRIBUTE_TEXCOORD;
    attributes[1].components = 2;
    attributes[1].dataType = ORVALO_QRV_DATA_FLOAT32;
    attributes[1].dataBegin = texcoords.data();
    attributes[1].dataEnd = texcoords.data() + texcoords.size();

    auto mesh = std::make_shared<OrvaloMesh>();
    EncodeMesh(*mesh, triangles, attributes, parts, CompressionSettings {}, {}, {}, {});
    if (!mesh->error.empty()) {
        std::fprintf(stderr, "sample grid does not encode: %s\n", mesh->error.c_str());
        std::abort();
    }
    return mesh;
}

// Aborts unless every frame of the file at `path` reads and decodes as a player
// decodes it, reaching the expected counts: a seed that fails early would leave the
// mesh decoding of the targets unexercised.
inline void ExpectSampleDecodes(const std::string& path, const FrameDecodeCounts& expected)
{
    const auto fail = [](const std::string& what) {
        std::fprintf(stderr, "sample file: %s\n", what.c_str());
        std::abort();
    };
    OrvaloQRVFile::SequenceFileReaderHandle handle;
    std::string error;
    if (OrvaloQRVFile::SequenceFileReader::Open(handle, path, error) != ResultCode::Success)
        fail("does not open: " + error);
    const Encoding::InitSegmentRecord& init = OrvaloQRVFile::SequenceFileReader::GetInitSegment(handle);
    if (OrvaloQRVFile::SequenceFileReader::GetFrameCount(handle) != expected.frames)
        fail("wrong frame count");
    FrameDecodeCounts counts;
    for (uint32_t i = 0; i < expected.frames; ++i) {
        EncodedFrame frame;
        if (OrvaloQRVFile::SequenceFileReader::ReadFrame(handle, i, frame, error) != ResultCode::Success)
            fail("frame " + std::to_string(i) + " does not read: " + error);
        CheckFrameRecords(frame, init);
        std::string message;
        if (DecodeReadFrame(frame, init, counts, message) != ResultCode::Success)
            fail("frame " + std::to_string(i) + " does not decode: " + message);
    }
    if (counts.meshes != expected.meshes || counts.dynamicMeshes != expected.dynamicMeshes)
        fail("decoded " + std::to_string(counts.meshes) + " meshes and " + std::to_string(counts.dynamicMeshes)
            + " dynamic ones, expected " + std::to_string(expected.meshes) + " and "
            + std::to_string(expected.dynamicMeshes));
}

// The bytes of a file the writer wrote, with a fixed file identifier in place of the
// one it drew, so that writing the seeds again leaves the committed corpus as it is.
inline std::vector<uint8_t> ReadWrittenSample(const std::string& path, uint8_t idBase)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < Encoding::kFileHeaderSize) {
        std::fprintf(stderr, "sample file %s is too short\n", path.c_str());
        std::abort();
    }
    for (size_t i = 0; i < 16; ++i)
        bytes[kFileIdOffset + i] = uint8_t(idBase + i);
    RepairHeaderChecksum(bytes);
    return bytes;
}

// Four frames: a 12 x 12 grid (288 triangles), the same mesh object again (stored once,
// referred to by the second frame), a 9 x 7 grid, and the first grid with other heights.
inline std::vector<uint8_t> SampleEncodedSequenceFile()
{
    const std::shared_ptr<const OrvaloMesh> first = EncodeSampleGrid(12, 12, 0.0f);
    const std::shared_ptr<const OrvaloMesh> second = EncodeSampleGrid(9, 7, 0.5f);
    const std::shared_ptr<const OrvaloMesh> lifted = EncodeSampleGrid(12, 12, 1.0f);
    std::vector<EncodedFrame> frames;
    int32_t number = 0;
    for (const std::shared_ptr<const OrvaloMesh>& mesh : { first, first, second, lifted }) {
        EncodedFrame frame;
        InitEncodedFrame(frame);
        frame.frameNumber = number;
        frame.mesh = mesh;
        TransformMatrix transform {};
        transform[0] = transform[5] = transform[10] = transform[15] = 1.0f;
        transform[12] = 0.5f * float(number);
        frame.geometryTransforms = { transform };
        frame.metadata = { { "frame", std::to_string(number) } };
        frames.push_back(std::move(frame));
        number += number == 1 ? 2 : 1; // a gap in the frame numbers
    }

    SequenceDescription description;
    description.playbackInfo = { 24, 1, 1 };
    description.materialNames = { "grid" };
    description.geometryNames = { "body" };
    description.parts = { { 0, 0 } };
    description.metadata = { { "scene", "grids" } };

    // The writer writes paths only; its output is read back from a scratch file.
    ScratchFile scratch("encoded.qrvm");
    const std::string path = scratch.Write(nullptr, 0);
    std::string error;
    if (OrvaloQRVFile::WriteSequenceFile(path, frames, description, error) != ResultCode::Success) {
        std::fprintf(stderr, "encoded sample file does not write: %s\n", error.c_str());
        std::abort();
    }
    const std::vector<uint8_t> bytes = ReadWrittenSample(path, 0xC0);
    const uint32_t frameCount = uint32_t(frames.size());
    ExpectSampleDecodes(scratch.Write(bytes.data(), bytes.size()), { frameCount, frameCount, 0 });
    return bytes;
}

} // namespace Orvalo::QRV::Fuzzing
