// Frames a host hands to AddFrame: every count, span, attribute type and data type,
// geometry list, socket and metadata entry comes from the input. Each frame goes the road
// of adding a frame up to its raw frame (sockets, input preparation, validation, raw frame
// construction) on a fresh compressor engine, once as given and once copied as a frame
// source's frame would be; then its attributes are prepared as a worker would.
//
// Oracles: a refusal is InvalidArguments with the frame's label and changes nothing but the
// custom attribute names; the copy is judged and built exactly like the frame itself; an
// accepted frame's raw frame is consistent.
//
// Input: a structured part read field by field (missing bytes count as zero; see
// VisitInput), then a pool of 32-bit words. Every value span points into the pool with an
// end inside it; records (attributes, geometries, sockets) and names live in allocations of
// exactly their size, so AddressSanitizer sees any read past them.
#include "../support/FuzzTarget.h"
#include "../support/StructuredInput.h"

#include "OrvaloQRVSDK.h"
#include "compression/engine/GeometrySequenceCompressor.h"
#include "compression/engine/HostSpans.h"
#include "compression/engine/OwnedFrame.h"
#include "compression/engine/RawFrame.h"
#include "compression/intake/FrameGeometry.h"
#include "compression/intake/FrameLabel.h"
#include "compression/intake/MetadataValidation.h"
#include "compression/intake/PreparedFrame.h"
#include "compression/preparation/FramePreparation.h"

#include <algorithm>
#include <bit>
#include <memory>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using namespace Orvalo::QRV::Fuzzing;

namespace {

// Bounds the caller would know: a few frames of modest lists. Attribute lists go past 64 so
// that the limits of 64 entries and of 64 types are reached.
constexpr size_t kMaxFrames = 4;
// Bounds a frame's vertex attribute list and each geometry's attribute list alike, so both can run
// past their limits.
constexpr size_t kMaxAttributes = 72;
constexpr size_t kMaxGeometries = 12;
constexpr size_t kMaxListEntries = 8;
constexpr size_t kMaxNames = 16;
// No valid geometry attribute list holds more values than 64 entries of 64 components.
constexpr uint64_t kMaxGeometryValues = 64 * 64;

using AttributeShape = VertexAttributeShape<uint32_t>;

// One entry of a geometry's attribute list. HostFrame turns it into a GeometryAttribute, and
// CountValues then works out from the finished list how many values must be allocated.
struct GeometryAttributeShape {
    uint8_t type = 0;
    // Any 32-bit number can arrive here, so a list may ask for far more values than could be
    // allocated. CountValues caps the total before PoolValues allocates.
    uint32_t components = 0;
    uint8_t dataType = 0;
    uint8_t name = 0;
};

// transformMode 0: identity; 1: 16 pool words; 2: a translation from 3 pool words; 3: a
// scale (mirroring when negative) from 1 pool word.
struct GeometryShape {
    uint8_t name = 1;
    // Taken modulo 4 in HostFrame::Transform, so every byte picks a mode: 5 acts as 1.
    uint8_t transformMode = 0;
    uint16_t transformOffset = 0;
    std::vector<GeometryAttributeShape> attributes;
    uint8_t valuesMode = 0; // bit 0: null attributeValues; bit 1: null intAttributeValues
    // Float and int32 values are both copied from this one offset, so a geometry's two arrays
    // begin with the same bits.
    uint16_t valuesOffset = 0;
    uint64_t vertexAttributeMask = ~uint64_t(0);
};

// Mode and offset have the meaning they have in GeometryShape, as both pass through
// HostFrame::Transform.
struct SocketShape {
    uint8_t name = 1;
    uint8_t transformMode = 0;
    uint16_t transformOffset = 0;
};

struct FrameShape {
    int32_t frameNumber = 0;
    SpanShape indices;
    std::vector<AttributeShape> attributes;
    SpanShape materialIds;
    SpanShape sourceVertexIds;
    SpanShape pieceIds;
    SpanShape geometryIds;
    // Tells an empty list that is given from one that is left out. Nonzero sets the span even
    // without entries; zero with an empty list leaves the frame's two pointers at their defaults.
    // A list with entries is given whatever this holds.
    uint8_t pieceChangesGiven = 0;
    std::vector<PieceChange> pieceChanges;
    std::vector<uint8_t> materialNames;
    std::vector<GeometryShape> geometries;
    std::vector<SocketShape> sockets;
    // Pairs of key and value, each a one-based number into the names. A zero on either side leaves
    // the pair out.
    std::vector<std::pair<uint8_t, uint8_t>> metadata;
};

// settings bit 0: bakeGeometryTransforms; 1: bakeTangents; 2: DropVelocities; 3: a mirroring,
// scaling sequence transform; 4: a sequence transform within 1e-6 of the identity.
struct InputShape {
    // SettingsOf looks at bit 3 before bit 4, so with both set only the mirroring transform
    // applies.
    uint8_t settings = 0;
    std::vector<std::string> names;
    std::vector<FrameShape> frames;
    // Shared by value spans, transforms and geometry values, which may overlap freely.
    std::vector<uint32_t> pool;
};

// The one definition of the input layout, for reading and for writing seeds.
template <typename Io> void VisitInput(Io& io, InputShape& input)
{
    // The order of these calls is the byte layout. InputReader and InputWriter both run through
    // it, so a field moved here moves for seeds and fuzzing together, but inputs stored earlier
    // would then decode into something else.
    io.Field(input.settings);
    // A list call has to come before the loop over the same list: when reading, it gives the
    // vector the entries that the loop then fills.
    io.List(input.names, kMaxNames);
    for (std::string& name : input.names)
        io.Text(name);
    io.List(input.frames, kMaxFrames);
    for (FrameShape& frame : input.frames) {
        io.Field(frame.frameNumber);
        VisitSpan(io, frame.indices);
        io.List(frame.attributes, kMaxAttributes);
        for (AttributeShape& attribute : frame.attributes)
            VisitAttribute(io, attribute);
        VisitSpan(io, frame.materialIds);
        VisitSpan(io, frame.sourceVertexIds);
        VisitSpan(io, frame.pieceIds);
        VisitSpan(io, frame.geometryIds);
        io.Field(frame.pieceChangesGiven);
        io.List(frame.pieceChanges, kMaxListEntries);
        for (PieceChange& change : frame.pieceChanges) {
            io.Field(change.piece);
            io.Field(change.changedAttributeMask);
        }
        io.List(frame.materialNames, kMaxListEntries);
        for (uint8_t& name : frame.materialNames)
            io.Field(name);
        io.List(frame.geometries, kMaxGeometries);
        for (GeometryShape& geometry : frame.geometries) {
            io.Field(geometry.name);
            io.Field(geometry.transformMode);
            io.Field(geometry.transformOffset);
            io.List(geometry.attributes, kMaxAttributes);
            for (GeometryAttributeShape& attribute : geometry.attributes) {
                io.Field(attribute.type);
                io.Field(attribute.components);
                io.Field(attribute.dataType);
                io.Field(attribute.name);
            }
            io.Field(geometry.valuesMode);
            io.Field(geometry.valuesOffset);
            io.Field(geometry.vertexAttributeMask);
        }
        io.List(frame.sockets, kMaxListEntries);
        for (SocketShape& socket : frame.sockets) {
            io.Field(socket.name);
            io.Field(socket.transformMode);
            io.Field(socket.transformOffset);
        }
        io.List(frame.metadata, kMaxListEntries);
        for (auto& [key, value] : frame.metadata) {
            io.Field(key);
            io.Field(value);
        }
    }
    // Must stay the last call, because the pool takes whatever the structured part has left over.
    io.Rest(input.pool);
}

// The host's side: records and names in exact allocations, value spans into the pool.
class HostFrame {
public:
    // The frame built here holds raw pointers into this object's arrays and into the input's pool.
    // It is usable only while both the HostFrame and the InputShape are alive; the shape itself is
    // read during construction only.
    HostFrame(const InputShape& input_, const FrameShape& shape)
        : input(input_)
        , pool(input_.names, input_.pool)
    {
        frame.frameNumber = shape.frameNumber;
        pool.Span(shape.indices, frame.indicesBegin, frame.indicesEnd);
        // An empty list still gets a zero length allocation with a non-null address, so the frame
        // sees begin equal to end, and reading even one record is out of bounds.
        attributes = std::make_unique<AttributeDesc[]>(shape.attributes.size());
        for (size_t i = 0; i < shape.attributes.size(); ++i)
            attributes[i] = pool.Attribute(shape.attributes[i]);
        Records(attributes.get(), shape.attributes.size(), frame.attributesBegin, frame.attributesEnd);
        pool.Span(shape.materialIds, frame.materialIdsBegin, frame.materialIdsEnd);
        pool.Span(shape.sourceVertexIds, frame.sourceVertexIdsBegin, frame.sourceVertexIdsEnd);
        pool.Span(shape.pieceIds, frame.pieceIdsBegin, frame.pieceIdsEnd);
        pool.Span(shape.geometryIds, frame.geometryIdsBegin, frame.geometryIdsEnd);

        pieceChanges = std::make_unique<PieceChange[]>(shape.pieceChanges.size());
        std::copy(shape.pieceChanges.begin(), shape.pieceChanges.end(), pieceChanges.get());
        if (shape.pieceChangesGiven != 0 || !shape.pieceChanges.empty())
            Records(pieceChanges.get(), shape.pieceChanges.size(), frame.pieceChangesBegin, frame.pieceChangesEnd);

        materialNames = std::make_unique<const char*[]>(shape.materialNames.size());
        for (size_t i = 0; i < shape.materialNames.size(); ++i)
            materialNames[i] = pool.Name(shape.materialNames[i]);
        Records<const char*>(
            materialNames.get(), shape.materialNames.size(), frame.materialNamesBegin, frame.materialNamesEnd);

        geometries = std::make_unique<GeometryData[]>(shape.geometries.size());
        for (size_t g = 0; g < shape.geometries.size(); ++g) {
            const GeometryShape& from = shape.geometries[g];
            GeometryData& to = geometries[g];
            to.name = pool.Name(from.name);
            Transform(from.transformMode, from.transformOffset, to.transform);
            // The record below keeps the address of the inner array, not of the unique_ptr. When
            // the outer vector grows it moves the pointers and leaves the arrays in place, so
            // earlier geometries stay valid. The reference itself is good only until the next
            // emplace_back, which is why each round takes a new one.
            auto& list = geometryAttributes.emplace_back(std::make_unique<GeometryAttribute[]>(from.attributes.size()));
            for (size_t j = 0; j < from.attributes.size(); ++j) {
                const GeometryAttributeShape& attribute = from.attributes[j];
                list[j] = { attribute.type, attribute.components, pool.Name(attribute.name), attribute.dataType };
            }
            Records(list.get(), from.attributes.size(), to.attributesBegin, to.attributesEnd);
            // The record has no end for its values: the host gives as many as its list asks
            // for (none past what a valid list can ask), in allocations of exactly that size.
            const std::span<const GeometryAttribute> listSpan(list.get(), from.attributes.size());
            // Two counts in one number: floats in the low 32 bits, int32 values in the high 32.
            // Four float components and two int32 components give 0x0000000200000004.
            const uint64_t counts = CountValues(listSpan);
            auto& floats = geometryValues.emplace_back(PoolValues(from.valuesOffset, counts & 0xFFFFFFFFu));
            auto& ints = geometryIntValues.emplace_back(PoolValues(from.valuesOffset, counts >> 32));
            // The words are passed on bit for bit, so any float pattern can turn up, NaN and
            // infinity included. With the mode bit set the list may still ask for values while the
            // pointer is null, a case the engine has to judge without reading.
            to.attributeValues = (from.valuesMode & 1) != 0 ? nullptr : reinterpret_cast<const float*>(floats.get());
            to.intAttributeValues = (from.valuesMode & 2) != 0 ? nullptr : reinterpret_cast<const int32_t*>(ints.get());
            to.vertexAttributeMask = from.vertexAttributeMask;
        }
        Records(geometries.get(), shape.geometries.size(), frame.geometriesBegin, frame.geometriesEnd);

        sockets = std::make_unique<SocketData[]>(shape.sockets.size());
        for (size_t s = 0; s < shape.sockets.size(); ++s) {
            sockets[s].name = pool.Name(shape.sockets[s].name);
            Transform(shape.sockets[s].transformMode, shape.sockets[s].transformOffset, sockets[s].transform);
        }
        Records(sockets.get(), shape.sockets.size(), frame.socketsBegin, frame.socketsEnd);
    }

    FrameData frame;

private:
    // Held by reference for PoolWord, so the input must outlive this object.
    const InputShape& input;
    const InputPool pool;
    std::unique_ptr<AttributeDesc[]> attributes;
    std::unique_ptr<PieceChange[]> pieceChanges;
    std::unique_ptr<const char*[]> materialNames;
    std::unique_ptr<GeometryData[]> geometries;
    // One array per geometry, in list order, here and in the two vectors below. The records in
    // geometries point into them, so they have to live as long as the frame is in use.
    std::vector<std::unique_ptr<GeometryAttribute[]>> geometryAttributes;
    std::vector<std::unique_ptr<uint32_t[]>> geometryValues;
    std::vector<std::unique_ptr<uint32_t[]>> geometryIntValues;
    std::unique_ptr<SocketData[]> sockets;

    template <typename T> static void Records(const T* records, size_t count, const T*& begin, const T*& end)
    {
        begin = records;
        end = records + count;
    }

    // Indices wrap round the pool: with 10 words, index 12 reads word 2. The test for an empty
    // pool prevents a modulo by zero and makes each word 0.
    uint32_t PoolWord(size_t index) const { return input.pool.empty() ? 0u : input.pool[index % input.pool.size()]; }

    void Transform(uint8_t mode, uint16_t offset, float* transform) const
    {
        // Every mode starts from the identity, so modes 2 and 3 need to write only the elements
        // they change.
        static const float kIdentity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
        std::copy(kIdentity, kIdentity + 16, transform);
        switch (mode % 4) {
        case 1:
            // Unfiltered words may form NaN, infinite or singular matrices, which is how such
            // transforms reach validation.
            for (size_t i = 0; i < 16; ++i)
                transform[i] = std::bit_cast<float>(PoolWord(offset + i));
            break;
        case 2:
            for (size_t i = 0; i < 3; ++i)
                transform[12 + i] = std::bit_cast<float>(PoolWord(offset + i));
            break;
        case 3:
            // One word fills the whole diagonal of the upper 3x3 part. With -2 the determinant is
            // -8, so the geometry is both scaled and mirrored.
            transform[0] = transform[5] = transform[10] = std::bit_cast<float>(PoolWord(offset));
            break;
        default:
            break;
        }
    }

    // Sums the components an attribute list asks for. A data type other than int32, including an
    // unknown one, counts as float. The sums are 64 bits wide: 72 entries of nearly 2^32
    // components stay below 2^39, so they cannot wrap to a small number.
    static uint64_t CountValues(std::span<const GeometryAttribute> list)
    {
        uint64_t floats = 0;
        uint64_t ints = 0;
        for (const GeometryAttribute& attribute : list)
            (attribute.dataType == ORVALO_QRV_DATA_INT32 ? ints : floats) += attribute.components;
        // The cap comes before the packing. Each sum is at most 4,096 by then, so the float count
        // cannot spill into the upper half.
        return std::min(floats, kMaxGeometryValues) | (std::min(ints, kMaxGeometryValues) << 32);
    }

    // Copies the words instead of pointing into the pool, where a read past the count would land
    // on other pool words and go unnoticed.
    std::unique_ptr<uint32_t[]> PoolValues(uint16_t offset, uint64_t count) const
    {
        auto values = std::make_unique<uint32_t[]>(count);
        for (uint64_t i = 0; i < count; ++i)
            values[i] = PoolWord(offset + i);
        return values;
    }
};

// What a refused frame must leave as it was.
struct EngineState {
    uint32_t addedFrameCount;
    size_t layout;
    size_t materialSlots;
    InputMode materialNamesMode;
    InputMode geometriesMode;
    uint64_t geometryNames;
    size_t parts;
    size_t socketNames;
    size_t socketFrames;
    uint64_t constantAttributeMask;
    std::array<uint32_t, 64> attributeComponents;
    std::array<uint32_t, 64> geometryAttributeComponents;

    // Compares member by member, so a field added to this struct joins the refusal check as soon
    // as StateOf fills it. Custom attribute names are left out on purpose, since a refused frame
    // may add to them.
    bool operator==(const EngineState&) const = default;
};

EngineState StateOf(const GeometrySequenceCompressor& engine)
{
    // The values are matched to EngineState's members by position. Several neighbours share a
    // type, so swapping two would still compile; keep this order in step with the declaration.
    return { engine.addedFrameCount, engine.geometryAttributeLayout.size(), engine.materialSlotNames.size(),
        engine.materialNamesMode, engine.geometriesMode, engine.parts.GeometryNameCount(),
        engine.parts.CopyParts().size(), engine.socketNames.size(), engine.frameSocketTransforms.size(),
        engine.constantAttributeMask, engine.attributeComponents, engine.geometryAttributeComponents };
}

// Success does not imply a raw frame: raw is null after a refusal and also for an accepted frame
// without indices.
struct Outcome {
    ResultCode code = ResultCode::Success;
    std::string message;
    std::shared_ptr<RawFrame> raw;
};

// The road of AddFrame up to the raw frame, for a frame that repeats no mesh.
Outcome AddFrameUpToRawFrame(GeometrySequenceCompressor& engine, const FrameData& frame, OwnedFrame* owned)
{
    Outcome outcome;
    // Taken ahead of the first engine call, so that the check after a refusal covers every step.
    const EngineState before = StateOf(engine);
    // The count has not been raised yet, so it serves as the index of the frame now being added.
    outcome.code = engine.ValidateSockets(engine.addedFrameCount, frame, outcome.message);
    // A frame without indices skips preparation and validation but still counts as added and has
    // its sockets recorded. Its sockets are therefore checked first, and later frames meet an
    // engine that already knows them.
    if (outcome.code == ResultCode::Success && HostSpanCount(frame.indicesBegin, frame.indicesEnd) == 0) {
        engine.RecordFrameSockets(frame);
        ++engine.addedFrameCount;
        return outcome;
    }
    PreparedFrame prepared;
    if (outcome.code == ResultCode::Success)
        outcome.code = engine.PrepareFrameInput(frame, prepared, outcome.message);
    bool lacksTangentInputs = false;
    if (outcome.code == ResultCode::Success)
        outcome.code = engine.ValidateFrame(prepared, lacksTangentInputs, outcome.message);
    if (outcome.code != ResultCode::Success) {
        ORVALO_QRV_FUZZ_CHECK(outcome.code == ResultCode::InvalidArguments);
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the message begins with the label.
        ORVALO_QRV_FUZZ_CHECK(outcome.message.rfind(FrameLabel(frame.frameNumber), 0) == 0);
        ORVALO_QRV_FUZZ_CHECK(StateOf(engine) == before);
        return outcome;
    }
    // Recording waits until no step can refuse the frame any more, as a refusal must leave the
    // engine's state equal to the one taken before.
    engine.RecordFrameSockets(frame);
    // Null for the host's frame and set for the copied one. Both ways have to give the same raw
    // frame, which CheckSameRawFrame verifies.
    outcome.raw = engine.MakeRawFrame(prepared, owned);
    ++engine.addedFrameCount;
    return outcome;
}

// Compares bits rather than float values: a NaN equals its own copy, while 0 and -0 differ. Empty
// vectors are settled before memcmp, because their data pointers may be null.
template <typename T> bool SameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void CheckSameRawFrame(const RawFrame& a, const RawFrame& b)
{
    ORVALO_QRV_FUZZ_CHECK(a.triangles == b.triangles && a.attributes.size() == b.attributes.size());
    for (size_t i = 0; i < a.attributes.size(); ++i) {
        // The descriptors' data pointers are not compared, as each raw frame is meant to point at
        // its own arrays. Their contents are compared instead.
        ORVALO_QRV_FUZZ_CHECK(a.attributes[i].type == b.attributes[i].type);
        ORVALO_QRV_FUZZ_CHECK(a.attributes[i].components == b.attributes[i].components);
        ORVALO_QRV_FUZZ_CHECK(SameBits(a.attributeData[i], b.attributeData[i]));
    }
    ORVALO_QRV_FUZZ_CHECK(a.triangleParts == b.triangleParts && a.partAttributeMasks == b.partAttributeMasks);
    ORVALO_QRV_FUZZ_CHECK(SameBits(a.geometryTransforms, b.geometryTransforms));
    ORVALO_QRV_FUZZ_CHECK(a.geometryAttributeMasks == b.geometryAttributeMasks);
    ORVALO_QRV_FUZZ_CHECK(a.geometryAttributeValues == b.geometryAttributeValues);
    ORVALO_QRV_FUZZ_CHECK(std::memcmp(&a.bounds, &b.bounds, sizeof(a.bounds)) == 0);
    ORVALO_QRV_FUZZ_CHECK(a.sourceVertexIds == b.sourceVertexIds && a.pieceIds == b.pieceIds);
}

// An accepted frame's raw frame: descriptors on their arrays, every index below the vertex
// count, one part per triangle; then the worker's attribute preparation.
void CheckRawFrame(const RawFrame& frame, const CompressionSettings& settings)
{
    // Preparation changes the frame it is given, so it gets a copy. The copied descriptors still
    // point at the original's arrays, which is why the pointer check below looks at frame and not
    // at raw.
    RawFrame raw = frame;
    const uint64_t vertexCount = VertexCount(raw);
    ORVALO_QRV_FUZZ_CHECK(vertexCount > 0 && raw.attributes.size() == raw.attributeData.size());
    for (size_t i = 0; i < raw.attributes.size(); ++i) {
        ORVALO_QRV_FUZZ_CHECK(frame.attributes[i].dataBegin == frame.attributeData[i].data());
        // Values are stored vertex by vertex without gaps: a position of 3 components over 4
        // vertices takes 12 floats.
        ORVALO_QRV_FUZZ_CHECK(raw.attributeData[i].size() == vertexCount * raw.attributes[i].components);
    }
    for (const Triangle& triangle : raw.triangles)
        for (const uint32_t vertex : triangle)
            ORVALO_QRV_FUZZ_CHECK(vertex < vertexCount);
    ORVALO_QRV_FUZZ_CHECK(raw.triangleParts.size() == raw.triangles.size());

    RepointAttributeData(raw); // the copy's own arrays
    std::string error;
    // Validation has already accepted this frame, so a failure at this stage would reach a worker
    // after the host was told of success.
    ORVALO_QRV_FUZZ_CHECK(PrepareFrame(raw, settings, nullptr, nullptr, nullptr, error) == ResultCode::Success);
    // Counted after preparation, because the grids belong to the prepared attribute list. A list
    // of 3, 3 and 2 components has to give 8 grids, or none at all.
    uint64_t components = 0;
    for (const AttributeDesc& attribute : raw.attributes)
        components += attribute.components;
    const std::vector<ComponentGrid> grids = FrameComponentGrids(raw, settings);
    ORVALO_QRV_FUZZ_CHECK(grids.empty() || grids.size() == components);
}

CompressionSettings SettingsOf(uint8_t bits)
{
    CompressionSettings settings;
    settings.bakeGeometryTransforms = (bits & 1) != 0;
    settings.bakeTangents = (bits & 2) != 0;
    settings.velocityMode = (bits & 4) != 0 ? ORVALO_QRV_DROP_VELOCITIES : ORVALO_QRV_KEEP_VELOCITIES;
    // A single negative diagonal element does the mirroring; element 13 lies in the translation
    // part, which HostFrame::Transform also keeps at 12 to 14.
    if ((bits & 8) != 0) {
        settings.sequenceTransform[0] = 2.0f;
        settings.sequenceTransform[5] = -1.0f;
        settings.sequenceTransform[13] = 3.0f;
    } else if ((bits & 16) != 0) {
        // Must stay below 1e-6 yet above the float spacing at 1, about 1.2e-7. The sum rounds to
        // roughly 1.00000048; a much smaller offset would round away and leave exactly 1.
        settings.sequenceTransform[10] = 1.0f + 5e-7f;
    }
    return settings;
}

// Seeds: the pool first, then frames whose spans point into it.
struct SeedBuilder {
    // Spans returned by Words and Floats refer to this pool, so a shape made with one builder
    // means nothing in another.
    InputShape input;

    SpanShape Words(std::initializer_list<uint32_t> words)
    {
        return AppendPoolWords(input.pool, { words.begin(), words.size() });
    }
    SpanShape Floats(std::initializer_list<float> values)
    {
        return AppendPoolFloats(input.pool, { values.begin(), values.size() });
    }
    // Writes the input as it now stands and leaves it in the builder, so a caller can change a
    // field and write another seed from the same frames.
    FuzzSeed Seed(std::string name)
    {
        InputWriter writer;
        VisitInput(writer, input);
        return { std::move(name), std::move(writer.bytes) };
    }
};

// A quad of two triangles with positions, normals and texture coordinates.
FrameShape Quad(SeedBuilder& b, int32_t number)
{
    FrameShape frame;
    frame.frameNumber = number;
    // The triangles (0, 1, 2) and (2, 1, 3) share the edge between vertices 1 and 2. The four
    // vertices set the sizes below: 12 floats for 3 components, 8 for 2.
    frame.indices = b.Words({ 0, 1, 2, 2, 1, 3 });
    AttributeShape position { ORVALO_QRV_ATTRIBUTE_POSITION, 3, 0, 0, b.Floats({ 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0 }),
        {} };
    AttributeShape normal { ORVALO_QRV_ATTRIBUTE_NORMAL, 3, 0, 0, b.Floats({ 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1 }),
        {} };
    AttributeShape texcoord { ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, 0, 0, b.Floats({ 0, 0, 1, 0, 0, 1, 1, 1 }), {} };
    frame.attributes = { position, normal, texcoord };
    // One id per triangle, so the two triangles get different materials.
    frame.materialIds = b.Words({ 0, 1 });
    return frame;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    std::vector<FuzzSeed> seeds;
    {
        SeedBuilder b;
        b.input.frames = { Quad(b, 0) };
        seeds.push_back(b.Seed("quad"));
    }
    {
        // Two geometries, one mirrored, with per-geometry values; sockets, material names,
        // source ids, pieces and metadata; then a second frame with the names reordered.
        SeedBuilder b;
        b.input.settings = 0;
        b.input.names = { "left", "right", "wood", "steel", "hand", "tag", "key" };
        FrameShape first = Quad(b, 1);
        AttributeShape ids { ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, 1, 6, {}, b.Words({ 7, 8, 9, 0xFFFFFFFFu }) };
        first.attributes.push_back(ids);
        first.materialNames = { 3, 4 };
        first.sourceVertexIds = b.Words({ 10, 11, 12, 13 });
        first.pieceIds = b.Words({ 5, 5 });
        // Names piece 5, the piece to which both triangles belong.
        first.pieceChanges = { { 5, 0b10 } };
        first.geometryIds = b.Words({ 0, 1 });
        // This is the pool offset of the -2, not the value. The left geometry reads it with mode 3
        // as a scale; the socket below uses mode 2, which takes three words starting there.
        const uint16_t mirror = static_cast<uint16_t>(b.Floats({ -2.0f }).offset);
        // Replaces the quad's indices. The second triangle is degenerate, and geometryIds gives it
        // to the second geometry, which thus has no triangle with an area.
        first.indices = b.Words({ 0, 1, 2, 3, 3, 3 });
        GeometryShape left { 1, 3, mirror, {}, 0, 0, ~uint64_t(0) };
        GeometryShape right { 2, 2, static_cast<uint16_t>(b.Floats({ 4, 5, 6 }).offset),
            { { ORVALO_QRV_ATTRIBUTE_COLOR, 4, 0, 0 }, { ORVALO_QRV_ATTRIBUTE_CUSTOM, 2, 1, 7 } }, 0,
            static_cast<uint16_t>(b.Floats({ 0.5f, 0.25f, 1, 1 }).offset), 0b1011 };
        first.geometries = { left, right };
        first.sockets = { { 5, 2, mirror } };
        // One-based numbers: { 7, 3 } becomes the key "key" with the value "wood", and { 1, 2 }
        // becomes "left" with "right".
        first.metadata = { { 7, 3 }, { 1, 2 } };
        FrameShape second = first;
        second.frameNumber = 2;
        // Name, attribute list and mask trade places together, so each name keeps its own list and
        // mask. Transforms and value offsets stay with the position, so they now belong to the
        // other name.
        std::swap(second.geometries[0].name, second.geometries[1].name);
        std::swap(second.geometries[0].attributes, second.geometries[1].attributes);
        second.geometries[0].vertexAttributeMask = 0b1011;
        second.geometries[1].vertexAttributeMask = ~uint64_t(0);
        b.input.frames = { first, second };
        seeds.push_back(b.Seed("geometries_sockets_pieces"));
        // The frames stay as they are and only the settings byte differs from the seed before.
        b.input.settings = 1 | 2 | 8;
        seeds.push_back(b.Seed("geometries_baked_mirrored_sequence"));
    }
    {
        // A frame without geometry fixes the sockets; velocities dropped; many attributes.
        SeedBuilder b;
        b.input.settings = 4 | 16;
        b.input.names = { "s", "weight", "mass" };
        // No span is set, so this frame takes the early return in AddFrameUpToRawFrame and yields
        // no raw frame.
        FrameShape empty;
        empty.frameNumber = -5;
        empty.sockets = { { 1, 0, 0 } };
        FrameShape frame = Quad(b, 3);
        frame.sockets = { { 1, 0, 0 } };
        frame.attributes.push_back(
            { ORVALO_QRV_ATTRIBUTE_VELOCITY, 3, 0, 0, b.Floats({ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }), {} });
        // This attribute and the next share the type CUSTOM and differ in their name number, 2 and
        // 3.
        frame.attributes.push_back({ ORVALO_QRV_ATTRIBUTE_CUSTOM, 2, 0, 2, b.Floats({ 1, 2, 3, 4, 5, 6, 7, 8 }), {} });
        frame.attributes.push_back({ ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, 0, 3, b.Floats({ 1, 2, 3, 4 }), {} });
        b.input.frames = { empty, frame };
        seeds.push_back(b.Seed("empty_then_dropped_velocities"));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputShape input;
    InputReader reader(data, size);
    VisitInput(reader, input);
    const CompressionSettings settings = SettingsOf(input.settings);

    // Both engines get equal settings and see the same frames in the same order, so any difference
    // comes from the copying. They live for the whole input: later frames are judged against what
    // earlier ones left, and a refused frame does not end the run.
    GeometrySequenceCompressor direct(settings, {});
    GeometrySequenceCompressor copied(settings, {});
    for (const FrameShape& shape : input.frames) {
        // Declared outside the block so that the copy outlives the host's frame.
        std::unique_ptr<OwnedFrame> owned;
        Outcome fromHost;
        {
            const HostFrame host(input, shape);
            fromHost = AddFrameUpToRawFrame(direct, host.frame, nullptr);
            owned = CopySourceFrame(host.frame);
        } // the source releases its frame: the copy must not need it
        const Outcome fromCopy = AddFrameUpToRawFrame(copied, owned->view, owned.get());
        ORVALO_QRV_FUZZ_CHECK(fromHost.code == fromCopy.code && fromHost.message == fromCopy.message);
        // Either both raw frames exist or neither does, which lets the code below test one and
        // dereference both.
        ORVALO_QRV_FUZZ_CHECK((fromHost.raw == nullptr) == (fromCopy.raw == nullptr));
        if (fromHost.raw) {
            CheckSameRawFrame(*fromHost.raw, *fromCopy.raw);
            CheckRawFrame(*fromHost.raw, settings);
        }

        std::vector<Encoding::MetadataPair> metadata;
        for (const auto& [key, value] : shape.metadata) {
            // A zero number would wrap round when 1 is subtracted, and an empty name list would
            // mean a modulo by zero. Otherwise numbers wrap: with 7 names, 1 and 8 both pick the
            // first, so repeated keys can occur.
            if (key != 0 && value != 0 && !input.names.empty())
                metadata.emplace_back(
                    input.names[(key - 1u) % input.names.size()], input.names[(value - 1u) % input.names.size()]);
        }
        std::string message;
        const ResultCode code = ValidateMetadata(metadata, message);
        // Both verdicts are acceptable, but a refusal has to say why.
        ORVALO_QRV_FUZZ_CHECK(
            code == ResultCode::Success || (code == ResultCode::InvalidArguments && !message.empty()));
    }
    return 0;
}
