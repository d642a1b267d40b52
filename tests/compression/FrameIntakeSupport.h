// Helpers for tests of frame intake: a frame built from owned vectors, the road of one frame
// from the host's record to its raw frame, and a snapshot of what a frame may change in the
// compressor.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/engine/GeometrySequenceCompressor.h"
#include "compression/engine/HostSpans.h"
#include "compression/engine/OwnedFrame.h"
#include "compression/engine/RawFrame.h"
#include "compression/intake/PreparedFrame.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace OrvaloQRVTest {

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;

struct TestAttribute {
    uint32_t type = ORVALO_QRV_ATTRIBUTE_POSITION;
    uint32_t components = 3;
    std::vector<float> values;
    std::vector<int32_t> intValues;
    const char* name = nullptr;
    uint32_t dataType = ORVALO_QRV_DATA_FLOAT32;

    TestAttribute() = default;
    TestAttribute(uint32_t type_, uint32_t components_, std::vector<float> values_, const char* name_ = nullptr)
        : type(type_)
        , components(components_)
        , values(std::move(values_))
        , name(name_)
    {
    }
};

// Built with the setters: Geometry("a").Mask(0b101).Attributes({...}, {values}).
struct TestGeometry {
    const char* name = "g";
    TransformMatrix transform = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    std::vector<GeometryAttribute> attributes;
    std::vector<float> values;
    std::vector<int32_t> intValues;
    uint64_t vertexAttributeMask = ~uint64_t(0);
    bool valuesGiven = true; // false: null attributeValues and intAttributeValues

    TestGeometry& Transform(const TransformMatrix& m)
    {
        transform = m;
        return *this;
    }
    TestGeometry& Mask(uint64_t mask)
    {
        vertexAttributeMask = mask;
        return *this;
    }
    TestGeometry& Attributes(
        std::vector<GeometryAttribute> list, std::vector<float> floats = {}, std::vector<int32_t> ints = {})
    {
        attributes = std::move(list);
        values = std::move(floats);
        intValues = std::move(ints);
        return *this;
    }
    TestGeometry& WithoutValues()
    {
        valuesGiven = false;
        return *this;
    }
};

inline TestGeometry Geometry(const char* name)
{
    TestGeometry geometry;
    geometry.name = name;
    return geometry;
}

struct TestSocket {
    const char* name = "s";
    TransformMatrix transform = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

    TestSocket(const char* name_ = "s")
        : name(name_)
    {
    }
    TestSocket(const char* name_, const TransformMatrix& transform_)
        : name(name_)
        , transform(transform_)
    {
    }
};

// A frame whose arrays live in vectors; View() points a FrameData at them. An empty vector
// gives an absent array unless its flag below says it is given.
struct TestFrame {
    int32_t frameNumber = 0;
    std::vector<uint32_t> indices;
    std::vector<TestAttribute> attributes;
    std::vector<uint32_t> materialIds;
    std::vector<uint32_t> sourceVertexIds;
    std::vector<const char*> materialNames;
    std::vector<uint32_t> pieceIds;
    std::vector<PieceChange> pieceChanges;
    bool pieceChangesGiven = false;
    std::vector<TestGeometry> geometries;
    std::vector<uint32_t> geometryIds;
    std::vector<TestSocket> sockets;
    int32_t repeatsMeshOfFrame = -1;
    // Runs on the finished record, for spans no vector can express.
    std::function<void(FrameData&)> patch;

    std::vector<AttributeDesc> descs;
    std::vector<GeometryData> geometryRecords;
    std::vector<SocketData> socketRecords;

    FrameData View()
    {
        FrameData frame;
        frame.frameNumber = frameNumber;
        frame.repeatsMeshOfFrame = repeatsMeshOfFrame;
        Point(indices, frame.indicesBegin, frame.indicesEnd);
        descs.clear();
        for (TestAttribute& attribute : attributes) {
            AttributeDesc desc {};
            desc.type = attribute.type;
            desc.components = attribute.components;
            desc.name = attribute.name;
            desc.dataType = attribute.dataType;
            Point(attribute.values, desc.dataBegin, desc.dataEnd);
            Point(attribute.intValues, desc.intDataBegin, desc.intDataEnd);
            descs.push_back(desc);
        }
        Point(descs, frame.attributesBegin, frame.attributesEnd);
        Point(materialIds, frame.materialIdsBegin, frame.materialIdsEnd);
        Point(sourceVertexIds, frame.sourceVertexIdsBegin, frame.sourceVertexIdsEnd);
        Point(materialNames, frame.materialNamesBegin, frame.materialNamesEnd);
        Point(pieceIds, frame.pieceIdsBegin, frame.pieceIdsEnd);
        Point(pieceChanges, frame.pieceChangesBegin, frame.pieceChangesEnd);
        if (pieceChangesGiven && pieceChanges.empty()) {
            static const PieceChange anchor {};
            frame.pieceChangesBegin = frame.pieceChangesEnd = &anchor;
        }
        geometryRecords.clear();
        for (TestGeometry& geometry : geometries) {
            GeometryData record;
            record.name = geometry.name;
            std::copy(geometry.transform.begin(), geometry.transform.end(), record.transform);
            Point(geometry.attributes, record.attributesBegin, record.attributesEnd);
            if (geometry.valuesGiven) {
                record.attributeValues = geometry.values.empty() ? nullptr : geometry.values.data();
                record.intAttributeValues = geometry.intValues.empty() ? nullptr : geometry.intValues.data();
            }
            record.vertexAttributeMask = geometry.vertexAttributeMask;
            geometryRecords.push_back(record);
        }
        Point(geometryRecords, frame.geometriesBegin, frame.geometriesEnd);
        Point(geometryIds, frame.geometryIdsBegin, frame.geometryIdsEnd);
        socketRecords.clear();
        for (const TestSocket& socket : sockets) {
            SocketData record;
            record.name = socket.name;
            std::copy(socket.transform.begin(), socket.transform.end(), record.transform);
            socketRecords.push_back(record);
        }
        Point(socketRecords, frame.socketsBegin, frame.socketsEnd);
        if (patch)
            patch(frame);
        return frame;
    }

    template <typename T, typename P> static void Point(const std::vector<T>& values, P& begin, P& end)
    {
        begin = values.empty() ? nullptr : values.data();
        end = values.empty() ? nullptr : values.data() + values.size();
    }
};

// Six vertices on the z = 0 plane, two triangles (0, 1, 2) and (3, 4, 5) of material 0, with
// a 3-component NORMAL and a 2-component TEXCOORD.
inline TestFrame SixVertexFrame(int32_t frameNumber = 0)
{
    TestFrame frame;
    frame.frameNumber = frameNumber;
    frame.indices = { 0, 1, 2, 3, 4, 5 };
    frame.attributes.push_back(
        TestAttribute(ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 2, 1, 0 }));
    frame.attributes.push_back(
        TestAttribute(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, { 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1 }));
    frame.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, { 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1 }));
    frame.materialIds = { 0, 0 };
    return frame;
}

struct IntakeOutcome {
    ResultCode code = ResultCode::Success;
    std::string message;
    bool lacksTangentInputs = false;
    std::shared_ptr<RawFrame> raw; // null for a refused frame or one without indices
};

// What adding a frame does up to its raw frame, without queueing anything: the sockets; a
// frame without indices is recorded with its sockets only; any other frame is prepared,
// validated and built. Frames that repeat a mesh are not handled here.
inline IntakeOutcome Intake(GeometrySequenceCompressor& engine, const FrameData& frame, OwnedFrame* owned = nullptr)
{
    IntakeOutcome outcome;
    outcome.code = engine.ValidateSockets(engine.addedFrameCount, frame, outcome.message);
    if (outcome.code != ResultCode::Success)
        return outcome;
    if (HostSpanCount(frame.indicesBegin, frame.indicesEnd) == 0) {
        engine.RecordFrameSockets(frame);
        ++engine.addedFrameCount;
        return outcome;
    }
    PreparedFrame prepared;
    outcome.code = engine.PrepareFrameInput(frame, prepared, outcome.message);
    if (outcome.code != ResultCode::Success)
        return outcome;
    outcome.code = engine.ValidateFrame(prepared, outcome.lacksTangentInputs, outcome.message);
    if (outcome.code != ResultCode::Success)
        return outcome;
    engine.RecordFrameSockets(frame);
    outcome.raw = engine.MakeRawFrame(prepared, owned);
    ++engine.addedFrameCount;
    return outcome;
}

inline IntakeOutcome Intake(GeometrySequenceCompressor& engine, TestFrame& frame)
{
    return Intake(engine, frame.View());
}

// Everything but the attribute registry that a frame's intake may change.
struct VocabularySnapshot {
    std::array<uint32_t, 64> attributeComponents;
    std::array<uint32_t, 64> geometryAttributeComponents;
    std::vector<std::pair<uint32_t, uint32_t>> geometryAttributeLayout;
    std::array<uint32_t, 64> geometryAttributeIndex;
    std::vector<std::string> materialSlotNames;
    InputMode materialNamesMode;
    std::vector<std::string> geometryNames;
    std::vector<PartRegistry::Part> parts;
    std::vector<std::string> lastGeometryNames;
    InputMode geometriesMode;
    std::vector<std::string> socketNames;
    uint32_t addedFrameCount;
    size_t socketTransformFrames;
    uint64_t constantAttributeMask;

    bool operator==(const VocabularySnapshot&) const = default;
};

inline VocabularySnapshot Snapshot(const GeometrySequenceCompressor& engine)
{
    VocabularySnapshot snapshot { engine.attributeComponents, engine.geometryAttributeComponents, {},
        engine.geometryAttributeIndex, engine.materialSlotNames, engine.materialNamesMode,
        engine.parts.CopyGeometryNames(), engine.parts.CopyParts(), engine.lastGeometryNames, engine.geometriesMode,
        engine.socketNames, engine.addedFrameCount, engine.frameSocketTransforms.size(), engine.constantAttributeMask };
    for (const GeometryAttribute& entry : engine.geometryAttributeLayout)
        snapshot.geometryAttributeLayout.emplace_back(entry.type, entry.components);
    return snapshot;
}

} // namespace OrvaloQRVTest
