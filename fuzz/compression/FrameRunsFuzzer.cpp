// Sequences of frames through a real compressor, as a host adds them: runs that continue or
// break (moved vertices, parted welds, other materials, source or piece ids, piece changes),
// frames without geometry, and frames that repeat an earlier mesh with any index and any of
// the spans, geometry names and geometry attributes they must or must not carry; in memory
// or streamed to a file, with or without trimming; added one by one or through a host frame
// source whose load may fail; then the host's metadata for the sequence and for frames, in
// exact-size allocations with null, reversed and uneven spans, null and repeated keys and
// frame numbers that were or were not added; a sequence transform with one element from
// the input (any float: NaN, infinities, row 3 elements now and then); and scales from the
// input, up to the float range, on the sequence transform's diagonal and on geometry "b".
//
// Oracles: a sequence transform that is not finite or is projective refuses the compressor's
// creation with its exact message; every AddFrame succeeds or is refused with InvalidArguments and the frame's
// label (a finite product of transforms that overflows among the refusals); a frame
// source ends at a failed load with its code and message, having released
// every frame it loaded exactly once; every metadata call gives the code its arguments
// call for, and a failure has a message; Finish succeeds unless no frame kept a mesh; a
// finished in-memory sequence has one mesh source index per frame, each naming a frame at
// or before its own; every file written opens in the sequence reader, every frame of it
// decodes, and the sequence and each frame hold the last metadata set for them; every
// bound, transform and value written, in a file or in memory, is finite.
//
// Input: one settings byte, then up to kMaxFrames records of kFrameBytes bytes (missing
// bytes count as zero); after the last record (byte kTailOffset on) the tail, MetadataInput,
// read with StructuredInput's reader. An input that ends before the tail adds its frames one
// by one and sets no metadata.
#include "../support/FiniteDecodedFrame.h"
#include "../support/FuzzTarget.h"
#include "../support/ScratchFile.h"
#include "../support/SequenceTransformRefusal.h"
#include "../support/StructuredInput.h"

#include "OrvaloQRVSDK.h"
#include "compression/api/SequenceCompressorImpl.h"
#include "compression/engine/GeometrySequenceCompressor.h"
#include "compression/engine/HostSpans.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr size_t kMaxFrames = 5;
constexpr size_t kFrameBytes = 8;
// A grid of kCells x kCells quads in each of two geometries.
constexpr uint32_t kCells = 2;
constexpr uint32_t kSide = kCells + 1;
constexpr uint32_t kGridVertices = kSide * kSide;
constexpr size_t kTailOffset = 1 + kMaxFrames * kFrameBytes;
constexpr size_t kMaxNames = 4;
constexpr size_t kMaxEntries = 8;
constexpr size_t kMaxCalls = 8;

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

// One SetSequenceMetadata (frame 0) or SetFrameMetadata call: frame k > 0 names the number
// of attempted frame (k - 1) modulo their count, moved by shift. The span's count entries
// of the input's entry list from offset are copied into an allocation of exactly that many
// records; mode as SpanShape's, and bit 3 puts the end half a record past the last one.
struct MetadataCall {
    uint8_t frame = 0;
    int8_t shift = 0;
    SpanShape entries;
};

// The input's tail.
struct MetadataInput {
    // bit 0: frames through a frame source; bits 1-3: 1 + the index whose load fails (0: none)
    uint8_t source = 0;
    std::vector<std::string> names;
    // key and value: 0 null, k the name k - 1 modulo their count ("" without names)
    std::vector<std::pair<uint8_t, uint8_t>> entries;
    std::vector<MetadataCall> calls;
    // 0: the identity; k: the identity with element (k - 1) mod 16 given these float bits
    uint8_t transformElement = 0;
    uint32_t transformBits = 0;
    // Float bits of a scale on the diagonal of the sequence transform and of geometry "b"'s
    // transform; 0 leaves it as it is.
    uint32_t sequenceScaleBits = 0;
    uint32_t geometryScaleBits = 0;
};

template <typename Io> void VisitTail(Io& io, MetadataInput& tail)
{
    io.Field(tail.source);
    io.List(tail.names, kMaxNames);
    for (std::string& name : tail.names)
        io.Text(name);
    io.List(tail.entries, kMaxEntries);
    for (auto& [key, value] : tail.entries) {
        io.Field(key);
        io.Field(value);
    }
    io.List(tail.calls, kMaxCalls);
    for (MetadataCall& call : tail.calls) {
        io.Field(call.frame);
        io.Field(call.shift);
        VisitSpan(io, call.entries);
    }
    io.Field(tail.transformElement);
    io.Field(tail.transformBits);
    io.Field(tail.sequenceScaleBits);
    io.Field(tail.geometryScaleBits);
}

AttributeDesc Attribute(uint32_t type, const std::vector<float>& values)
{
    AttributeDesc desc {};
    desc.type = type;
    desc.components = 3;
    desc.dataBegin = values.empty() ? nullptr : values.data();
    desc.dataEnd = values.empty() ? nullptr : values.data() + values.size();
    return desc;
}

// Geometry "b" takes the input's scale on its diagonal, if any.
GeometryData NamedGeometry(const char* name, uint32_t scaleBits = 0)
{
    GeometryData geometry;
    geometry.name = name;
    if (scaleBits != 0 && std::string_view(name) == "b") {
        for (const int i : { 0, 5, 10 })
            geometry.transform[i] = std::bit_cast<float>(scaleBits);
    }
    return geometry;
}

// Two grids, one per geometry; the second topology drops the last quad of each.
void MakeGrid(HostFrame& host, const FrameRecord& record, bool geometries, uint32_t scaleBits)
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
        host.geometries = { NamedGeometry("a"), NamedGeometry("b", scaleBits) };
        host.geometries[1].transform[12] = 3.0f;
    } else {
        host.geometryIds.clear();
    }
}

// A frame repeating another's mesh: the names the record picks, and the spans it carries.
void MakeRepeat(HostFrame& host, const FrameRecord& record, uint32_t scaleBits)
{
    static const char* const kNames[] = { "a", "b", "c", "a" };
    for (uint32_t k = 0; k < 3; ++k) {
        if (record.names & (1u << k))
            host.geometries.push_back(NamedGeometry(kNames[(k + (record.names >> 3)) % 4], scaleBits));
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

void BuildFrame(
    HostFrame& host, const FrameRecord& record, int32_t frameNumber, bool geometries, bool sockets, uint32_t scaleBits)
{
    int32_t repeat = -1;
    if (record.kind % 4 == 2) {
        MakeRepeat(host, record, scaleBits);
        repeat = record.repeatIndex;
    } else if (record.kind % 4 != 1) {
        MakeGrid(host, record, geometries, scaleBits);
    } else if (geometries) {
        host.geometries = { NamedGeometry("a"), NamedGeometry("b") };
    }
    Finalise(host, frameNumber, repeat, sockets);
}

// The host behind a FrameSource: builds a frame on load, frees it on release, and counts
// both per index. The compressor's workers call it, hence the lock.
struct SourceHost {
    SourceHost(const std::vector<FrameRecord>& records_, const std::vector<int32_t>& numbers_, bool geometries_,
        bool sockets_, uint32_t scaleBits_, uint32_t failing_)
        : records(records_)
        , numbers(numbers_)
        , geometries(geometries_)
        , sockets(sockets_)
        , scaleBits(scaleBits_)
        , failing(failing_)
        , frames(records_.size())
        , loads(records_.size())
        , releases(records_.size())
    {
    }

    const std::vector<FrameRecord>& records;
    const std::vector<int32_t>& numbers;
    bool geometries;
    bool sockets;
    uint32_t scaleBits; // geometry "b"'s
    uint32_t failing; // the index whose load fails; UINT32_MAX: none
    std::mutex mutex;
    std::vector<std::unique_ptr<HostFrame>> frames;
    std::vector<uint32_t> loads;
    std::vector<uint32_t> releases;
    bool stray = false; // a call for an index the source does not have
};

bool LoadSourceFrame(uint32_t index, FrameData* frame, void* userData)
{
    SourceHost& host = *static_cast<SourceHost*>(userData);
    std::lock_guard lock(host.mutex);
    if (index >= host.records.size() || frame == nullptr) {
        host.stray = true;
        return false;
    }
    ++host.loads[index];
    if (index == host.failing)
        return false;
    host.frames[index] = std::make_unique<HostFrame>();
    BuildFrame(
        *host.frames[index], host.records[index], host.numbers[index], host.geometries, host.sockets, host.scaleBits);
    *frame = host.frames[index]->frame;
    return true;
}

void ReleaseSourceFrame(uint32_t index, void* userData)
{
    SourceHost& host = *static_cast<SourceHost*>(userData);
    std::lock_guard lock(host.mutex);
    if (index >= host.records.size()) {
        host.stray = true;
        return;
    }
    ++host.releases[index];
    host.frames[index].reset();
}

// What the metadata calls that succeeded left behind.
struct MetadataModel {
    std::vector<Encoding::MetadataPair> sequence;
    std::map<int32_t, std::vector<Encoding::MetadataPair>> frames;
    bool anySet = false;

    const std::vector<Encoding::MetadataPair>& Frame(int32_t frameNumber) const
    {
        static const std::vector<Encoding::MetadataPair> kNone;
        const auto found = frames.find(frameNumber);
        return found != frames.end() ? found->second : kNone;
    }
};

// One metadata call with its records and strings in allocations of exactly their size, so
// that any read past them is an overread; the code must be the one its arguments call for,
// checked in the SDK's order: range, null strings, frame number, empty and repeated keys.
void CallMetadata(Compression::SequenceCompressor& compressor, const MetadataCall& call, const MetadataInput& tail,
    const std::vector<int32_t>& attempted, const std::vector<int32_t>& added, MetadataModel& model)
{
    const size_t offset = std::min<size_t>(call.entries.offset, tail.entries.size());
    const size_t count = std::min<size_t>(call.entries.count, tail.entries.size() - offset);
    std::vector<std::unique_ptr<char[]>> texts;
    const auto text = [&](uint8_t selector) -> const char* {
        if (selector == 0)
            return nullptr;
        const std::string name = tail.names.empty() ? std::string() : tail.names[(selector - 1u) % tail.names.size()];
        texts.push_back(std::make_unique<char[]>(name.size() + 1));
        std::copy(name.begin(), name.end(), texts.back().get());
        return texts.back().get();
    };
    const std::unique_ptr<MetadataEntry[]> records(new MetadataEntry[count]);
    for (size_t i = 0; i < count; ++i) {
        records[i].key = text(tail.entries[offset + i].first);
        records[i].value = text(tail.entries[offset + i].second);
    }
    const uint8_t mode = call.entries.mode;
    // Addresses, not pointer arithmetic: an uneven end lies outside the allocation.
    const uintptr_t first = reinterpret_cast<uintptr_t>(records.get());
    const uintptr_t last = first + count * sizeof(MetadataEntry) + ((mode & 8) != 0 ? sizeof(MetadataEntry) / 2 : 0);
    const MetadataEntry* begin = reinterpret_cast<const MetadataEntry*>(first);
    const MetadataEntry* end = reinterpret_cast<const MetadataEntry*>(last);
    if ((mode & 4) != 0)
        std::swap(begin, end);
    if ((mode & 1) != 0)
        begin = nullptr;
    if ((mode & 2) != 0)
        end = nullptr;

    ResultCode expected = ResultCode::Success;
    std::vector<Encoding::MetadataPair> pairs;
    if ((begin == nullptr) != (end == nullptr) || (begin != nullptr && (mode & 4) != 0 && last != first)) {
        expected = ResultCode::InvalidArguments;
    } else if (begin != nullptr) {
        // A trailing part of a record is no record.
        for (size_t i = 0; i < count; ++i) {
            if (records[i].key == nullptr || records[i].value == nullptr) {
                expected = ResultCode::InvalidArguments;
                break;
            }
            pairs.emplace_back(records[i].key, records[i].value);
        }
    }
    int32_t frameNumber = call.shift;
    if (call.frame != 0 && !attempted.empty())
        frameNumber += attempted[(call.frame - 1u) % attempted.size()];
    if (call.frame != 0 && expected == ResultCode::Success
        && !std::binary_search(added.begin(), added.end(), frameNumber))
        expected = ResultCode::NotFound;
    if (expected == ResultCode::Success) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : pairs) {
            if (key.empty() || std::find(keys.begin(), keys.end(), key) != keys.end()) {
                expected = ResultCode::InvalidArguments;
                break;
            }
            keys.push_back(key);
        }
    }

    Error* error = nullptr;
    const ResultCode code = call.frame == 0 ? compressor.SetSequenceMetadata(begin, end, &error)
                                            : compressor.SetFrameMetadata(frameNumber, begin, end, &error);
    const std::string message = Message(error);
    ORVALO_QRV_FUZZ_CHECK(code == expected);
    ORVALO_QRV_FUZZ_CHECK(code == ResultCode::Success || !message.empty());
    if (code != ResultCode::Success)
        return;
    model.anySet = true;
    if (call.frame == 0)
        model.sequence = std::move(pairs);
    else
        model.frames[frameNumber] = std::move(pairs);
}

void CheckMetadata(
    const std::vector<Encoding::MetadataPair>& stored, const std::vector<Encoding::MetadataPair>& expected)
{
    ORVALO_QRV_FUZZ_CHECK(stored == expected);
}

void CheckMetadata(
    const MetadataEntry* begin, const MetadataEntry* end, const std::vector<Encoding::MetadataPair>& expected)
{
    ORVALO_QRV_FUZZ_CHECK((begin == nullptr) == (end == nullptr));
    ORVALO_QRV_FUZZ_CHECK(size_t(end - begin) == expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ORVALO_QRV_FUZZ_CHECK(begin[i].key != nullptr && begin[i].key == expected[i].first);
        ORVALO_QRV_FUZZ_CHECK(begin[i].value != nullptr && begin[i].value == expected[i].second);
    }
}

// Nothing a frame's transforms derive is written as infinity or NaN (an empty box is finite).
void CheckFiniteFrame(const EncodedFrame& frame)
{
    ORVALO_QRV_FUZZ_CHECK(FiniteValues(frame.boundsMin.data(), 3) && FiniteValues(frame.boundsMax.data(), 3));
    for (const TransformMatrix& m : frame.geometryTransforms)
        ORVALO_QRV_FUZZ_CHECK(FiniteValues(m.data(), 16));
    for (const TransformMatrix& m : frame.socketTransforms)
        ORVALO_QRV_FUZZ_CHECK(FiniteValues(m.data(), 16));
}

// Every frame of the file opens and decodes, holds the metadata set for it, and only
// finite bounds, transforms and values.
void CheckFile(const std::string& path, size_t frameCount, const MetadataModel& model)
{
    Decompression::SequenceReader* reader = nullptr;
    ORVALO_QRV_FUZZ_CHECK(
        Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, nullptr) == ResultCode::Success);
    const Decompression::SequenceInfo* info = reader->GetSequenceInfo();
    ORVALO_QRV_FUZZ_CHECK(frameCount == 0 || info->frameCount == frameCount);
    CheckMetadata(info->metadataBegin, info->metadataEnd, model.sequence);
    ORVALO_QRV_FUZZ_CHECK(HasFiniteBounds(*info));
    for (int32_t number = info->firstFrameNumber; number <= info->lastFrameNumber; ++number) {
        Decompression::DecodedFrame* frame = nullptr;
        const ResultCode code = reader->DecodeFrame(number, nullptr, &frame, nullptr);
        ORVALO_QRV_FUZZ_CHECK(code == ResultCode::Success || code == ResultCode::NotFound);
        if (code == ResultCode::Success) {
            CheckMetadata(frame->metadataBegin, frame->metadataEnd, model.Frame(number));
            ORVALO_QRV_FUZZ_CHECK(HasFiniteBoundsAndTransforms(*frame));
            // The host's values are all finite here, so are the decoded ones.
            for (const AttributeDesc* a = frame->attributesBegin; a != frame->attributesEnd; ++a)
                ORVALO_QRV_FUZZ_CHECK(FiniteValues(a->dataBegin, Compression::HostSpanCount(a->dataBegin, a->dataEnd)));
        }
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

// kMaxFrames records (the seed's, then frames without geometry), then the tail.
std::vector<uint8_t> Seed(uint8_t settings, std::initializer_list<FrameRecord> records, MetadataInput tail)
{
    std::vector<uint8_t> bytes = Seed(settings, records);
    FrameRecord empty;
    empty.kind = 1;
    while (bytes.size() < kTailOffset)
        bytes.insert(bytes.end(), { empty.kind, 0, 0, 0, 0, empty.moveBy, 0, empty.numberStep });
    bytes.resize(kTailOffset);
    InputWriter writer;
    VisitTail(writer, tail);
    bytes.insert(bytes.end(), writer.bytes.begin(), writer.bytes.end());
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

    // Names "author", "take", "" and "7"; entries: author=take, take=7, 7=author, ""=7, a
    // null value, author=7 again.
    MetadataInput metadata;
    metadata.names = { "author", "take", "", "7" };
    metadata.entries = { { 1, 2 }, { 2, 4 }, { 4, 1 }, { 3, 4 }, { 1, 0 }, { 1, 4 } };
    metadata.calls = {
        { 0, 0, { 0, 0, 3 } }, // the sequence: the first three
        { 2, 0, { 0, 1, 2 } }, // the second frame
        { 4, 0, { 8, 0, 2 } }, // the fourth frame, with an uneven end
        { 1, 0, { 0, 2, 1 } }, // the first frame
    };
    MetadataInput refusedMetadata = metadata;
    refusedMetadata.calls = {
        { 0, 0, { 0, 0, 6 } }, // a null value
        { 0, 0, { 0, 3, 3 } }, // an empty key
        { 1, 0, { 0, 0, 6 } }, // a repeated key
        { 1, 0, { 2, 0, 2 } }, // an end without a begin
        { 2, 0, { 4, 0, 2 } }, // reversed
        { 2, 1, { 0, 0, 1 } }, // a frame number not added
        { 0, 0, { 3, 0, 0 } }, // two nulls: cleared
    };
    MetadataInput source = metadata;
    source.source = 1;
    MetadataInput failingSource = metadata;
    failingSource.source = 1 | (3 << 1);
    // Sequence transforms: a NaN translation and a projective z (refused), and a mirroring
    // scale that runs and baking go through.
    MetadataInput nanTransform;
    nanTransform.transformElement = 1 + 12;
    nanTransform.transformBits = 0x7FC00000u;
    MetadataInput projectiveTransform;
    projectiveTransform.transformElement = 1 + 11;
    projectiveTransform.transformBits = std::bit_cast<uint32_t>(0.5f);
    MetadataInput mirroringTransform = metadata;
    mirroringTransform.transformElement = 1 + 0;
    mirroringTransform.transformBits = std::bit_cast<uint32_t>(-2.0f);
    // Scales whose products with the grids (0 to 2) and geometry "b"'s translation of 3
    // overflow, and one that fits the grids without geometries.
    MetadataInput overflowingScale;
    overflowingScale.sequenceScaleBits = std::bit_cast<uint32_t>(1e38f);
    MetadataInput overflowingGeometryScale;
    overflowingGeometryScale.geometryScaleBits = std::bit_cast<uint32_t>(3e38f);
    MetadataInput fittingScale = overflowingScale;
    fittingScale.source = 1;
    return {
        { "runs_in_memory", Seed(0b010001, { grid, moved, grid, other, other, empty, grid }) },
        { "repeats_streamed_trimmed", Seed(0b111101, { empty, grid, repeatFirst, repeatEmpty, moved, empty }) },
        { "pieces_and_welds", Seed(0b000001, { pieces, pieces, parted, parted, pieces }) },
        { "refused_repeats", Seed(0b010011, { grid, carrying, repeatFirst, moved }) },
        { "trimmed_in_memory", Seed(0b100101, { empty, grid, moved, repeatFirst, empty }) },
        // The repeat of a first frame that preparation empties stays between two meshes.
        { "trimmed_repeat_of_a_dropped_frame", Seed(0b000101, { collapsed, grid, repeatFirst, grid }) },
        { "metadata_streamed", Seed(0b001001, { grid, moved, empty, grid, moved }, metadata) },
        { "metadata_in_memory_trimmed", Seed(0b000101, { empty, grid, moved, grid, empty }, metadata) },
        { "metadata_refused", Seed(0b001001, { grid, moved }, refusedMetadata) },
        { "nan_sequence_transform", Seed(0b001001, { grid, moved }, nanTransform) },
        { "projective_sequence_transform", Seed(0b000011, { grid }, projectiveTransform) },
        { "mirroring_sequence_transform",
            Seed(0b111011, { grid, moved, repeatFirst, grid, other }, mirroringTransform) },
        { "overflowing_sequence_scale", Seed(0b011001, { grid, moved, repeatFirst }, overflowingScale) },
        { "overflowing_geometry_scale_baked", Seed(0b011010, { grid, moved }, overflowingGeometryScale) },
        { "fitting_sequence_scale_from_a_source", Seed(0b001011, { grid, moved, other }, fittingScale) },
        { "source_streamed", Seed(0b001001, { grid, moved, empty, repeatFirst, grid }, source) },
        { "source_failing_load", Seed(0b000001, { grid, moved, empty, grid, moved }, failingSource) },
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

    MetadataInput tail;
    if (size > kTailOffset) {
        InputReader reader(data + kTailOffset, size - kTailOffset);
        VisitTail(reader, tail);
    }
    if (tail.transformElement != 0)
        settings.sequenceTransform[(tail.transformElement - 1) % 16] = std::bit_cast<float>(tail.transformBits);
    if (tail.sequenceScaleBits != 0) {
        for (const int i : { 0, 5, 10 })
            settings.sequenceTransform[i] = std::bit_cast<float>(tail.sequenceScaleBits);
    }

    SequenceCompressorOptions options;
    options.threadCount = 1;
    Compression::SequenceCompressor* compressor = nullptr;
    Error* creationError = nullptr;
    const ResultCode created
        = Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, &creationError);
    const std::string creationMessage = Message(creationError);
    if (const char* refusal = SequenceTransformRefusal(settings.sequenceTransform)) {
        ORVALO_QRV_FUZZ_CHECK(created == ResultCode::InvalidArguments && creationMessage == refusal);
        return 0;
    }
    ORVALO_QRV_FUZZ_CHECK(created == ResultCode::Success);
    if (toFile) {
        ORVALO_QRV_FUZZ_CHECK(compressor->SetOutputFile(outputPath.c_str(), nullptr) == ResultCode::Success);
    }

    int32_t frameNumber = -3;
    const size_t frames = std::min(kMaxFrames, (size - 1 + kFrameBytes - 1) / kFrameBytes);
    std::vector<FrameRecord> records;
    std::vector<int32_t> attempted;
    for (size_t f = 0; f < frames; ++f) {
        std::array<uint8_t, kFrameBytes> raw {};
        for (size_t i = 0; i < kFrameBytes && 1 + f * kFrameBytes + i < size; ++i)
            raw[i] = data[1 + f * kFrameBytes + i];
        records.push_back({ raw[0], int8_t(raw[1]), raw[2], raw[3], raw[4], raw[5], raw[6], raw[7] });
        frameNumber += records.back().numberStep % 4;
        attempted.push_back(frameNumber);
    }

    std::vector<int32_t> addedNumbers;
    if ((tail.source & 1) == 0) {
        for (size_t f = 0; f < frames; ++f) {
            HostFrame host;
            BuildFrame(host, records[f], attempted[f], geometries, sockets, tail.geometryScaleBits);
            Error* error = nullptr;
            const ResultCode code = compressor->AddFrame(&host.frame, &error);
            const std::string message = Message(error);
            ORVALO_QRV_FUZZ_CHECK(code == ResultCode::Success || code == ResultCode::InvalidArguments);
            if (code == ResultCode::Success)
                addedNumbers.push_back(attempted[f]);
            else
                ORVALO_QRV_FUZZ_CHECK(StartsWith(message, "Frame " + std::to_string(attempted[f]) + ": "));
        }
    } else {
        const uint32_t failing = (tail.source >> 1) & 7;
        SourceHost host(
            records, attempted, geometries, sockets, tail.geometryScaleBits, failing != 0 ? failing - 1 : UINT32_MAX);
        FrameSource source;
        source.frameCount = uint32_t(frames);
        source.load = LoadSourceFrame;
        source.release = ReleaseSourceFrame;
        source.userData = &host;
        Error* error = nullptr;
        const ResultCode code = compressor->AddFrameSource(&source, &error);
        const std::string message = Message(error);
        // No callback after the return: the counts are final.
        std::lock_guard lock(host.mutex);
        ORVALO_QRV_FUZZ_CHECK(!host.stray);
        for (size_t f = 0; f < frames; ++f) {
            ORVALO_QRV_FUZZ_CHECK(host.loads[f] <= 1);
            ORVALO_QRV_FUZZ_CHECK(host.releases[f] == (f == host.failing ? 0 : host.loads[f]));
            ORVALO_QRV_FUZZ_CHECK(!host.frames[f]);
        }
        if (host.failing < frames)
            ORVALO_QRV_FUZZ_CHECK(code != ResultCode::Success);
        if (code == ResultCode::GeneralFailure) {
            ORVALO_QRV_FUZZ_CHECK(host.failing < frames
                && message == "Source frame " + std::to_string(host.failing) + ": the frame source failed to load it.");
        } else {
            ORVALO_QRV_FUZZ_CHECK(
                code == ResultCode::Success || (code == ResultCode::InvalidArguments && StartsWith(message, "Frame ")));
        }
        // The source stops at its first failure: the frames added are the first ones.
        addedNumbers = static_cast<Compression::SequenceCompressorImpl*>(compressor)->compressor.frameNumbers;
        ORVALO_QRV_FUZZ_CHECK(addedNumbers.size() <= frames);
        ORVALO_QRV_FUZZ_CHECK(std::equal(addedNumbers.begin(), addedNumbers.end(), attempted.begin()));
        ORVALO_QRV_FUZZ_CHECK(code != ResultCode::Success || addedNumbers.size() == frames);
    }
    const size_t added = addedNumbers.size();

    MetadataModel model;
    for (const MetadataCall& call : tail.calls)
        CallMetadata(*compressor, call, tail, attempted, addedNumbers, model);

    Error* error = nullptr;
    const ResultCode finished = compressor->Finish(&error);
    const std::string message = Message(error);
    ORVALO_QRV_FUZZ_CHECK(finished == ResultCode::Success
        || (finished == ResultCode::InvalidArguments && message == "No frame of the sequence has geometry."));
    if (finished == ResultCode::Success) {
        if (toFile) {
            CheckFile(outputPath, 0, model);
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
            CheckMetadata(sequence.sequenceMetadata, model.sequence);
            for (const EncodedFrame& frame : sequence.frames) {
                CheckMetadata(frame.metadata, model.Frame(frame.frameNumber));
                CheckFiniteFrame(frame);
            }
            // The file of a trimmed sequence, whose mesh sources moved, or of one with metadata.
            if (settings.trimEmptyFrames || model.anySet) {
                ORVALO_QRV_FUZZ_CHECK(compressor->WriteFile(copyPath.c_str(), nullptr) == ResultCode::Success);
                CheckFile(copyPath, sequence.frames.size(), model);
            }
        }
    }
    compressor->Release();
    return 0;
}
