// Round trip through the mesh codec: the input makes a small mesh, its attributes and the
// encoder's options; the mesh is encoded and decoded. An accepted encoding must validate,
// decode, give back the same triangles (as rotations) and every value within half a
// quantisation step (int32 values exactly). A follower frame with moved values, encoded on
// the first frame's kept meshlet topology, must do the same. Refusals are accepted only
// where the input explains them.
//
// Input (bytes past the end read as 0):
//   byte 0   vertex count, 3 + value mod 126
//   byte 1   triangle count, 1 + value (at most 256)
//   byte 2   bits 0-2 position quality (one of eight, up to the 24-bit limit),
//            bits 3-4 position components (3, 2, 1 or 4), bits 5-7 value scale (one of eight)
//   byte 3   attributes besides the position and the vertex ids: bit 0 normal, bit 1 the
//            normal has 2 components (else 3), bit 2 texture coordinates, bit 3 colour,
//            bit 4 the colour has 4 components (else 3), bit 5 a 2-component int32 custom
//            attribute, bit 6 a 1-component float custom attribute, bit 7 a second
//            texture coordinate set
//   byte 4   two bits each: normal, uv, colour and custom quality (one of four each)
//   byte 5   bit 0 predictFromPreviousVertex, bit 1 all threads (else one), bit 2 a
//            follower frame, bit 3 a follower of the changed meshlets only (base indices,
//            decoded as an overlay on the first frame), bit 4 part type masks, bit 5 raw
//            values -32768 and 32767 stand for NaN and +infinity, bit 6 the follower
//            predicts in the other mode, bit 7 triangles with a repeated vertex are kept
//   byte 6   bits 0-1 part count - 1 (part ids 0, 2, 1, 0xFFFFFFFF), bits 2-7 two bits per
//            part 0, 2 and 1: which attributes its type mask keeps (with bit 4 of byte 5)
//   byte 7   maxMeshletSize (one of ten, 1 to 256)
//   byte 8   minMeshletSize, 1 + (value + 31) mod maxMeshletSize
//   byte 9   targetMeshletSize, minMeshletSize + (value + 32) mod (maxMeshletSize - min + 1)
//            (zeros in bytes 7 to 10 give the default sizes 32, 64, 64 and factor 4)
//   byte 10  meshletPartitionFactor (one of eight)
//   byte 11  meshlets the changed-meshlet follower carries: meshlet m when bit (m mod 8) is set
//   then per triangle three vertex bytes (modulo the vertex count) and, with more than one
//   part, one byte choosing its part; then, attribute by attribute (position, the ids'
//   attribute is not read, then the others in the order of byte 3), vertex by vertex and
//   component by component, two bytes per float value (a signed 16-bit value times the
//   scale) and four per int32 value; then, with a follower, one byte per value of those
//   attributes again: a signed move (float: times the scale; int32: added).
//   then, now and then, a crowd of 32 + 2 x (size byte) triangles in part 0, as hosts can
//   send them: a kind byte (mod 16: 1 pages on the edge a-b of both windings, 2 triangle
//   a-b-c repeated, 3 coincident triangles over new vertices with the values of a, b and c,
//   4 a star of triangles around a that share no edge, else none), the size byte and the
//   bytes of a, b and c (mod the vertex count). A new vertex takes every value of an input
//   vertex (pages and star rims those of vertex (c + i) mod the vertex count) but its own
//   index. Crowded edges and piled clusters take the encoder past the bounds on links and
//   merge pairs.
// Every vertex also carries its own index as an int32 attribute (type 10), so each decoded
// vertex names the input vertex it came from.
#include "../support/FuzzTarget.h"

#include "codec/entropy/BitPacking.h"
#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletLayout.h"
#include "codec/values/AttributeVocabulary.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr size_t kParameterBytes = 12;
constexpr uint32_t kIdType = 10;
constexpr uint32_t kIntCustomType = 11;
constexpr uint32_t kFloatCustomType = 12;

constexpr float kPositionQualities[] = { 0.0f, 0.01f, 0.1f, 0.4f, 0.8f, 1.2f, 1.5f, 1.6f };
constexpr uint32_t kPositionComponents[] = { 3, 2, 1, 4 };
// Each scale times a 16-bit value: tiny, ordinary, large, and a range past the largest float.
constexpr int kScaleExponents[] = { -6, -20, -1, 4, -60, 40, 90, 112 };
constexpr float kNormalQualities[] = { 0.0f, 0.6f, 2.0f, 4.0f };
constexpr float kUvQualities[] = { 0.0f, 0.5f, 1.0f, 1.6f };
constexpr float kColorQualities[] = { 0.0f, 0.4f, 2.0f, 4.2f };
constexpr float kCustomQualities[] = { 0.0f, 0.5f, 1.0f, 1.6f };
constexpr uint32_t kMaxMeshletSizes[] = { 64, 256, 255, 128, 33, 16, 5, 3, 2, 1 };
constexpr float kPartitionFactors[] = { 4.0f, 0.0f, 0.5f, 1.0f, 2.0f, 64.0f, 1e20f, -1.0f };
constexpr uint32_t kPartIds[] = { 0, 2, 1, 0xFFFFFFFFu };

// Type masks a part may have; every one keeps the position and the vertex ids.
constexpr uint64_t kIdBits = (1ull << ORVALO_QRV_ATTRIBUTE_POSITION) | (1ull << kIdType);
constexpr uint64_t kPartTypeMasks[] = {
    ~uint64_t(0),
    kIdBits,
    ~((1ull << ORVALO_QRV_ATTRIBUTE_NORMAL) | (1ull << ORVALO_QRV_ATTRIBUTE_COLOR)),
    kIdBits | (1ull << ORVALO_QRV_ATTRIBUTE_NORMAL) | (1ull << ORVALO_QRV_ATTRIBUTE_COLOR),
};

struct InputAttribute {
    uint32_t type = 0;
    uint32_t components = 0;
    uint32_t dataType = ORVALO_QRV_DATA_FLOAT32;
    std::vector<float> words; // int32 values bit for bit
};

struct Input {
    std::vector<Triangle> triangles;
    std::vector<uint32_t> parts;
    std::vector<uint64_t> partTypeMasks;
    CompressionSettings settings;
    CompressionSettings followerSettings;
    bool allThreads = false;
    bool follower = false;
    bool changedOnly = false;
    uint8_t changedMeshlets = 0;
    bool degenerate = false; // a kept triangle repeats a vertex
    uint32_t vertexCount = 0;
    std::vector<InputAttribute> first;
    std::vector<InputAttribute> moved;
};

class ByteCursor {
public:
    ByteCursor(const uint8_t* bytes, size_t byteCount)
        : data(bytes)
        , size(byteCount)
    {
    }
    uint8_t Next() { return at < size ? data[at++] : 0; }
    int16_t NextInt16() { return int16_t(uint16_t(Next()) | uint16_t(Next() << 8)); }
    uint32_t NextWord()
    {
        uint32_t word = 0;
        for (int shift = 0; shift < 32; shift += 8)
            word |= uint32_t(Next()) << shift;
        return word;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// A new vertex with the values of `source` (in the first and any moved attributes) but its
// own index.
uint32_t CopyVertex(Input& input, uint32_t source)
{
    const uint32_t vertex = input.vertexCount++;
    for (std::vector<InputAttribute>* attributes : { &input.first, &input.moved }) {
        for (InputAttribute& attribute : *attributes) {
            for (uint32_t k = 0; k < attribute.components; ++k) {
                const float value = attribute.type == kIdType
                    ? std::bit_cast<float>(int32_t(vertex))
                    : attribute.words[size_t(source) * attribute.components + k];
                attribute.words.push_back(value);
            }
        }
    }
    return vertex;
}

// The crowd the trailing bytes ask for, if any (see the file's head comment).
void AddCrowd(Input& input, ByteCursor& bytes, bool keepDegenerate)
{
    const uint8_t kind = bytes.Next() % 16;
    const uint32_t count = 32 + 2 * uint32_t(bytes.Next());
    const uint32_t inputVertices = input.vertexCount;
    const uint32_t a = bytes.Next() % inputVertices;
    const uint32_t b = bytes.Next() % inputVertices;
    const uint32_t c = bytes.Next() % inputVertices;
    if (kind == 0 || kind > 4)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t other = (c + i) % inputVertices;
        Triangle triangle {};
        if (kind == 1) {
            const uint32_t apex = CopyVertex(input, other);
            triangle = i % 2 == 0 ? Triangle { a, b, apex } : Triangle { b, a, apex };
        } else if (kind == 2) {
            triangle = { a, b, c };
        } else if (kind == 3) {
            const uint32_t first = CopyVertex(input, a);
            const uint32_t second = CopyVertex(input, b);
            triangle = { first, second, CopyVertex(input, c) };
        } else {
            const uint32_t first = CopyVertex(input, other);
            triangle = { a, first, CopyVertex(input, (other + 1) % inputVertices) };
        }
        const bool degenerate = triangle[0] == triangle[1] || triangle[1] == triangle[2] || triangle[0] == triangle[2];
        if (degenerate && !keepDegenerate)
            continue;
        input.degenerate = input.degenerate || degenerate;
        input.triangles.push_back(triangle);
        input.parts.push_back(0);
    }
}

Input MakeInput(const uint8_t* data, size_t size)
{
    Input input;
    ByteCursor bytes(data, size);
    uint8_t header[kParameterBytes];
    for (uint8_t& byte : header)
        byte = bytes.Next();

    input.vertexCount = 3 + header[0] % 126;
    const uint32_t triangleCount = 1 + uint32_t(header[1]);
    const uint32_t positionComponents = kPositionComponents[(header[2] >> 3) & 3];
    const float scale = std::ldexp(1.0f, kScaleExponents[header[2] >> 5]);
    const uint8_t kinds = header[3];
    const uint8_t flags = header[5];
    const bool nonFinite = (flags & 0x20) != 0;
    const bool keepDegenerate = (flags & 0x80) != 0;
    const uint32_t partCount = 1 + (header[6] & 3);

    CompressionSettings& settings = input.settings;
    settings.positionQuality = kPositionQualities[header[2] & 7];
    settings.normalQuality = kNormalQualities[header[4] & 3];
    settings.uvQuality = kUvQualities[(header[4] >> 2) & 3];
    settings.colorQuality = kColorQualities[(header[4] >> 4) & 3];
    settings.customQuality = kCustomQualities[header[4] >> 6];
    settings.predictFromPreviousVertex = (flags & 1) != 0;
    settings.maxMeshletSize = kMaxMeshletSizes[header[7] % std::size(kMaxMeshletSizes)];
    settings.minMeshletSize = 1 + (header[8] + 31u) % settings.maxMeshletSize;
    settings.targetMeshletSize
        = settings.minMeshletSize + (header[9] + 32u) % (settings.maxMeshletSize - settings.minMeshletSize + 1);
    settings.meshletPartitionFactor = kPartitionFactors[header[10] % std::size(kPartitionFactors)];
    input.followerSettings = settings;
    if ((flags & 0x40) != 0)
        input.followerSettings.predictFromPreviousVertex = !settings.predictFromPreviousVertex;
    input.allThreads = (flags & 2) != 0;
    input.follower = (flags & 4) != 0;
    input.changedOnly = input.follower && (flags & 8) != 0 && header[11] != 0;
    input.changedMeshlets = header[11];
    if ((flags & 0x10) != 0) {
        // Masks for part ids 0, 1 and 2; part 0xFFFFFFFF has none, so it carries everything.
        input.partTypeMasks = { kPartTypeMasks[(header[6] >> 2) & 3], kPartTypeMasks[(header[6] >> 6) & 3],
            kPartTypeMasks[(header[6] >> 4) & 3] };
    }

    for (uint32_t t = 0; t < triangleCount; ++t) {
        const Triangle triangle
            = { bytes.Next() % input.vertexCount, bytes.Next() % input.vertexCount, bytes.Next() % input.vertexCount };
        const uint32_t part = partCount > 1 ? kPartIds[bytes.Next() % partCount] : 0;
        const bool degenerate = triangle[0] == triangle[1] || triangle[1] == triangle[2] || triangle[0] == triangle[2];
        if (degenerate && !keepDegenerate)
            continue;
        input.degenerate = input.degenerate || degenerate;
        input.triangles.push_back(triangle);
        input.parts.push_back(part);
    }

    std::vector<InputAttribute>& attributes = input.first;
    attributes.push_back({ ORVALO_QRV_ATTRIBUTE_POSITION, positionComponents, ORVALO_QRV_DATA_FLOAT32, {} });
    attributes.push_back({ kIdType, 1, ORVALO_QRV_DATA_INT32, {} });
    if ((kinds & 1) != 0)
        attributes.push_back({ ORVALO_QRV_ATTRIBUTE_NORMAL, (kinds & 2) != 0 ? 2u : 3u, ORVALO_QRV_DATA_FLOAT32, {} });
    if ((kinds & 4) != 0)
        attributes.push_back({ ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, ORVALO_QRV_DATA_FLOAT32, {} });
    if ((kinds & 8) != 0)
        attributes.push_back(
            { ORVALO_QRV_ATTRIBUTE_COLOR, (kinds & 0x10) != 0 ? 4u : 3u, ORVALO_QRV_DATA_FLOAT32, {} });
    if ((kinds & 0x20) != 0)
        attributes.push_back({ kIntCustomType, 2, ORVALO_QRV_DATA_INT32, {} });
    if ((kinds & 0x40) != 0)
        attributes.push_back({ kFloatCustomType, 1, ORVALO_QRV_DATA_FLOAT32, {} });
    if ((kinds & 0x80) != 0)
        attributes.push_back({ ORVALO_QRV_ATTRIBUTE_TEXCOORD1, 2, ORVALO_QRV_DATA_FLOAT32, {} });

    for (InputAttribute& attribute : attributes) {
        const size_t count = size_t(input.vertexCount) * attribute.components;
        attribute.words.resize(count);
        for (size_t i = 0; i < count; ++i) {
            if (attribute.type == kIdType) {
                attribute.words[i] = std::bit_cast<float>(int32_t(i));
            } else if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
                attribute.words[i] = std::bit_cast<float>(bytes.NextWord());
            } else {
                const int16_t raw = bytes.NextInt16();
                if (nonFinite && raw == -32768)
                    attribute.words[i] = std::numeric_limits<float>::quiet_NaN();
                else if (nonFinite && raw == 32767)
                    attribute.words[i] = std::numeric_limits<float>::infinity();
                else
                    attribute.words[i] = float(raw) * scale;
            }
        }
    }
    if (input.follower) {
        input.moved = attributes;
        for (InputAttribute& attribute : input.moved) {
            if (attribute.type == kIdType)
                continue;
            for (float& word : attribute.words) {
                const int8_t move = int8_t(bytes.Next());
                if (attribute.dataType == ORVALO_QRV_DATA_INT32)
                    word = std::bit_cast<float>(std::bit_cast<uint32_t>(word) + uint32_t(int32_t(move)));
                else
                    word += float(move) * scale;
            }
        }
    }
    AddCrowd(input, bytes, keepDegenerate);
    return input;
}

std::vector<AttributeDesc> Descriptors(const std::vector<InputAttribute>& attributes)
{
    std::vector<AttributeDesc> descriptors;
    for (const InputAttribute& attribute : attributes) {
        AttributeDesc desc {};
        desc.type = attribute.type;
        desc.components = attribute.components;
        desc.dataType = attribute.dataType;
        desc.dataBegin = attribute.words.data();
        desc.dataEnd = attribute.words.data() + attribute.words.size();
        descriptors.push_back(desc);
    }
    return descriptors;
}

void Encode(OrvaloMesh& mesh, const Input& input, const std::vector<InputAttribute>& attributes,
    const CompressionSettings& settings, const MeshletReuseInfo& reuse)
{
    const std::vector<AttributeDesc> descriptors = Descriptors(attributes);
    EncodeMesh(mesh, input.triangles, descriptors, input.parts, settings, reuse, {}, input.partTypeMasks);
}

// Refusals the input explains: a meshlet size the partitioner cannot start a cluster
// with, values whose range no float grid can hold, or degenerate triangles whose
// repeated corners, each given a vertex of its own, push a meshlet past 256 vertices
// (the partitioner counts distinct vertices only). Any other refusal is printed before
// the check fails.
bool ExplainedRefusal(const OrvaloMesh& mesh, const CompressionSettings& settings, bool degenerate)
{
    if (mesh.error.empty())
        return false;
    if (degenerate && mesh.error.rfind("Meshlet has ", 0) == 0
        && mesh.error.find(" vertices, the limits are 256 and 256") != std::string::npos)
        return true;
    const bool sizesTooSmall = settings.targetMeshletSize == 1 || settings.maxMeshletSize < 3;
    if (sizesTooSmall && mesh.error == "Failed to partition the mesh into meshlets.")
        return true;
    if (mesh.error.rfind("Component ", 0) == 0 && mesh.error.find("cannot be quantized") != std::string::npos)
        return true;
    std::fprintf(stderr, "refused: %s\n", mesh.error.c_str());
    return false;
}

Triangle CanonicalRotation(const Triangle& t)
{
    Triangle best = t;
    for (int k = 1; k < 3; ++k)
        best = std::min(best, Triangle { t[k], t[(k + 1) % 3], t[(k + 2) % 3] });
    return best;
}

std::vector<Triangle> SortedRotations(std::vector<Triangle> triangles)
{
    for (Triangle& t : triangles)
        t = CanonicalRotation(t);
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

struct Decoded {
    std::vector<uint32_t> triangles;
    std::vector<std::vector<uint32_t>> values; // [component][vertex]
};

Decoded DecodeOrFail(const OrvaloMesh& base, const OrvaloMesh* dynamic, const std::vector<uint32_t>& mask,
    std::span<const int32_t> mapping)
{
    Decoded decoded;
    decoded.triangles.assign(size_t(base.triangleCount) * 3, 0);
    decoded.values.assign(base.componentCount, std::vector<uint32_t>(base.vertexCount, 0));
    std::vector<ComponentOutput> outputs;
    for (std::vector<uint32_t>& column : decoded.values)
        outputs.push_back({ column.data(), 1 });
    std::string message;
    ORVALO_QRV_FUZZ_CHECK(DecodeMesh(base, dynamic, mask, mapping, decoded.triangles.data(), outputs, -1, message)
        == ResultCode::Success);
    return decoded;
}

// The component of the ids' attribute; attributes are numbered component by component.
uint32_t IdComponent(const std::vector<InputAttribute>& attributes)
{
    uint32_t component = 0;
    for (const InputAttribute& attribute : attributes) {
        if (attribute.type == kIdType)
            return component;
        component += attribute.components;
    }
    return component;
}

void CheckTriangles(const OrvaloMesh& mesh, const Decoded& decoded, const Input& input)
{
    const std::vector<uint32_t>& ids = decoded.values[IdComponent(input.first)];
    ORVALO_QRV_FUZZ_CHECK(mesh.triangleCount == input.triangles.size());
    std::vector<Triangle> mapped(mesh.triangleCount);
    for (size_t t = 0; t < mapped.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t vertex = decoded.triangles[t * 3 + k];
            ORVALO_QRV_FUZZ_CHECK(vertex < mesh.vertexCount && ids[vertex] < input.vertexCount);
            mapped[t][k] = ids[vertex];
        }
    }
    ORVALO_QRV_FUZZ_CHECK(SortedRotations(mapped) == SortedRotations(input.triangles));
}

// Every value of one meshlet of `mesh` (whose masks say which components it carries)
// against the input attributes, on the grids of `stats`.
void CheckMeshletValues(const OrvaloMesh& mesh, const MeshletOffsets& offsets, uint32_t m, const Decoded& decoded,
    const std::vector<InputAttribute>& attributes, std::span<const ComponentStats> stats)
{
    const std::vector<uint32_t>& ids = decoded.values[IdComponent(attributes)];
    const uint64_t mask = MeshletComponentMask(mesh, m);
    const uint32_t first = offsets.firstVertex[m];
    uint32_t c = 0;
    for (const InputAttribute& attribute : attributes) {
        for (uint32_t k = 0; k < attribute.components; ++k, ++c) {
            if (((mask >> (c % 64)) & 1u) == 0)
                continue;
            for (uint32_t u = first; u < first + MeshletVertexCount(mesh, m); ++u) {
                const float original = attribute.words[size_t(ids[u]) * attribute.components + k];
                const uint32_t got = decoded.values[c][u];
                if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
                    ORVALO_QRV_FUZZ_CHECK(got == std::bit_cast<uint32_t>(original));
                    continue;
                }
                const float value = std::bit_cast<float>(got);
                if (!std::isfinite(original)) {
                    // A value that is not finite is stored as the grid's lower end.
                    ORVALO_QRV_FUZZ_CHECK(value == stats[c].min);
                    continue;
                }
                // Colours are quantised within [0, 1]: the grid's ends already hold the clamp.
                const double lo = stats[c].min;
                const double hi = stats[c].max;
                const double expected = std::clamp(double(original), lo, hi);
                const double top = std::exp2(double(stats[c].bits)) - 1.0;
                const double halfStep = top > 0 ? 0.5 * (hi - lo) / top : 0.0;
                // Single-precision quantisation adds a few rounding errors of the values' magnitude.
                const double slack = 8.0 * FLT_EPSILON * (std::fabs(lo) + std::fabs(hi));
                ORVALO_QRV_FUZZ_CHECK(std::fabs(double(value) - expected) <= halfStep * 1.001 + slack);
            }
        }
    }
}

size_t ComponentCount(const std::vector<InputAttribute>& attributes)
{
    size_t count = 0;
    for (const InputAttribute& attribute : attributes)
        count += attribute.components;
    return count;
}

// Decodes a mesh on its own and checks it against the input it was encoded from.
Decoded CheckRoundTrip(const OrvaloMesh& mesh, const Input& input, const std::vector<InputAttribute>& attributes)
{
    ORVALO_QRV_FUZZ_CHECK(mesh.componentCount == ComponentCount(attributes));
    ORVALO_QRV_FUZZ_CHECK(ValidateOrvaloMesh(mesh, 256, 256));
    const Decoded decoded = DecodeOrFail(mesh, nullptr, {}, {});
    CheckTriangles(mesh, decoded, input);
    const MeshletOffsets offsets = ComputeMeshletOffsets(mesh);
    for (uint32_t m = 0; m < mesh.meshletCount; ++m)
        CheckMeshletValues(mesh, offsets, m, decoded, attributes, mesh.componentStats);
    return decoded;
}

bool SameEncoding(const OrvaloMesh& x, const OrvaloMesh& y)
{
    if (x.error != y.error || x.meshletCount != y.meshletCount || x.componentCount != y.componentCount
        || x.topology.bitstream != y.topology.bitstream || x.topologyStartBits != y.topologyStartBits
        || x.componentStartBits != y.componentStartBits || x.meshletDescriptors != y.meshletDescriptors
        || x.meshletPartIds != y.meshletPartIds || x.meshletComponentMasks != y.meshletComponentMasks
        || x.keptTriangleLists != y.keptTriangleLists)
        return false;
    for (uint32_t c = 0; c < x.componentCount; ++c) {
        if (x.componentStreams[c].bitstream != y.componentStreams[c].bitstream)
            return false;
    }
    return true;
}

// The follower of the changed meshlets only: the chosen meshlets of the first frame are
// encoded with the moved values on their base records and decoded as an overlay.
void CheckChangedMeshlets(const OrvaloMesh& anchor, const Decoded& anchorDecoded, const Input& input)
{
    std::vector<std::vector<uint32_t>> partition;
    std::vector<uint32_t> baseIndices;
    std::vector<uint32_t> mask(WordsForBits(anchor.meshletCount), 0);
    for (uint32_t m = 0; m < anchor.meshletCount; ++m) {
        if (((input.changedMeshlets >> (m % 8)) & 1u) == 0)
            continue;
        partition.push_back(anchor.keptTriangleLists[m]);
        baseIndices.push_back(m);
        SetBit(mask, m);
    }
    if (partition.empty())
        return;
    MeshletReuseInfo reuse;
    reuse.partition = &partition;
    reuse.baseRecords = &anchor.keptMeshletRecords;
    reuse.baseIndices = &baseIndices;
    OrvaloMesh dynamic;
    // The decoder undoes every meshlet's prediction in the base mesh's mode.
    Encode(dynamic, input, input.moved, input.settings, reuse);
    if (ExplainedRefusal(dynamic, input.settings, input.degenerate))
        return;
    ORVALO_QRV_FUZZ_CHECK(dynamic.error.empty());
    ORVALO_QRV_FUZZ_CHECK(dynamic.meshletCount == partition.size());
    ORVALO_QRV_FUZZ_CHECK(dynamic.topologyStartBits.empty());

    std::vector<int32_t> mapping(anchor.componentCount);
    std::iota(mapping.begin(), mapping.end(), 0);
    const Decoded overlay = DecodeOrFail(anchor, &dynamic, mask, mapping);
    ORVALO_QRV_FUZZ_CHECK(overlay.triangles == anchorDecoded.triangles);
    const MeshletOffsets offsets = ComputeMeshletOffsets(anchor);
    for (uint32_t m = 0; m < anchor.meshletCount; ++m) {
        if (TestBit(mask, m))
            CheckMeshletValues(anchor, offsets, m, overlay, input.moved, dynamic.componentStats);
        else
            CheckMeshletValues(anchor, offsets, m, overlay, input.first, anchor.componentStats);
    }
}

void RunCase(const Input& input)
{
    std::string message;
    ORVALO_QRV_FUZZ_CHECK(ValidateQualities(input.settings, message) == ResultCode::Success);
    ORVALO_QRV_FUZZ_CHECK(ValidateMeshletSizes(input.settings, message) == ResultCode::Success);

    MeshletReuseInfo keep;
    keep.keepTopology = input.follower;
    OrvaloMesh anchor;
    {
        // One thread keeps a run reproducible; all threads check that the parallel
        // phases give the same mesh.
        std::optional<Orvalo::Platform::ScopedParallelismLimit> oneThread;
        if (!input.allThreads)
            oneThread.emplace(1);
        Encode(anchor, input, input.first, input.settings, keep);
    }
    if (input.allThreads) {
        const Orvalo::Platform::ScopedParallelismLimit oneThread(1);
        OrvaloMesh serial;
        Encode(serial, input, input.first, input.settings, keep);
        ORVALO_QRV_FUZZ_CHECK(SameEncoding(anchor, serial));
    }
    if (ExplainedRefusal(anchor, input.settings, input.degenerate))
        return;
    ORVALO_QRV_FUZZ_CHECK(anchor.error.empty());
    const Decoded anchorDecoded = CheckRoundTrip(anchor, input, input.first);
    if (!input.follower)
        return;
    ORVALO_QRV_FUZZ_CHECK(anchor.keptTriangleLists.size() == anchor.meshletCount);
    ORVALO_QRV_FUZZ_CHECK(anchor.keptMeshletRecords.size() == anchor.meshletCount);

    std::optional<Orvalo::Platform::ScopedParallelismLimit> oneThread;
    if (!input.allThreads)
        oneThread.emplace(1);
    MeshletReuseInfo reuse;
    reuse.partition = &anchor.keptTriangleLists;
    reuse.baseRecords = &anchor.keptMeshletRecords;
    OrvaloMesh follower;
    Encode(follower, input, input.moved, input.followerSettings, reuse);
    if (!ExplainedRefusal(follower, input.followerSettings, input.degenerate)) {
        ORVALO_QRV_FUZZ_CHECK(follower.error.empty());
        const Decoded followerDecoded = CheckRoundTrip(follower, input, input.moved);
        // The kept topology: the same meshlets, the same triangles in the same order.
        ORVALO_QRV_FUZZ_CHECK(followerDecoded.triangles == anchorDecoded.triangles);
        ORVALO_QRV_FUZZ_CHECK(follower.meshletPartIds == anchor.meshletPartIds);
    }
    if (input.changedOnly)
        CheckChangedMeshlets(anchor, anchorDecoded, input);
}

// Seed bytes: the header, then a 4 x 4 vertex grid of 18 triangles with a bump.
FuzzSeed GridSeed(std::string name, const std::vector<uint8_t>& header, uint32_t partCount)
{
    FuzzSeed seed { std::move(name), header };
    seed.bytes.resize(kParameterBytes, 0);
    seed.bytes[0] = 16 - 3;
    seed.bytes[1] = 18 - 1;
    for (uint8_t y = 0; y < 3; ++y) {
        for (uint8_t x = 0; x < 3; ++x) {
            const uint8_t v = uint8_t(y * 4 + x);
            seed.bytes.insert(seed.bytes.end(), { v, uint8_t(v + 1), uint8_t(v + 4) });
            if (partCount > 1)
                seed.bytes.push_back(uint8_t(x));
            seed.bytes.insert(seed.bytes.end(), { uint8_t(v + 1), uint8_t(v + 5), uint8_t(v + 4) });
            if (partCount > 1)
                seed.bytes.push_back(uint8_t(y + 1));
        }
    }
    const Input input = MakeInput(seed.bytes.data(), seed.bytes.size());
    // Values: positions on the grid, everything else a pattern over the vertex index.
    for (const InputAttribute& attribute : input.first) {
        if (attribute.type == kIdType)
            continue;
        for (uint8_t v = 0; v < 16; ++v) {
            for (uint32_t k = 0; k < attribute.components; ++k) {
                int value = (v * 37 + int(k) * 11) % 97 - 48;
                if (attribute.type == ORVALO_QRV_ATTRIBUTE_POSITION)
                    value = k == 0 ? (v % 4) * 64 : k == 1 ? (v / 4) * 64 : v == 5 ? 100 : -3 * v;
                if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
                    AppendWords(std::vector<uint32_t> { uint32_t(value * 1000003) }, seed.bytes);
                } else {
                    seed.bytes.push_back(uint8_t(value & 0xFF));
                    seed.bytes.push_back(uint8_t((value >> 8) & 0xFF));
                }
            }
        }
    }
    if (input.follower) {
        size_t values = 0;
        for (const InputAttribute& attribute : input.first)
            values += attribute.type == kIdType ? 0 : attribute.words.size();
        for (size_t i = 0; i < values; ++i)
            seed.bytes.push_back(uint8_t(int8_t(int(i % 7) - 3)));
    }
    return seed;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    // Header bytes 0 to 11 (see the file's head comment); GridSeed sets bytes 0 and 1.
    // Every attribute kind appears in some seed, but no seed carries them all and none
    // encodes more than three times: each stream set costs the coder a fixed amount, and
    // the regression run's mutations must stay fast under sanitizers.
    std::vector<FuzzSeed> seeds;
    // Positions at the 24-bit limit.
    seeds.push_back(GridSeed("grid_quality_7", { 0, 0, 7 }, 1));
    // All threads, checked against one thread.
    seeds.push_back(GridSeed("all_threads", { 0, 0, 3, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0 }, 1));
    // 2-component normals and texture coordinates with a follower on the kept topology.
    seeds.push_back(GridSeed("follower", { 0, 0, 3, 0x07, 0xE4, 0x04, 0, 0, 0, 0, 0, 0 }, 1));
    // Three parts, one of them without normal and colour, 3-component normals, meshlets of
    // at most 4 triangles, a follower of some meshlets only.
    seeds.push_back(GridSeed("parts_masks_changed", { 0, 0, 3, 0x01, 0x55, 0x1C, 0x2A, 6, 0, 2, 3, 0x05 }, 3));
    // Largest meshlets, previous-vertex prediction, the follower in the other mode, 24-bit
    // grids, tiny values, raw values standing for NaN and infinity, clamped 4-component
    // colours and an int32 custom attribute.
    seeds.push_back(GridSeed("wide_nonfinite", { 0, 0, 0x27, 0x38, 0xFF, 0x65, 0, 1, 224, 0, 1, 0 }, 1));
    // Degenerate triangles kept, 2-component positions, a float custom attribute and a
    // second texture coordinate set, four parts (one without a mask).
    seeds.push_back(GridSeed("degenerate_parts", { 0, 0, 0x0B, 0xC0, 0, 0x90, 0x7B, 4, 0, 0, 5, 0 }, 4));
    // Sizes too small for the partitioner: a refusal.
    seeds.push_back(GridSeed("refused_sizes", { 0, 0, 3, 0, 0, 0, 0, 9, 0, 0, 0, 0 }, 1));
    // Crowds just past the bounds on links and merge pairs, small enough to stay cheap
    // under sanitizers: 32 pages of both windings on edge 0-1, and 100 coincident
    // triangles over the corners of 0-1-4.
    seeds.push_back(GridSeed("crowded_edge", { 0, 0, 3, 0x04, 0, 0, 0, 0, 0, 0, 0, 0 }, 1));
    seeds.back().bytes.insert(seeds.back().bytes.end(), { 1, 0, 0, 1, 5 });
    seeds.push_back(GridSeed("piled_triangles", { 0, 0, 3, 0x00, 0, 0, 0, 0, 0, 0, 0, 0 }, 1));
    seeds.back().bytes.insert(seeds.back().bytes.end(), { 3, 34, 0, 1, 4 });
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kParameterBytes)
        return 0;
    const Input input = MakeInput(data, size);
    if (input.triangles.empty())
        return 0;
    RunCase(input);
    return 0;
}
