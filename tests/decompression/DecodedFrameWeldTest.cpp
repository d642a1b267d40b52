// Welding decoded frames through the export: null arguments, every fixture frame
// against a naive weld of its public view, what merges and what stays apart, the weld
// a run's frames share, welded frames welded again and outliving their source.
#include "SequenceFixture.h"
#include "WeldTestSupport.h"

#include <cfloat>
#include <map>
#include <unordered_map>

namespace {

using namespace SequenceFixture;

// Welds through the export; fails the test when that fails.
FrameHandle Weld(const DecodedFrame& frame)
{
    DecodedFrame* welded = nullptr;
    Error* error = nullptr;
    const ResultCode code = Orvalo_QRV_Decompression_WeldDecodedFrame(&frame, &welded, &error);
    EXPECT_EQ(code, ResultCode::Success) << (error != nullptr ? error->GetMessage() : "");
    if (error != nullptr)
        error->Release();
    return FrameHandle(welded);
}

// The weld a host could write from the public view alone: a vertex's geometry is
// that of the last part run using it; it compares its position and the sequence
// attributes its geometry's vertexAttributeMask lists; a map keyed by geometry and
// those bits numbers the vertices by first use. The frame's contents with its
// indices, vertices and attributes replaced by that weld's.
FrameContents NaiveWeldContents(const DecodedFrame& frame, size_t sequenceAttributeCount)
{
    const std::vector<uint32_t> indices = Values(frame.indicesBegin, frame.indicesEnd);
    const std::vector<AttributeDesc> attributes = Values(frame.attributesBegin, frame.attributesEnd);
    const std::vector<DecodedGeometry> geometries = Values(frame.geometriesBegin, frame.geometriesEnd);
    const uint32_t geometryCount = uint32_t(geometries.size());
    std::vector<uint32_t> vertexGeometry(frame.vertexCount, geometryCount);
    for (const DecodedPart& part : Values(frame.partsBegin, frame.partsEnd)) {
        for (uint32_t t = part.firstTriangle; t < part.firstTriangle + part.triangleCount; ++t) {
            for (uint32_t corner = 0; corner < 3; ++corner)
                vertexGeometry[indices[t * 3 + corner]] = std::min(part.geometry, geometryCount);
        }
    }
    std::vector<std::vector<uint32_t>> values;
    for (const AttributeDesc& attribute : attributes)
        values.push_back(AttributeBits(attribute));
    const auto compares = [&](uint32_t geometry, size_t j) {
        if (geometry == geometryCount)
            return true;
        return attributes[j].type == ORVALO_QRV_ATTRIBUTE_POSITION
            || (j < sequenceAttributeCount && (geometries[geometry].vertexAttributeMask >> j & 1) != 0);
    };

    std::unordered_map<std::vector<uint32_t>, uint32_t, WeldTestSupport::KeyHash> numbers;
    std::vector<uint32_t> sourceVertices;
    FrameContents contents = Contents(frame);
    contents.indices.clear();
    for (uint32_t vertex : indices) {
        std::vector<uint32_t> key = { vertexGeometry[vertex] };
        for (size_t j = 0; j < attributes.size(); ++j) {
            if (compares(vertexGeometry[vertex], j)) {
                const auto row = values[j].begin() + ptrdiff_t(vertex) * attributes[j].components;
                key.insert(key.end(), row, row + attributes[j].components);
            }
        }
        const auto [entry, added] = numbers.emplace(std::move(key), uint32_t(sourceVertices.size()));
        if (added)
            sourceVertices.push_back(vertex);
        contents.indices.push_back(entry->second);
    }
    contents.vertexCountAndTypes[0] = uint32_t(sourceVertices.size());
    for (size_t j = 0; j < attributes.size(); ++j) {
        std::vector<uint32_t>& welded = contents.attributes[j];
        welded.clear();
        for (uint32_t vertex : sourceVertices) {
            const auto row = values[j].begin() + ptrdiff_t(vertex) * attributes[j].components;
            welded.insert(welded.end(), row, row + attributes[j].components);
        }
    }
    return contents;
}

// Per geometry its geometry attribute values, float32 and int32, as bits.
std::vector<std::vector<uint32_t>> GeometryValues(const DecodedFrame& frame, const SequenceInfo& info)
{
    uint32_t floats = 0;
    uint32_t ints = 0;
    for (const GeometryAttribute& attribute : Values(info.geometryAttributesBegin, info.geometryAttributesEnd))
        (attribute.dataType == 1 ? ints : floats) += attribute.components;
    std::vector<std::vector<uint32_t>> result;
    for (const DecodedGeometry& geometry : Values(frame.geometriesBegin, frame.geometriesEnd)) {
        std::vector<uint32_t> record = Bits(geometry.attributeValues, geometry.attributeValues + floats);
        for (uint32_t k = 0; k < ints; ++k)
            record.push_back(uint32_t(geometry.intAttributeValues[k]));
        result.push_back(record);
    }
    return result;
}

class DecodedFrameWeld : public OpenedFixtureFile { };

TEST_F(DecodedFrameWeld, NullArgumentsAreReportedInParameterOrder)
{
    const FrameHandle frame = Decode(*reader, -5);
    ASSERT_NE(frame, nullptr);
    DecodedFrame* welded = nullptr;
    Error* error = nullptr;
    ResultCode code = Orvalo_QRV_Decompression_WeldDecodedFrame(nullptr, nullptr, &error);
    Failure failure = TakeFailure(code, error);
    EXPECT_EQ(failure.code, ResultCode::InvalidArguments);
    EXPECT_EQ(failure.message, "Invalid arguments: frame is null.");
    code = Orvalo_QRV_Decompression_WeldDecodedFrame(nullptr, &welded, &error);
    failure = TakeFailure(code, error);
    EXPECT_EQ(failure.message, "Invalid arguments: frame is null.");
    code = Orvalo_QRV_Decompression_WeldDecodedFrame(frame.get(), nullptr, &error);
    failure = TakeFailure(code, error);
    EXPECT_EQ(failure.code, ResultCode::InvalidArguments);
    EXPECT_EQ(failure.message, "Invalid arguments: outFrame is null.");
    EXPECT_EQ(welded, nullptr);
    // Without outError only the code comes back; on success outError is cleared.
    EXPECT_EQ(Orvalo_QRV_Decompression_WeldDecodedFrame(nullptr, &welded, nullptr), ResultCode::InvalidArguments);
    error = reinterpret_cast<Error*>(&welded);
    EXPECT_EQ(Orvalo_QRV_Decompression_WeldDecodedFrame(frame.get(), &welded, &error), ResultCode::Success);
    EXPECT_EQ(error, nullptr);
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(welded);
}

// Every fixture frame, decoded with and without expansion: run frames, dynamic
// frames, a frame without a mesh, another topology.
TEST_F(DecodedFrameWeld, WeldedFramesMatchANaiveWeld)
{
    const SequenceInfo& info = *reader->GetSequenceInfo();
    const size_t sequenceAttributes = size_t(info.attributesEnd - info.attributesBegin);
    for (int32_t number : kFrameNumbers) {
        for (bool expand : { false, true }) {
            SCOPED_TRACE("frame " + std::to_string(number) + (expand ? " expanded" : ""));
            const FrameHandle source = Decode(*reader, number, expand);
            ASSERT_NE(source, nullptr);
            // The naive weld reads vertexAttributeMask by the frame's attribute positions.
            for (size_t j = 0; j < sequenceAttributes && j < size_t(source->attributesEnd - source->attributesBegin);
                 ++j)
                ASSERT_EQ(source->attributesBegin[j].type, info.attributesBegin[j].type);
            const FrameHandle welded = Weld(*source);
            ASSERT_NE(welded, nullptr);
            EXPECT_EQ(Contents(*welded), NaiveWeldContents(*source, sequenceAttributes));
            EXPECT_EQ(GeometryValues(*welded, info), GeometryValues(*source, info));
            if (source->vertexCount == 0) {
                EXPECT_EQ(welded->vertexCount, 0u);
                EXPECT_EQ(welded->indicesBegin, welded->indicesEnd);
                EXPECT_EQ(welded->attributesBegin, welded->attributesEnd);
                EXPECT_EQ(welded->boundsMin[0], FLT_MAX);
                EXPECT_EQ(welded->boundsMax[0], -FLT_MAX);
                continue;
            }
            // Meshlets copy their shared vertices: welding merges them, and the first
            // index names welded vertex 0.
            EXPECT_LT(welded->vertexCount, source->vertexCount);
            EXPECT_EQ(welded->indicesBegin[0], 0u);
            // The source's box, not an empty one that reads as a frame without a mesh.
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_EQ(welded->boundsMin[axis], source->boundsMin[axis]);
                EXPECT_EQ(welded->boundsMax[axis], source->boundsMax[axis]);
                EXPECT_LE(welded->boundsMin[axis], welded->boundsMax[axis]);
            }
        }
    }
}

// Grid A has 7 x 5 vertices; its lower geometry's runs cover rows 0 to 2, the upper
// one's rows 2 to 4. The middle row stays apart across the two geometries, every
// other copy merges, also where the upper geometry's meshlets leave normal and
// colour undefined.
TEST_F(DecodedFrameWeld, EachGridVertexWeldsOncePerGeometry)
{
    for (int32_t number : { -5, -3 }) {
        const FrameHandle source = Decode(*reader, number);
        ASSERT_NE(source, nullptr);
        const FrameHandle welded = Weld(*source);
        ASSERT_NE(welded, nullptr);
        EXPECT_EQ(welded->vertexCount, 7u * 3 + 7u * 3);
    }
}

TEST_F(DecodedFrameWeld, FramesOfOneRunShareTheirWeld)
{
    const FrameHandle first = Decode(*reader, -5);
    const FrameHandle second = Decode(*reader, -3);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const FrameHandle weldedFirst = Weld(*first);
    const FrameHandle weldedSecond = Weld(*second);
    const FrameHandle weldedAgain = Weld(*first);
    ASSERT_NE(weldedFirst, nullptr);
    ASSERT_NE(weldedSecond, nullptr);
    ASSERT_NE(weldedAgain, nullptr);
    for (const DecodedFrame* other : { weldedSecond.get(), weldedAgain.get() }) {
        EXPECT_EQ(other->indicesBegin, weldedFirst->indicesBegin);
        ASSERT_EQ(
            other->attributesEnd - other->attributesBegin, weldedFirst->attributesEnd - weldedFirst->attributesBegin);
        for (ptrdiff_t j = 0; j < other->attributesEnd - other->attributesBegin; ++j) {
            const AttributeDesc& attribute = other->attributesBegin[j];
            if (attribute.dataType == 1)
                continue; // every frame owns its int32 copies
            EXPECT_EQ(attribute.dataBegin, weldedFirst->attributesBegin[j].dataBegin) << "attribute " << j;
        }
        // Shared arrays, own per-frame records.
        EXPECT_NE(other->geometriesBegin, weldedFirst->geometriesBegin);
    }
    EXPECT_NE(Contents(*weldedSecond), Contents(*weldedFirst)); // transforms and metadata differ

    // Frames whose arrays are their own are welded anew: dynamic frames, expanded
    // frames, and frames of another run.
    const FrameHandle dynamic = Decode(*reader, 0);
    const FrameHandle expanded = Decode(*reader, -5, true);
    const FrameHandle other = Decode(*reader, 11);
    for (const FrameHandle* source : { &dynamic, &expanded, &other }) {
        ASSERT_NE(*source, nullptr);
        const FrameHandle welded = Weld(**source);
        ASSERT_NE(welded, nullptr);
        EXPECT_NE(welded->indicesBegin, weldedFirst->indicesBegin);
        EXPECT_NE(welded->attributesBegin[0].dataBegin, weldedFirst->attributesBegin[0].dataBegin);
    }
    const FrameHandle expandedAgain = Weld(*expanded);
    const FrameHandle expandedWelded = Weld(*expanded);
    EXPECT_NE(expandedAgain->indicesBegin, expandedWelded->indicesBegin);
    EXPECT_EQ(Contents(*expandedAgain), Contents(*expandedWelded));
}

// Welded frames refer to no decoded mesh: welding one again computes a new weld that
// merges nothing more. Both outlive their source frame and the reader.
TEST_F(DecodedFrameWeld, WeldingAWeldedFrameGivesAnEqualFrame)
{
    std::vector<FrameHandle> sources;
    std::vector<FrameHandle> welded;
    for (int32_t number : kFrameNumbers) {
        for (bool expand : { false, true }) {
            sources.push_back(Decode(*reader, number, expand));
            ASSERT_NE(sources.back(), nullptr);
            welded.push_back(Weld(*sources.back()));
            ASSERT_NE(welded.back(), nullptr);
        }
    }
    std::vector<FrameContents> expected;
    for (const FrameHandle& frame : welded)
        expected.push_back(Contents(*frame));
    sources.clear();
    reader.reset();
    for (size_t i = 0; i < welded.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(Contents(*welded[i]), expected[i]);
        const FrameHandle again = Weld(*welded[i]);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(Contents(*again), expected[i]);
        if (welded[i]->vertexCount != 0) {
            EXPECT_NE(again->indicesBegin, welded[i]->indicesBegin);
        }
        welded[i].reset();
        EXPECT_EQ(Contents(*again), expected[i]);
    }
}

struct StripCase {
    bool sameNormal;
    bool twoGeometries;
    uint32_t weldedCount;
};

// A strip of two quads whose shared edge is stored twice: the copy of vertex 1 is
// exact, the copy of vertex 2 has another normal or the same one. The quads are one
// geometry or one each; every geometry carries every attribute.
std::string WriteStrip(const OrvaloQRVTest::TempDirectory& directory, const StripCase& strip)
{
    const bool sameNormal = strip.sameNormal;
    const std::array<float, 2> up = OctahedralEncode({ 0.0f, 0.0f, 1.0f });
    const std::array<float, 2> side = OctahedralEncode({ 1.0f, 0.0f, 0.0f });
    const std::array<float, 2> copyNormal = sameNormal ? up : side;
    const std::vector<float> positions
        = { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, /* copies */ 1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0 };
    std::vector<float> normals;
    for (int v = 0; v < 7; ++v)
        normals.insert(normals.end(), up.begin(), up.end());
    normals.insert(normals.end(), copyNormal.begin(), copyNormal.end());
    const std::vector<float> texcoords = { 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 2, 0, 2, 1, 1, 1 };
    const std::vector<Triangle> triangles = { { 0, 1, 2 }, { 0, 2, 3 }, { 4, 5, 6 }, { 4, 6, 7 } };
    const std::vector<uint32_t> parts = { 0, 0, strip.twoGeometries ? 1u : 0u, strip.twoGeometries ? 1u : 0u };
    const std::vector<AttributeDesc> attributes = { AttributeRecord(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions),
        AttributeRecord(ORVALO_QRV_ATTRIBUTE_NORMAL, 2, normals),
        AttributeRecord(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, texcoords) };
    auto mesh = std::make_shared<OrvaloMesh>();
    EncodeMesh(*mesh, triangles, attributes, parts, CompressionSettings {}, {}, {}, {});
    EXPECT_EQ(mesh->error, "");
    std::vector<EncodedFrame> frames(1);
    InitEncodedFrame(frames[0]);
    frames[0].mesh = mesh;
    SequenceDescription description;
    description.materialNames = { "paint" };
    description.geometryNames = { "left", "right" };
    description.parts = { { 0, 0 }, { 1, 0 } };
    description.attributeRegistry = std::make_shared<AttributeRegistry>();
    const std::string name = std::string(sameNormal ? "same" : "other") + (strip.twoGeometries ? "2" : "1") + ".qrvm";
    return WriteFile(directory, frames, description, name.c_str());
}

TEST(DecodedFrameWeldStrip, EqualVerticesMergeOnlyWithinOneGeometryAndWithEqualNormals)
{
    const StripCase cases[] = {
        { true, false, 6 }, // both edge copies merge
        { false, false, 7 }, // the copy with another normal stays apart
        { true, true, 8 }, // nothing merges across the two geometries
    };
    OrvaloQRVTest::TempDirectory directory;
    for (const StripCase& strip : cases) {
        SCOPED_TRACE(std::string(strip.sameNormal ? "same normal" : "other normal")
            + (strip.twoGeometries ? ", two geometries" : ", one geometry"));
        ReaderHandle reader(OpenReader(WriteStrip(directory, strip)));
        ASSERT_NE(reader, nullptr);
        const FrameHandle source = Decode(*reader, 0);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->vertexCount, 8u);
        const FrameHandle welded = Weld(*source);
        ASSERT_NE(welded, nullptr);
        EXPECT_EQ(welded->vertexCount, strip.weldedCount);
    }
}

} // namespace
