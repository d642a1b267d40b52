// A .qrvm file opened and read the way the SDK's exports do: through a path, with the
// sequence file reader, every frame rebuilt in turn.
#pragma once

#include "support/FuzzTarget.h"
#include "support/ScratchFile.h"

#include "codec/MeshletDecoder.h"
#include "file/SequenceFileReader.h"

#include <vector>

namespace Orvalo::QRV::Fuzzing {

// Damaged directories may claim many frames; a few show whether reading them is safe.
inline constexpr uint32_t kMaxFramesRead = 32;
// Output values a frame's mesh may decode into here: enough for every seed, small
// enough that the harness's own buffers stay far below the allocation limit.
inline constexpr uint64_t kMaxDecodedValues = uint64_t(1) << 22;

// Decodes a mesh the reader accepted, as a player would next: it must succeed or
// fail with a message, whatever the file held.
inline void DecodeFrameMesh(const OrvaloMesh& mesh)
{
    const uint64_t values = uint64_t(mesh.triangleCount) * 3 + uint64_t(mesh.vertexCount) * mesh.componentCount;
    if (values > kMaxDecodedValues)
        return;
    std::vector<uint32_t> triangles(size_t(mesh.triangleCount) * 3);
    std::vector<std::vector<uint32_t>> componentValues(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount));
    std::vector<ComponentOutput> outputs(mesh.componentCount);
    for (uint32_t c = 0; c < mesh.componentCount; ++c)
        outputs[c] = { componentValues[c].data(), 1 };
    std::string message;
    const ResultCode decoded = DecodeMesh(mesh, nullptr, {}, {}, triangles.data(), outputs, -1, message);
    ORVALO_QRV_FUZZ_CHECK(decoded == ResultCode::Success || !message.empty());
}

inline void ReadSequenceFile(const uint8_t* data, size_t size)
{
    static ScratchFile scratch("input.qrvm");
    const std::string& path = scratch.Write(data, size);
    OrvaloQRVFile::SequenceFileReaderHandle handle;
    std::string error;
    const ResultCode opened = OrvaloQRVFile::SequenceFileReader::Open(handle, path, error);
    ORVALO_QRV_FUZZ_CHECK((opened == ResultCode::Success) == (handle != nullptr));
    ORVALO_QRV_FUZZ_CHECK(opened == ResultCode::Success || !error.empty());
    if (opened != ResultCode::Success)
        return;
    const uint32_t frameCount = OrvaloQRVFile::SequenceFileReader::GetFrameCount(handle);
    for (uint32_t i = 0; i < frameCount && i < kMaxFramesRead; ++i) {
        EncodedFrame frame;
        std::string frameError;
        const ResultCode read = OrvaloQRVFile::SequenceFileReader::ReadFrame(handle, i, frame, frameError);
        ORVALO_QRV_FUZZ_CHECK(read == ResultCode::Success || !frameError.empty());
        if (read == ResultCode::Success && frame.mesh != nullptr)
            DecodeFrameMesh(*frame.mesh);
    }
}

} // namespace Orvalo::QRV::Fuzzing
