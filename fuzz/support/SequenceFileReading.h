// A .qrvm file opened and read the way the SDK's exports do: through a path, with the
// sequence file reader, every frame rebuilt in turn and then decoded as a player
// decodes it.
#pragma once

#include "support/FuzzTarget.h"
#include "support/ScratchFile.h"

#include "codec/meshlets/MeshletDecoder.h"
#include "file/reading/SequenceFileReader.h"

#include <bit>
#include <string>
#include <vector>

namespace Orvalo::QRV::Fuzzing {

// Damaged directories may claim many frames; a few show whether reading them is safe.
inline constexpr uint32_t kMaxFramesRead = 32;
// Output values a frame's mesh may decode into here: enough for every seed, small
// enough that the harness's own buffers stay far below the allocation limit.
inline constexpr uint64_t kMaxDecodedValues = uint64_t(1) << 22;

// What a player asks of one read frame; the seeds check they reach each of them.
struct FrameDecodeCounts {
    uint32_t frames = 0;
    uint32_t meshes = 0; // frames with a mesh whose meshlets decoded
    uint32_t dynamicMeshes = 0; // frames whose replaced meshlets decoded too
};

// Per attribute (a run of components of one type) one array its components share,
// as a player lays out decoded vertices; a two-component normal is an octahedral
// pair that the decoder expands to x, y, z in a stride of 3.
struct AttributeArrays {
    std::vector<std::vector<uint32_t>> arrays;
    std::vector<uint32_t> runOf; // per component, its array
    std::vector<ComponentOutput> outputs;
    int32_t row = -1;
};

inline AttributeArrays LayOutAttributes(const OrvaloMesh& mesh)
{
    AttributeArrays layout;
    const uint32_t count = mesh.componentCount;
    // A mesh whose types do not cover its components gets one array per component.
    const bool typed = mesh.componentTypes.size() == count;
    uint32_t normals = 0;
    for (uint32_t c = 0; typed && c < count; ++c)
        normals += mesh.componentTypes[c] == ORVALO_QRV_ATTRIBUTE_NORMAL ? 1 : 0;
    layout.outputs.resize(count);
    layout.runOf.resize(count);
    for (uint32_t first = 0; first < count;) {
        uint32_t end = first + 1;
        while (typed && end < count && mesh.componentTypes[end] == mesh.componentTypes[first])
            ++end;
        const bool octahedral
            = typed && mesh.componentTypes[first] == ORVALO_QRV_ATTRIBUTE_NORMAL && normals == 2 && end - first == 2;
        const uint64_t stride = end - first + (octahedral ? 1 : 0);
        if (octahedral)
            layout.row = int32_t(first);
        layout.arrays.emplace_back(size_t(mesh.vertexCount * stride));
        std::vector<uint32_t>& array = layout.arrays.back();
        for (uint32_t c = first; c < end; ++c) {
            // No vertices: no output, and no offset from a null pointer.
            if (!array.empty())
                layout.outputs[c] = { array.data() + (c - first), stride };
            layout.runOf[c] = uint32_t(layout.arrays.size() - 1);
        }
        first = end;
    }
    return layout;
}

// The stream sets of a read mesh carry the reader's lookup, the one the decoder
// would otherwise make of their tables.
inline void CheckCarriedLookups(const OrvaloMesh& mesh)
{
    const auto check = [](const Encoding::HuffmanStreamSet& set) {
        ORVALO_QRV_FUZZ_CHECK(set.readerLookup.Built() && set.readerLookup == Encoding::MakeSymbolLookup(set));
    };
    check(mesh.topology);
    for (const Encoding::ComponentStreams& set : mesh.componentStreams)
        check(set);
}

// Decodes a frame the reader accepted, as a player would next: every meshlet into
// attribute arrays and an index list, the parts' triangle runs, and for a dynamic
// frame the replaced meshlets' values decoded over copies of the arrays they change.
// A failure is a code with a message, whatever the file held.
inline ResultCode DecodeReadFrame(
    const EncodedFrame& frame, const Encoding::InitSegmentRecord& init, FrameDecodeCounts& counts, std::string& message)
{
    ++counts.frames;
    if (FrameHasNoMesh(frame))
        return ResultCode::Success;
    const OrvaloMesh& mesh = *frame.mesh;
    const bool dynamic = FrameHasMeshData(frame);
    CheckCarriedLookups(mesh);
    if (frame.dynamicMesh)
        CheckCarriedLookups(*frame.dynamicMesh);
    // Arrays, their copies for a dynamic frame, and the index list.
    const uint64_t values = uint64_t(mesh.triangleCount) * 3
        + uint64_t(mesh.vertexCount) * (uint64_t(mesh.componentCount) + 1) * (dynamic ? 2 : 1);
    if (values > kMaxDecodedValues)
        return ResultCode::Success;

    AttributeArrays base = LayOutAttributes(mesh);
    std::vector<uint32_t> triangles(size_t(mesh.triangleCount) * 3);
    ResultCode result = DecodeMesh(mesh, nullptr, {}, {}, triangles.data(), base.outputs, base.row, message);
    if (result != ResultCode::Success)
        return result;

    // The reader validated the meshlets against the frame header and the parts, so
    // every triangle lies in exactly one run of a known part.
    uint64_t covered = 0;
    for (const OrvaloQRVFile::PartTriangleRange& range : OrvaloQRVFile::PartMeshletRanges(mesh)) {
        ORVALO_QRV_FUZZ_CHECK(range.part < init.parts.size());
        ORVALO_QRV_FUZZ_CHECK(uint64_t(range.firstTriangle) + range.triangleCount <= mesh.triangleCount);
        covered += range.triangleCount;
    }
    ORVALO_QRV_FUZZ_CHECK(covered == mesh.triangleCount);
    for (uint32_t index : triangles)
        ORVALO_QRV_FUZZ_CHECK(index < mesh.vertexCount);
    ++counts.meshes;
    if (!dynamic)
        return ResultCode::Success;

    // Only the attributes a mapped component belongs to are copied and decoded again.
    const std::vector<uint32_t>& mapping = frame.dynamicComponentMapping;
    std::vector<int32_t> signedMapping(mapping.size());
    for (size_t c = 0; c < mapping.size(); ++c)
        signedMapping[c] = std::bit_cast<int32_t>(mapping[c]);
    std::vector<bool> changes(base.arrays.size(), false);
    for (uint32_t c = 0; c < mesh.componentCount; ++c) {
        if (c >= mapping.size() || mapping[c] != 0xFFFFFFFFu)
            changes[base.runOf[c]] = true;
    }
    std::vector<std::vector<uint32_t>> copies(base.arrays.size());
    std::vector<ComponentOutput> outputs(mesh.componentCount);
    for (uint32_t c = 0; c < mesh.componentCount; ++c) {
        const uint32_t run = base.runOf[c];
        if (!changes[run] || base.outputs[c].pointer == nullptr)
            continue;
        if (copies[run].empty())
            copies[run] = base.arrays[run];
        const ptrdiff_t offset = static_cast<const uint32_t*>(base.outputs[c].pointer) - base.arrays[run].data();
        outputs[c] = { copies[run].data() + offset, base.outputs[c].stride };
    }
    result = DecodeMaskedMeshlets(
        mesh, *frame.dynamicMesh, frame.dynamicMeshletMask, signedMapping, outputs, base.row, message);
    if (result == ResultCode::Success)
        ++counts.dynamicMeshes;
    return result;
}

// What the reader hands out besides the mesh: one transform per geometry and per
// socket of the file, and geometry attribute values that fill exactly the slots
// their masks select.
inline void CheckFrameRecords(const EncodedFrame& frame, const Encoding::InitSegmentRecord& init)
{
    ORVALO_QRV_FUZZ_CHECK(frame.geometryTransforms.size() == init.geometryNames.size());
    ORVALO_QRV_FUZZ_CHECK(frame.socketTransforms.size() == init.socketNames.size());
    if (init.geometryAttributes.empty()) {
        ORVALO_QRV_FUZZ_CHECK(frame.geometryAttributeValues.empty());
        return;
    }
    ORVALO_QRV_FUZZ_CHECK(frame.geometryAttributeMasks.size() == init.geometryNames.size());
    uint64_t expected = 0;
    for (uint64_t mask : frame.geometryAttributeMasks) {
        for (size_t k = 0; k < init.geometryAttributes.size() && k < 64; ++k)
            expected += (mask >> k & 1) != 0 ? init.geometryAttributes[k].components : 0;
    }
    ORVALO_QRV_FUZZ_CHECK(frame.geometryAttributeValues.size() == expected);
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
    const Encoding::InitSegmentRecord& init = OrvaloQRVFile::SequenceFileReader::GetInitSegment(handle);
    const uint32_t frameCount = OrvaloQRVFile::SequenceFileReader::GetFrameCount(handle);
    FrameDecodeCounts counts;
    for (uint32_t i = 0; i < frameCount && i < kMaxFramesRead; ++i) {
        EncodedFrame frame;
        std::string frameError;
        const ResultCode read = OrvaloQRVFile::SequenceFileReader::ReadFrame(handle, i, frame, frameError);
        ORVALO_QRV_FUZZ_CHECK(read == ResultCode::Success || !frameError.empty());
        if (read != ResultCode::Success)
            continue;
        CheckFrameRecords(frame, init);
        std::string message;
        const ResultCode decoded = DecodeReadFrame(frame, init, counts, message);
        ORVALO_QRV_FUZZ_CHECK(decoded == ResultCode::Success || !message.empty());
    }
}

} // namespace Orvalo::QRV::Fuzzing
