// Sequences of frames through a real compressor, as a host adds them: runs that continue or
// break (moved vertices, parted welds, other materials, source or piece ids, piece changes),
// frames without geometry, and frames that repeat an earlier mesh with any index and any of
// the spans, geometry names and geometry attributes they must or must not carry; in memory
// or streamed to a file, with or without trimming.
//
// Oracles: every AddFrame succeeds or is refused with InvalidArguments and the frame's
// label; Finish succeeds unless no frame kept a mesh; a finished in-memory sequence has one
// mesh source index per frame, each naming a frame at or before its own; every file written
// opens in the sequence reader and every frame of it decodes.
//
// Input: one settings byte, then up to kMaxFrames records of kFrameBytes bytes (missing
// bytes count as zero).
#include "support/FuzzTarget.h"
#include "support/ScratchFile.h"

#include "OrvaloQRVSDK.h"
#include "compression/GeometrySequenceCompressor.h"
#include "compression/api/SequenceCompressorImpl.h"
#include "platform/Parallel.h"

#include <array>
#include <memory>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr size_t kMaxFrames = 5;
constexpr size_t kFrameBytes = 8;
// A grid of kCells x kCells quads in each of two geometries.
constexpr uint32_t kCells = 2;
constexpr uint32_t kSide = kCells + 1;
constexpr uint32_t kGridVertices = kSide * kSide;

// Settings byte: bit 0 partialMeshletDedup, 1 bakeGeometryTransforms, 2 trimEmptyFrames,
// 3 an output file, 4 frames give the geometries "a" and "b", 5 sockets.
struct FrameRecord {
    uint8_t kind = 0; // mod 4: 0 grid, 1 without geometry, 2 repeat, 3 grid of another topology
    int8_t repeatIndex = 0; // repeatsMeshOfFrame, sign included
    uint8_t carried = 0; // repeats: bit k carries the k-th span it must not carry
    uint8_t names = 0; // repeats: which geometry names, in which order
    uint8_t movedVertex = 0; // grids: a vertex whose z moves by (moveBy - 128) / 64
    uint8_t moveBy = 128;
    // grids: bit 0 source ids, 1 piece ids, 2-3 piece changes, 4 a material flip, 5 a parted
    // weld, 6 every vertex alike
    uint8_t ids = 0;
    uint8_t numberStep = 1; // frame number minus the previous one
};

// The host's arrays of one frame, alive while the frame is added.
struct HostFrame {
    std::vector<uint32_t> indices;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<AttributeDesc> attributes;
    std::vector<uint32_t> materialIds;
    std::vector<uint32_t> sourceIds;
    std::vector<uint32_t> pieceIds;
    std::vector<PieceChange> pieceChanges;
    std::vector<GeometryData> geometries;
    std::vector<uint32_t> geometryIds;
    std::vector<GeometryAttribute> geometryAttributes;
    std::vector<float> geometryValues;
    std::vector<SocketData> sockets;
    FrameData frame;
};

AttributeDesc Attribute(uint32_t type, const std::vector<float>& values)
{
    AttributeDesc desc {};
    desc.type = type;
    desc.components = 3;
    desc.dataBegin = values.empty() ? nullptr : values.data();
    desc.dataEnd = values.empty() ? nullptr : values.data() + values.size();
    return desc;
}

GeometryData NamedGeometry(const char* name)
{
    GeometryData geometry;
    geometry.name = name;
    return geometry;
}

// Two grids, one per geometry; the second topology drops the last quad of each.
void MakeGrid(HostFrame& host, const FrameRecord& record, bool geometries)
{
    const uint32_t quads = record.kind % 4 == 3 ? kCells * kCells - 1 : kCells * kCells;
    for (uint32_t g = 0; g < 2; ++g) {
        const uint32_t first = g * kGridVertices;
        for (uint32_t q = 0; q < quads; ++q) {
            const uint32_t v = first + (q / kCells) * kSide + q % kCells;
            host.indices.insert(host.indices.end(), { v, v + 1, v + kSide, v + 1, v + kSide + 1, v + kSide });
            host.materialIds.insert(host.materialIds.end(), { g, g });
            host.geometryIds.insert(host.geometryIds.end(), { g, g });
        }
        for (uint32_t v = 0; v < kGridVertices; ++v) {
            host.positions.insert(host.positions.end(), { float(v % kSide), float(v / kSide), 0.5f * float(g) });
            host.normals.insert(host.normals.end(), { 0.0f, 0.0f, 1.0f });
        }
    }
    const uint32_t vertices = 2 * kGridVertices;
    host.positions[(record.movedVertex % vertices) * 3 + 2] += float(int(record.moveBy) - 128) / 64.0f;
    if (record.ids & 32) {
        // Duplicate a vertex with another normal: welded frames part here.
        host.positions.insert(host.positions.end(), host.positions.begin(), host.positions.begin() + 3);
        host.normals.insert(host.normals.end(), { 0.0f, 1.0f, 0.0f });
        host.indices[0] = vertices;
    }
    const uint32_t vertexCount = uint32_t(host.positions.size() / 3);
    if (record.ids & 1)
        for (uint32_t v = 0; v < vertexCount; ++v)
            host.sourceIds.push_back(v / 2);
    if (record.ids & 2)
        for (uint32_t t = 0; t < host.materialIds.size(); ++t)
            host.pieceIds.push_back(t / 4);
    if ((record.ids & 2) && (record.ids & 12) != 0) {
        if (record.ids & 4)
            host.pieceChanges.push_back({ 0, 0b10 });
        if (record.ids & 8)
            host.pieceChanges.push_back({ 1, 0b1 });
    }
    if (record.ids & 16)
        host.materialIds[1] = 1 - host.materialIds[1];
    if (record.ids & 64) {
        // Every vertex alike: the weld leaves one, and no triangle survives preparation.
        std::fill(host.positions.begin(), host.positions.end(), 0.0f);
        for (size_t v = 0; v < host.normals.size(); ++v)
            host.normals[v] = v % 3 == 2 ? 1.0f : 0.0f;
        host.sourceIds.clear();
    }
    if (geometries) {
        host.geometries = { NamedGeometry("a"), NamedGeometry("b") };
        host.geometries[1].transform[12] = 3.0f;
    } else {
        host.geometryIds.clear();
    }
}

// A frame repeating another's mesh: the names the record picks, and the spans it carries.
void MakeRepeat(HostFrame& host, const FrameRecord& record)
{
    static const char* const kNames[] = { "a", "b", "c", "a" };
    for (uint32_t k = 0; k < 3; ++k) {
        if (record.names & (1u << k))
            host.geometries.push_back(NamedGeometry(kNames[(k + (record.names >> 3)) % 4]));
    }
    const uint8_t carried = record.carried;
    if (carried & 1)
        host.indices = { 0, 1, 2 };
    if (carried & 2)
        host.positions = { 0, 0, 0 };
    if (carried & 4)
        host.materialIds = { 0 };
    if (carried & 8)
        host.sourceIds = { 0 };
    if (carried & 16)
        host.pieceIds = { 0 };
    if (carried & 32)
        host.pieceChanges = { { 0, 1 } };
    if (carried & 64)
        host.geometryIds = { 0 };
    if ((carried & 128) && !host.geometries.empty()) {
        host.geometryAttributes = { { ORVALO_QRV_ATTRIBUTE_COLOR, 3, nullptr, 0 } };
        host.geometryValues = { 0.5f, 0.5f, 0.5f };
        host.geometries[0].attributesBegin = host.geometryAttributes.data();
        host.geometries[0].attributesEnd = host.geometryAttributes.data() + 1;
        host.geometries[0].attributeValues = host.geometryValues.data();
    }
}

template <typename T> void Point(const std::vector<T>& values, const T*& begin, const T*& end)
{
    begin = values.empty() ? nullptr : values.data();
    end = values.empty() ? nullptr : values.data() + values.size();
}

void Finalise(HostFrame& host, int32_t frameNumber, int32_t repeat, bool sockets)
{
    FrameData& frame = host.frame;
    frame.frameNumber = frameNumber;
    frame.repeatsMeshOfFrame = repeat;
    Point(host.indices, frame.indicesBegin, frame.indicesEnd);
    if (!host.positions.empty()) {
        host.attributes.push_back(Attribute(ORVALO_QRV_ATTRIBUTE_POSITION, host.positions));
        if (host.normals.size() == host.positions.size())
            host.attributes.push_back(Attribute(ORVALO_QRV_ATTRIBUTE_NORMAL, host.normals));
    }
    Point(host.attributes, frame.attributesBegin, frame.attributesEnd);
    Point(host.materialIds, frame.materialIdsBegin, frame.materialIdsEnd);
    Point(host.sourceIds, frame.sourceVertexIdsBegin, frame.sourceVertexIdsEnd);
    Point(host.pieceIds, frame.pieceIdsBegin, frame.pieceIdsEnd);
    Point(host.pieceChanges, frame.pieceChangesBegin, frame.pieceChangesEnd);
    Point(host.geometries, frame.geometriesBegin, frame.geometriesEnd);
    Point(host.geometryIds, frame.geometryIdsBegin, frame.geometryIdsEnd);
    if (sockets) {
        host.sockets = { SocketData {} };
        host.sockets[0].name = "root";
        host.sockets[0].transform[13] = float(frameNumber);
    }
    Point(host.sockets, frame.socketsBegin, frame.socketsEnd);
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string Message(Error* error)
{
    std::string text = error != nullptr ? error->GetMessage() : "";
    if (error != nullptr)
        error->Release();
    return text;
}

// Every frame of the file opens and decodes.
void CheckFile(const std::string& path, size_t frameCount)
{
    Decompression::SequenceReader* reader = nullptr;
    ORVALO_QRV_FUZZ_CHECK(
        Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, nullptr) == ResultCode::Success);
    const Decompression::SequenceInfo* info = reader->GetSequenceInfo();
    ORVALO_QRV_FUZZ_CHECK(frameCount == 0 || info->frameCount == frameCount);
    for (int32_t number = info->firstFrameNumber; number <= info->lastFrameNumber; ++number) {
        Decompression::DecodedFrame* frame = nullptr;
        const ResultCode code = reader->DecodeFrame(number, nullptr, &frame, nullptr);
        ORVALO_QRV_FUZZ_CHECK(code == ResultCode::Success || code == ResultCode::NotFound);
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
    }
    reader->Release();
}

std::vector<uint8_t> Seed(uint8_t settings, std::initializer_list<FrameRecord> records)
{
    std::vector<uint8_t> bytes = { settings };
    for (const FrameRecord& r : records) {
        bytes.insert(bytes.end(),
            { r.kind, uint8_t(r.repeatIndex), r.carried, r.names, r.movedVertex, r.moveBy, r.ids, r.numberStep });
    }
    return bytes;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    const FrameRecord grid;
    FrameRecord moved;
    moved.movedVertex = 5;
    moved.moveBy = 140;
    FrameRecord empty;
    empty.kind = 1;
    FrameRecord repeatFirst;
    repeatFirst.kind = 2;
    repeatFirst.names = 0b011;
    FrameRecord repeatEmpty = repeatFirst;
    repeatEmpty.repeatIndex = 1;
    FrameRecord other;
    other.kind = 3;
    FrameRecord pieces;
    pieces.ids = 2 | 4 | 1;
    FrameRecord parted = pieces;
    parted.ids |= 32;
    FrameRecord collapsed;
    collapsed.ids = 64;
    FrameRecord carrying = repeatFirst;
    carrying.carried = 2;
    return {
        { "runs_in_memory", Seed(0b010001, { grid, moved, grid, other, other, empty, grid }) },
        { "repeats_streamed_trimmed", Seed(0b111101, { empty, grid, repeatFirst, repeatEmpty, moved, empty }) },
        { "pieces_and_welds", Seed(0b000001, { pieces, pieces, parted, parted, pieces }) },
        { "refused_repeats", Seed(0b010011, { grid, carrying, repeatFirst, moved }) },
        { "trimmed_in_memory", Seed(0b100101, { empty, grid, moved, repeatFirst, empty }) },
        // The repeat of a first frame that preparation empties stays between two meshes.
        { "trimmed_repeat_of_a_dropped_frame", Seed(0b000101, { collapsed, grid, repeatFirst, grid }) },
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Frames this small gain nothing from parallel loops, and idle pool threads would spin.
    static const Orvalo::Platform::ScopedParallelismLimit serial(1);
    static ScratchFile output("runs.qrvm");
    static ScratchFile copy("copy.qrvm");
    if (size == 0)
        return 0;
    // Emptied for this input; the writer and WriteFile replace them.
    const std::string outputPath = output.Write(data, 0);
    const std::string copyPath = copy.Write(data, 0);
    const uint8_t bits = data[0];
    CompressionSettings settings;
    settings.partialMeshletDedup = (bits & 1) != 0;
    settings.bakeGeometryTransforms = (bits & 2) != 0;
    settings.trimEmptyFrames = (bits & 4) != 0;
    const bool toFile = (bits & 8) != 0;
    const bool geometries = (bits & 16) != 0;
    const bool sockets = (bits & 32) != 0;

    SequenceCompressorOptions options;
    options.threadCount = 1;
    Compression::SequenceCompressor* compressor = nullptr;
    ORVALO_QRV_FUZZ_CHECK(Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr)
        == ResultCode::Success);
    if (toFile) {
        ORVALO_QRV_FUZZ_CHECK(compressor->SetOutputFile(outputPath.c_str(), nullptr) == ResultCode::Success);
    }

    int32_t frameNumber = -3;
    size_t added = 0;
    const size_t frames = std::min(kMaxFrames, (size - 1 + kFrameBytes - 1) / kFrameBytes);
    for (size_t f = 0; f < frames; ++f) {
        std::array<uint8_t, kFrameBytes> raw {};
        for (size_t i = 0; i < kFrameBytes && 1 + f * kFrameBytes + i < size; ++i)
            raw[i] = data[1 + f * kFrameBytes + i];
        FrameRecord record { raw[0], int8_t(raw[1]), raw[2], raw[3], raw[4], raw[5], raw[6], raw[7] };
        frameNumber += record.numberStep % 4;
        HostFrame host;
        int32_t repeat = -1;
        if (record.kind % 4 == 2) {
            MakeRepeat(host, record);
            repeat = record.repeatIndex;
        } else if (record.kind % 4 != 1) {
            MakeGrid(host, record, geometries);
        } else if (geometries) {
            host.geometries = { NamedGeometry("a"), NamedGeometry("b") };
        }
        Finalise(host, frameNumber, repeat, sockets);
        Error* error = nullptr;
        const ResultCode code = compressor->AddFrame(&host.frame, &error);
        const std::string message = Message(error);
        ORVALO_QRV_FUZZ_CHECK(code == ResultCode::Success || code == ResultCode::InvalidArguments);
        if (code == ResultCode::Success)
            ++added;
        else
            ORVALO_QRV_FUZZ_CHECK(StartsWith(message, "Frame " + std::to_string(frameNumber) + ": "));
    }

    Error* error = nullptr;
    const ResultCode finished = compressor->Finish(&error);
    const std::string message = Message(error);
    ORVALO_QRV_FUZZ_CHECK(finished == ResultCode::Success
        || (finished == ResultCode::InvalidArguments && message == "No frame of the sequence has geometry."));
    if (finished == ResultCode::Success) {
        if (toFile) {
            CheckFile(outputPath, 0);
        } else {
            const auto& engine = static_cast<Compression::SequenceCompressorImpl*>(compressor)->compressor;
            const Compression::InMemorySequence& sequence = engine.inMemorySequence;
            ORVALO_QRV_FUZZ_CHECK(sequence.frames.size() <= added);
            ORVALO_QRV_FUZZ_CHECK(sequence.meshSourceIndices.size() == sequence.frames.size());
            for (size_t i = 0; i < sequence.meshSourceIndices.size(); ++i) {
                const int32_t source = sequence.meshSourceIndices[i];
                ORVALO_QRV_FUZZ_CHECK(source >= 0 && size_t(source) <= i);
                // A frame with a mesh uses the mesh of a frame that has one.
                ORVALO_QRV_FUZZ_CHECK(FrameHasNoMesh(sequence.frames[i]) || !FrameHasNoMesh(sequence.frames[source]));
            }
            // The file of a trimmed sequence, whose mesh sources moved.
            if (settings.trimEmptyFrames) {
                ORVALO_QRV_FUZZ_CHECK(compressor->WriteFile(copyPath.c_str(), nullptr) == ResultCode::Success);
                CheckFile(copyPath, sequence.frames.size());
            }
        }
    }
    compressor->Release();
    return 0;
}
