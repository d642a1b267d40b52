// Sequence files for the reader tests: encoded grid meshes, a small writer that
// lays frames out through the container writer exactly as stored mesh sections
// are laid out, byte patches, and the comparison of a read frame with the frame
// that was written.
#pragma once

#include "../../codec/EncoderTestSupport.h"
#include "../ContainerFixture.h"
#include "../TempDirectory.h"
#include "support/QuadGrid.h"

#include "codec/entropy/BitPacking.h"
#include "codec/entropy/HuffmanCodeTable.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletLayout.h"
#include "file/format/EncodedFrame.h"
#include "file/format/OffsetsTable.h"
#include "file/format/TransformChannels.h"
#include "file/reading/SequenceFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace ReaderFixture {

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;
using OrvaloQRVFile::SequenceFileReader;
using OrvaloQRVFile::SequenceFileReaderHandle;

// Writes the low byte first on any host, so the bytes have the layout in which sections are
// stored: { 1, 2 } becomes 1, 0, 0, 0, 2, 0, 0, 0. An empty list gives empty bytes.
inline std::vector<uint8_t> WordBytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i)
        StoreU32LE(bytes.data() + 4 * i, words[i]);
    return bytes;
}

// A w x h grid of quads in part 0 and, when twoParts, its upper half in part 1;
// positions move with `phase`, a texcoord pair and an int32 vertex id follow.
inline Testing::TestMesh GridInput(uint32_t w, uint32_t h, float phase, bool twoParts = false)
{
    Testing::TestMesh input;
    // A grid has one more line of vertices than of quads in each direction: 6 x 5 quads need 7 x 6
    // = 42 vertices. The ids added at the end cover the same number.
    const uint32_t vertexCount = (w + 1) * (h + 1);
    std::vector<float> positions;
    std::vector<float> texcoords;
    // Vertices are numbered row by row with x running fastest, and both limits are inclusive to
    // get the far edges.
    for (uint32_t y = 0; y <= h; ++y) {
        for (uint32_t x = 0; x <= w; ++x) {
            positions.push_back(float(x));
            positions.push_back(float(y));
            // The phase enters z alone. Two grids of the same size with different phases thus have
            // equal x, y, texcoord and id values, which gives component triples a chance to repeat
            // between frames.
            positions.push_back(std::sin(0.37f * float(x) + 0.21f * float(y) + phase));
            // Both sizes must be above zero, since a grid without width or height would divide
            // zero by zero here.
            texcoords.push_back(float(x) / float(w));
            texcoords.push_back(float(y) / float(h));
        }
    }
    input.triangles = Orvalo::TestSupport::GridTriangles(w, h);
    // One entry for each element of the triangle list, zero throughout when there is a single
    // part.
    input.parts
        = twoParts ? Orvalo::TestSupport::GridHalfParts(w, h) : std::vector<uint32_t>(input.triangles.size(), 0);
    // The order of these calls fixes the component numbers: position 0 to 2, texcoord 3 and 4,
    // vertex id 5. It has to agree with the attributes in GridDescriptor, and MakeDynamicFrame
    // depends on the position coming first.
    input.AddFloat(0, 3, positions);
    input.AddFloat(3, 2, texcoords);
    input.AddVertexIds(vertexCount);
    return input;
}

inline std::shared_ptr<const OrvaloMesh> EncodeGrid(uint32_t w, uint32_t h, float phase, bool twoParts = false)
{
    auto mesh = std::make_shared<OrvaloMesh>();
    Testing::Encode(*mesh, GridInput(w, h, phase, twoParts));
    // ASSERT needs a function that returns nothing, so an encoding error is recorded with EXPECT
    // and the mesh is returned all the same.
    EXPECT_EQ(mesh->error, "");
    return mesh;
}

// The descriptor of files holding grid meshes: position, texcoord and the
// custom int32 "vertexId", two geometries with one part each, two sockets.
inline SequenceEncoderDescriptor GridDescriptor()
{
    SequenceEncoderDescriptor d;
    d.playbackInfo = { 24, 1, 1 };
    // The same order and widths as GridInput adds them: 3 + 2 + 1 = 6 components. The last field
    // is the data type, 0 for float and 1 for the int32 id.
    d.attributes = { { "position", 3, 1.0f, 0 }, { "texcoord", 2, 0.5f, 0 }, { "vertexId", 1, 0.0f, 1 } };
    d.materials = { { "stone", 0 } };
    d.geometryNames = { "lower", "upper" };
    // The first number is the geometry, so part 0 is "lower" and part 1 is "upper". No meshlet
    // limits are set here; FixtureWriter fills them in from the meshes.
    d.parts = { { 0, 0 }, { 1, 0 } };
    d.socketNames = { "hand", "head" };
    d.metadata = { { "scene", "grid" } };
    return d;
}

// A frame with transforms and metadata that vary with its number.
inline EncodedFrame MakeFrame(
    int32_t number, std::shared_ptr<const OrvaloMesh> mesh, size_t geometries = 2, size_t sockets = 2)
{
    EncodedFrame frame;
    // Has to run before the assignments below, so that it cannot undo them.
    InitEncodedFrame(frame);
    frame.frameNumber = number;
    frame.mesh = std::move(mesh);
    for (size_t g = 0; g < geometries; ++g) {
        TransformMatrix m {};
        // An identity matrix whose translation in elements 12 and 13 depends on the frame and the
        // geometry. Frame 4, geometry 1 gets 4 * 0.5 + 1 = 3 and 1 - 4 % 3 = 0.
        m[0] = m[5] = m[10] = m[15] = 1.0f;
        m[12] = float(number) * 0.5f + float(g);
        m[13] = float(g) - float(number % 3);
        frame.geometryTransforms.push_back(m);
    }
    for (size_t s = 0; s < sockets; ++s) {
        TransformMatrix m {};
        m[0] = m[5] = m[10] = m[15] = 1.0f;
        // Steps of a quarter are exact in a float at small frame numbers, which suits the
        // comparison without tolerance in ExpectSameFrame. Frame 4, socket 1 gets 4.25.
        m[14] = float(number) + 0.25f * float(s);
        frame.socketTransforms.push_back(m);
    }
    frame.metadata = { { "frame", std::to_string(number) } };
    // With a null mesh or one without meshlets the bounds stay as the initialisation left them.
    if (frame.mesh && frame.mesh->meshletCount != 0) {
        // The mesh keeps six bounds in a row, the three minima before the three maxima.
        frame.boundsMin = { frame.mesh->bounds[0], frame.mesh->bounds[1], frame.mesh->bounds[2] };
        frame.boundsMax = { frame.mesh->bounds[3], frame.mesh->bounds[4], frame.mesh->bounds[5] };
    }
    return frame;
}

// A grid mesh that keeps its meshlets' topology for dynamic frames on it.
inline std::shared_ptr<const OrvaloMesh> EncodeKeptGrid(uint32_t w, uint32_t h, float phase)
{
    auto mesh = std::make_shared<OrvaloMesh>();
    MeshletReuseInfo keep;
    // Asks the encoder to leave the triangle lists and meshlet records in the mesh.
    // MakeDynamicFrame reads both, so a mesh from EncodeGrid cannot serve as its base.
    keep.keepTopology = true;
    Testing::Encode(*mesh, GridInput(w, h, phase, true), {}, keep);
    EXPECT_EQ(mesh->error, "");
    return mesh;
}

// A dynamic frame on `base` (from EncodeKeptGrid with the same w, h) that
// moves the positions of the listed meshlets.
inline EncodedFrame MakeDynamicFrame(int32_t number, const std::shared_ptr<const OrvaloMesh>& base, uint32_t w,
    uint32_t h, float phase, const std::vector<uint32_t>& meshlets)
{
    // Built with two parts like the kept grid, so that the vertex numbers in the base's triangle
    // lists mean the same vertices here.
    Testing::TestMesh moved = GridInput(w, h, phase, true);
    moved.attributes.resize(1); // positions only
    // Each listed meshlet gives its kept triangles as one group, so the replacement meshlets cover
    // the same triangles as the base ones and stand in the order of the list.
    std::vector<std::vector<uint32_t>> partition;
    for (uint32_t m : meshlets)
        partition.push_back(base->keptTriangleLists[m]);
    MeshletReuseInfo reuse;
    // The encoder gets pointers to the local partition, to the base's records and to the caller's
    // list. They all have to stay alive and unchanged until Encode returns.
    reuse.partition = &partition;
    reuse.baseRecords = &base->keptMeshletRecords;
    reuse.baseIndices = &meshlets;
    auto dynamic = std::make_shared<OrvaloMesh>();
    Testing::Encode(*dynamic, moved, {}, reuse);
    EXPECT_EQ(dynamic->error, "");

    // The frame starts as a plain frame on the base, so its bounds are the base's and not those of
    // the moved positions.
    EncodedFrame frame = MakeFrame(number, base);
    frame.dynamicMesh = dynamic;
    // One bit per meshlet of the base, not of the replacement mesh, rounded up to whole words: 40
    // meshlets need two.
    frame.dynamicMeshletMask.assign(WordsForBits(base->meshletCount), 0);
    // The mask keeps neither the order of the list nor repeats: a meshlet listed twice would set
    // one bit but add two groups to the partition.
    for (uint32_t m : meshlets)
        SetBit(frame.dynamicMeshletMask, m);
    // Indexed by the base's component, giving the component of the replacement mesh. The three
    // position components map to themselves; 0xFFFFFFFF marks texcoord and id as having no
    // replacement.
    frame.dynamicComponentMapping = { 0, 1, 2, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu };
    return frame;
}

// Lays frames out as stored mesh sections: each mesh object once (later frames
// refer to the first frame that stored it), a dynamic frame's replacement
// meshlets after its base mesh's. No section store, no temp file.
class FixtureWriter {
public:
    explicit FixtureWriter(SequenceEncoderDescriptor d)
        : descriptor(std::move(d))
    {
    }

    // Per frame, per geometry, the attribute indices it carries (empty: no masks stored).
    std::vector<std::vector<uint64_t>> vertexAttributeMasks;
    // Component triples byte-identical to one stored earlier in the same slot
    // refer to it, as a section store would share them.
    bool shareTriples = false;
    // Replaces a dynamic frame's stored meshlet partition bytes.
    std::map<size_t, std::vector<uint8_t>> partitionOverride;
    // Runs on every frame's container input just before it is added.
    std::function<void(size_t, ContainerFixture::FrameInput&)> editFrame;

    // Limits left at 0 in the descriptor become the largest meshlet's counts.
    std::vector<uint8_t> Write(const std::vector<EncodedFrame>& frames)
    {
        // The whole sequence is scanned before anything is written, because the limits and the
        // flag belong to the descriptor, and that is handed over once, in Initialize.
        for (const EncodedFrame& frame : frames) {
            for (const std::shared_ptr<const OrvaloMesh>& mesh : { frame.mesh, frame.dynamicMesh }) {
                // The null test stands in the loop condition because a frame without a dynamic
                // mesh, or without a mesh, puts a null pointer in this list.
                for (uint32_t m = 0; mesh && m < mesh->meshletCount; ++m) {
                    largestTriangles = std::max(largestTriangles, MeshletTriangleCount(*mesh, m));
                    largestVertices = std::max(largestVertices, MeshletVertexCount(*mesh, m));
                }
                // The flag holds for the file as a whole, so a single mesh that predicts from the
                // previous vertex sets it.
                if (mesh && mesh->predictFromPreviousVertex)
                    descriptor.initFlags |= kInitFlagPredictFromPreviousVertex;
            }
        }
        // The field has 16 bits, so the largest count has to fit in them. A limit given by the
        // test is kept even if a meshlet exceeds it, which allows files with chosen limits.
        if (descriptor.meshletTriangleLimit == 0)
            descriptor.meshletTriangleLimit = uint16_t(largestTriangles);
        if (descriptor.meshletVertexLimit == 0)
            descriptor.meshletVertexLimit = uint16_t(largestVertices);
        EXPECT_EQ(encoder.Initialize(descriptor), ResultCode::Success);
        std::vector<const EncodedFrame*> pointers;
        for (const EncodedFrame& frame : frames)
            pointers.push_back(&frame);
        std::vector<GeometryAttribute> geometryAttributes;
        // The entries point to the names inside the descriptor, which must not change before the
        // channels are encoded.
        for (const FileGeometryAttribute& a : descriptor.geometryAttributes)
            geometryAttributes.push_back({ 10, a.components, a.name.c_str(), a.dataType });
        // Transforms are encoded over the whole sequence in one go and come back as one block per
        // frame, taken by position in the loop below.
        const auto geometryBlocks = EncodeChannels(
            pointers, &EncodedFrame::geometryTransforms, descriptor.geometryNames.size(), geometryAttributes);
        const auto socketBlocks
            = EncodeChannels(pointers, &EncodedFrame::socketTransforms, descriptor.socketNames.size(), {});

        // Keyed by the mesh's address: frames that share one object share its sections, while two
        // equal meshes in separate objects are stored twice. The caller's frames keep the objects
        // alive, so an address cannot be reused during the loop.
        std::map<const OrvaloMesh*, uint32_t> storedBy;
        for (size_t i = 0; i < frames.size(); ++i) {
            const EncodedFrame& frame = frames[i];
            ContainerFixture::FrameInput input;
            input.number = frame.frameNumber;
            input.header.metadata = frame.metadata;
            // The count comes from the encoder, so it is known only after Initialize. Slots that
            // are not filled later stay at their defaults.
            input.sections.components.resize(encoder.GetComponentCount());
            input.sections.dynamicComponents.resize(encoder.GetComponentCount());
            input.sections.geometryTransforms.bytes = geometryBlocks[i];
            input.sections.socketTransforms.bytes = socketBlocks[i];
            input.header.partMeshletCounts.assign(descriptor.parts.size(), 0);
            input.header.partTriangleCounts.assign(descriptor.parts.size(), 0);
            // The list may be shorter than the sequence; frames beyond its end are written without
            // masks.
            if (i < vertexAttributeMasks.size())
                input.header.vertexAttributeMasks = vertexAttributeMasks[i];
            FrameSummary& s = input.header.summary;
            // A frame without a mesh keeps zero counts for its parts and an untouched summary.
            if (!FrameHasNoMesh(frame)) {
                const OrvaloMesh& mesh = *frame.mesh;
                s.meshletCount = mesh.meshletCount;
                s.triangleCount = mesh.triangleCount;
                s.vertexCount = mesh.vertexCount;
                // Counted in attributes and not in components: a grid file has three attributes
                // but six components.
                s.attributeMask = FullComponentMask(uint32_t(descriptor.attributes.size()));
                s.boundsMin = frame.boundsMin;
                s.boundsMax = frame.boundsMax;
                for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
                    // The part id is used directly as an index, so each meshlet's part must exist
                    // in the descriptor.
                    input.header.partMeshletCounts[mesh.meshletPartIds[m]] += 1;
                    input.header.partTriangleCounts[mesh.meshletPartIds[m]] += MeshletTriangleCount(mesh, m);
                }
                const auto stored = storedBy.find(&mesh);
                if (stored != storedBy.end()) {
                    ReferTo(input, stored->second);
                } else {
                    // The value kept is the position in the sequence, not the frame number, and it
                    // is the first frame to use this mesh. Later frames name that same frame as
                    // their source.
                    storedBy[&mesh] = uint32_t(i);
                    StoreMesh(input, mesh, uint32_t(i));
                }
                // Comes after both branches, since a dynamic frame needs its base mesh's sections
                // whether they are stored with it or referred to.
                if (FrameHasMeshData(frame))
                    StoreDynamic(input, frame, i);
            }
            // Runs last so that a test can override whatever was filled in above. The dynamic
            // sections are already in the payload by then, so an edit can change their ranges but
            // not take them back.
            if (editFrame)
                editFrame(i, input);
            EXPECT_EQ(ContainerFixture::Add(encoder, input), ResultCode::Success) << "frame " << i;
        }
        return ContainerFixture::FinishToBytes(encoder);
    }

    // Write fills in the limits and may add the flag here, so after a write it can differ from
    // what was passed to the constructor.
    SequenceEncoderDescriptor descriptor;
    SequenceEncoder encoder;
    uint32_t largestTriangles = 0;
    uint32_t largestVertices = 0;
    // From a component triple's key, as built in StoreMesh, to the first frame that stored it. It
    // is filled even when sharing is off, but is then not acted on.
    std::map<std::vector<uint8_t>, uint32_t> storedTriples;

private:
    template <class Streams>
    static std::array<std::vector<uint8_t>, 3> TripleBytes(const Streams& streams, const std::vector<uint32_t>& starts)
    {
        // The order of bitstream, code table and offsets is the order of the three parts in a
        // triple, for the topology as well as for the components.
        return { WordBytes(streams.bitstream), WordBytes(WriteCodeTable(streams.codeLengths, streams.markerTables)),
            WordBytes(EncodeOffsetsTable(starts)) };
    }

    static std::vector<uint8_t> StatsBytes(const OrvaloMesh& mesh)
    {
        // Twelve bytes per component: min, max and bits as little-endian floats.
        std::vector<uint8_t> bytes(12 * mesh.componentStats.size());
        for (size_t c = 0; c < mesh.componentStats.size(); ++c) {
            StoreF32LE(bytes.data() + 12 * c, mesh.componentStats[c].min);
            StoreF32LE(bytes.data() + 12 * c + 4, mesh.componentStats[c].max);
            StoreF32LE(bytes.data() + 12 * c + 8, mesh.componentStats[c].bits);
        }
        return bytes;
    }

    // Takes the arrays by value so that each can be moved into the frame's input instead of
    // copied; the caller's triple is spent afterwards.
    static void KeepTriple(
        ContainerFixture::FrameInput& input, TripleInput& triple, std::array<std::vector<uint8_t>, 3> bytes)
    {
        for (int k = 0; k < 3; ++k)
            triple.bytes[k] = input.Keep(std::move(bytes[k]));
    }

    void StoreMesh(ContainerFixture::FrameInput& input, const OrvaloMesh& mesh, uint32_t frameIndex)
    {
        // The topology is stored in full for each mesh object. Sharing by content below concerns
        // the components alone.
        KeepTriple(input, input.sections.topology, TripleBytes(mesh.topology, mesh.topologyStartBits));
        for (uint32_t c = 0; c < mesh.componentCount; ++c) {
            auto bytes = TripleBytes(mesh.componentStreams[c], mesh.componentStartBits[c]);
            // The key starts with the component's index, so equal bytes in two different
            // components do not count as the same triple.
            std::vector<uint8_t> key(1, uint8_t(c));
            for (const auto& part : bytes) {
                // Each part's length goes in front of its bytes as three bytes, low byte first:
                // 300 becomes 44, 1, 0. Without it, two triples that split the same bytes
                // differently would have the same key.
                key.insert(key.end(), { uint8_t(part.size()), uint8_t(part.size() >> 8), uint8_t(part.size() >> 16) });
                key.insert(key.end(), part.begin(), part.end());
            }
            const auto earlier = storedTriples.find(key);
            if (shareTriples && earlier != storedTriples.end()) {
                // The slot then carries a source frame and no bytes of its own.
                input.sections.components[c].sourceFrame = earlier->second;
                continue;
            }
            // A key that is already present keeps its first frame. The key copied the bytes above,
            // so it had to be built before the next line moves them away.
            storedTriples.emplace(std::move(key), frameIndex);
            KeepTriple(input, input.sections.components[c], std::move(bytes));
        }
        input.sections.componentStats.bytes = input.Keep(StatsBytes(mesh));
        input.sections.meshletMetadata.bytes = input.Keep(WordBytes(mesh.meshletDescriptors));
    }

    static void ReferTo(ContainerFixture::FrameInput& input, uint32_t source)
    {
        // Sets the source for the sections of the base mesh and leaves the dynamic ones alone.
        // With shareTriples on, the frame named here may itself refer to an earlier one for some
        // component.
        input.sections.topology.sourceFrame = source;
        for (TripleInput& c : input.sections.components)
            c.sourceFrame = source;
        input.sections.componentStats.sourceFrame = source;
        input.sections.meshletMetadata.sourceFrame = source;
    }

    void StoreDynamic(ContainerFixture::FrameInput& input, const EncodedFrame& frame, size_t frameIndex)
    {
        const OrvaloMesh& dynamic = *frame.dynamicMesh;
        input.header.summary.dynamicMeshletCount = dynamic.meshletCount;
        // Unlike StoreMesh, which only fills the input, this function writes to the encoder at
        // once. The payload size is therefore noted before the first write, so that the frame's
        // data range can be closed around these sections at the end.
        const uint64_t begin = encoder.GetPayloadSize();
        for (size_t c = 0; c < frame.dynamicComponentMapping.size(); ++c) {
            // The slot index is the base's component and the value read is the replacement mesh's,
            // so the bytes come from one index and the ranges go to the other.
            const uint32_t d = frame.dynamicComponentMapping[c];
            // A component without a replacement is not written, and its slot keeps no ranges.
            if (d == 0xFFFFFFFFu)
                continue;
            auto bytes = TripleBytes(dynamic.componentStreams[d], dynamic.componentStartBits[d]);
            std::array<ByteRange, 3> ranges;
            EXPECT_EQ(encoder.AppendSections({ bytes[0], bytes[1], bytes[2] }, &ranges), ResultCode::Success);
            // Tells the container that the bytes are already in the payload and that the ranges
            // say where.
            input.sections.dynamicComponents[c].rangesGiven = true;
            input.sections.dynamicComponents[c].ranges.ranges = ranges;
        }
        const auto append = [&](SectionInput& section, std::vector<uint8_t> bytes) {
            EXPECT_EQ(encoder.AppendSection(bytes, &section.range), ResultCode::Success);
            section.rangesGiven = true;
        };
        append(input.sections.dynamicStats, StatsBytes(dynamic));
        append(input.sections.dynamicMetadata, WordBytes(dynamic.meshletDescriptors));
        // Looked up by position in the sequence, not by frame number. The replacement bytes may
        // have any length, so a test can store a partition that does not fit the mesh.
        const auto partition = partitionOverride.find(frameIndex);
        append(input.sections.meshletPartition,
            partition != partitionOverride.end() ? partition->second : WordBytes(frame.dynamicMeshletMask));
        // Spans what was appended since the start of this function: the component triples, stats,
        // descriptors and partition, in that order.
        input.sections.frameData = { begin, encoder.GetPayloadSize() };
    }
};

inline std::vector<uint8_t> WriteGridFile(
    const std::vector<EncodedFrame>& frames, SequenceEncoderDescriptor descriptor = GridDescriptor())
{
    FixtureWriter writer(std::move(descriptor));
    return writer.Write(frames);
}

inline void SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Truncating matters when a test writes a second, shorter file under the same name: no tail of
    // the first one remains. The stream closes at the end of the function, so the bytes can be
    // read back right after it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Replaces the first occurrence of `from` in the header region by `to` (same
// length) and stores a fresh checksum.
inline bool PatchHeaderText(std::vector<uint8_t>& file, const std::string& from, const std::string& to)
{
    // Limits the search to the header region, so the same text in the payload is neither found nor
    // changed.
    const uint64_t region = ContainerFixture::HeaderRegionSizeOf(file);
    const auto end = file.begin() + std::ptrdiff_t(region);
    const auto at = std::search(file.begin(), end, from.begin(), from.end());
    // Text of another length would shift what follows it, so it is refused. In both cases the file
    // is left unchanged and the caller has to check the result.
    if (at == end || from.size() != to.size())
        return false;
    std::copy(to.begin(), to.end(), at);
    // Has to follow the copy, as the checksum is taken over the patched bytes.
    ContainerFixture::Reseal(file, region);
    return true;
}

// Values of every component of every vertex and the triangles, as DecodeMesh
// writes them; with a dynamic frame its replacement values applied.
struct DecodedFrameMesh {
    ResultCode code = ResultCode::Success;
    std::string message;
    std::vector<uint32_t> triangles;
    // One list per component with one 32-bit word per vertex. Floats are held as words too, so
    // comparing them is exact.
    std::vector<std::vector<uint32_t>> components;

    bool operator==(const DecodedFrameMesh& other) const
    {
        // The message is left out: it explains a failure but does not take part in the comparison.
        return code == other.code && triangles == other.triangles && components == other.components;
    }
};

inline DecodedFrameMesh DecodeFrameMesh(const EncodedFrame& frame)
{
    DecodedFrameMesh decoded;
    const OrvaloMesh& mesh = *frame.mesh;
    // Three indices per triangle. The buffers get their full size here because the decoder writes
    // through plain pointers.
    decoded.triangles.assign(size_t(mesh.triangleCount) * 3, 0);
    // Zeros remain wherever the decoder writes nothing, so components left undecoded in both
    // frames compare equal.
    decoded.components.assign(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount, 0));
    std::vector<ComponentOutput> outputs(mesh.componentCount);
    for (uint32_t c = 0; c < mesh.componentCount; ++c)
        outputs[c] = { decoded.components[c].data(), 1 };
    decoded.code = DecodeMesh(mesh, nullptr, {}, {}, decoded.triangles.data(), outputs, -1, decoded.message);
    // The replacement values go over the base values in the same buffers, so the base has to be
    // decoded first and without error.
    if (decoded.code == ResultCode::Success && frame.dynamicMesh) {
        // The decoder takes signed entries: 0xFFFFFFFF, no replacement, becomes -1.
        std::vector<int32_t> mapping(frame.dynamicComponentMapping.begin(), frame.dynamicComponentMapping.end());
        decoded.code = DecodeMaskedMeshlets(
            mesh, *frame.dynamicMesh, frame.dynamicMeshletMask, mapping, outputs, -1, decoded.message);
    }
    return decoded;
}

// What a read frame must equal of the frame written.
inline void ExpectSameFrame(const EncodedFrame& read, const EncodedFrame& written, const std::string& label)
{
    SCOPED_TRACE(label);
    EXPECT_EQ(read.frameNumber, written.frameNumber);
    EXPECT_EQ(read.geometryTransforms, written.geometryTransforms);
    EXPECT_EQ(read.socketTransforms, written.socketTransforms);
    EXPECT_EQ(read.metadata, written.metadata);
    EXPECT_EQ(read.geometryAttributeMasks, written.geometryAttributeMasks);
    EXPECT_EQ(read.geometryAttributeValues, written.geometryAttributeValues);
    EXPECT_EQ(read.boundsMin, written.boundsMin);
    EXPECT_EQ(read.boundsMax, written.boundsMax);
    // ASSERT ends the function here on a mismatch, because the lines below dereference both
    // meshes.
    ASSERT_EQ(FrameHasNoMesh(read), FrameHasNoMesh(written));
    if (FrameHasNoMesh(written))
        return;
    EXPECT_EQ(read.mesh->meshletPartIds, written.mesh->meshletPartIds);
    EXPECT_EQ(read.mesh->meshletDescriptors, written.mesh->meshletDescriptors);
    EXPECT_EQ(read.dynamicMeshletMask, written.dynamicMeshletMask);
    EXPECT_EQ(bool(read.dynamicMesh), bool(written.dynamicMesh));
    // Components the read meshlets do not carry are left undecoded on both sides.
    EncodedFrame writtenMasked = written;
    // The written mesh is shared and constant, so the masks are set on a copy, and only when they
    // differ.
    if (read.mesh->meshletComponentMasks != written.mesh->meshletComponentMasks) {
        auto copy = std::make_shared<OrvaloMesh>(*written.mesh);
        copy->meshletComponentMasks = read.mesh->meshletComponentMasks;
        writtenMasked.mesh = copy;
    }
    const DecodedFrameMesh expected = DecodeFrameMesh(writtenMasked);
    const DecodedFrameMesh actual = DecodeFrameMesh(read);
    // The written side must decode before the comparison means anything; two equal failures would
    // otherwise pass as equal frames.
    ASSERT_EQ(expected.code, ResultCode::Success) << expected.message;
    EXPECT_EQ(actual.code, ResultCode::Success) << actual.message;
    EXPECT_TRUE(actual == expected);
    EXPECT_EQ(read.mesh->componentDataTypes, written.mesh->componentDataTypes);
    EXPECT_EQ(read.mesh->predictFromPreviousVertex, written.mesh->predictFromPreviousVertex);
}

// Opens the bytes as a file in `dir`.
inline ResultCode OpenBytes(const OrvaloQRVTest::TempDirectory& dir, const std::vector<uint8_t>& bytes,
    SequenceFileReaderHandle& handle, std::string& error, const char* name = "sequence.qrvm")
{
    // A second call with the same name in the same directory replaces the earlier file, so tests
    // that need two files at once pass different names.
    const std::string path = dir.File(name);
    SaveBytes(path, bytes);
    return SequenceFileReader::Open(handle, path, error);
}

} // namespace ReaderFixture
