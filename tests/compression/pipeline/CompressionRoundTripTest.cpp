// Real meshes and animations through the C interface into a file and back through the
// sequence file reader and the meshlet decoder: every triangle comes back once, in its
// winding, with positions and texture coordinates within half a quantisation step.
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "file/TempDirectory.h"
#include "file/reading/SequenceFileReader.h"
#include "support/AnimationFiles.h"
#include "support/AttributeRecord.h"
#include "support/MeshFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_map>

namespace {

using namespace OrvaloQRVTest;
using Orvalo::TestSupport::LoadAnimation;
using Orvalo::TestSupport::LoadMeshFile;

class CompressionRoundTripThreads : public WatchedTest { };

const std::string kData = std::string(ORVALO_QRV_SHARED_DIR) + "/data/";

// One frame as the host hands it over.
struct InputFrame {
    // Three per triangle, indexing vertices whose attributes share one numbering. An empty normals
    // or texcoords list means the attribute is not sent at all.
    std::vector<uint32_t> indices;
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals; // 3 per vertex, or empty
    std::vector<float> texcoords; // 2 per vertex, or empty
};

// The lists in `components`, `halfSteps` and `types` run in parallel: entry c of each describes
// the same decoded component, for instance the x of the positions.
struct DecodedFrame {
    std::vector<uint32_t> triangles;
    std::vector<std::vector<float>> components; // [component][vertex]
    std::vector<double> halfSteps; // per component
    std::vector<uint32_t> types; // per component
};

DecodedFrame Decode(const EncodedFrame& frame)
{
    DecodedFrame decoded;
    // The frame must have a mesh, which RoundTrip asserts before it calls this.
    const OrvaloMesh& mesh = *frame.mesh;
    decoded.triangles.assign(size_t(mesh.triangleCount) * 3, 0);
    decoded.components.assign(mesh.componentCount, std::vector<float>(mesh.vertexCount, 0.0f));
    // The outputs point straight into the columns sized above, so those vectors must not grow or
    // move before DecodeMesh has filled them.
    std::vector<ComponentOutput> outputs;
    for (std::vector<float>& column : decoded.components)
        outputs.push_back({ column.data(), 1 });
    std::string message;
    EXPECT_EQ(DecodeMesh(mesh, nullptr, {}, {}, decoded.triangles.data(), outputs, -1, message), ResultCode::Success)
        << message;
    for (uint32_t c = 0; c < mesh.componentCount; ++c) {
        const ComponentStats& stats = mesh.componentStats[c];
        const double range = double(stats.max) - double(stats.min);
        // A component of b bits has 2^b - 1 steps across its range. With 8 bits and values from -1
        // to 1 that is 255 steps, and half a step is about 0.0039.
        const double steps = std::exp2(double(stats.bits)) - 1.0;
        // A little slack for the float arithmetic of dequantisation.
        const double slack = 1e-6 * std::max(std::fabs(double(stats.min)), std::fabs(double(stats.max))) + 1e-9;
        // Zero bits give zero steps, so the division is skipped and the slack alone is the
        // tolerance. That suits a component with a single value.
        decoded.halfSteps.push_back((steps > 0 ? 0.5 * range / steps : 0.0) + slack);
        decoded.types.push_back(mesh.componentTypes[c]);
    }
    return decoded;
}

// Every decoded triangle is a distinct input triangle, corner for corner in one of its
// rotations, positions and texture coordinates within half a step.
void ExpectSameTriangles(const InputFrame& input, const DecodedFrame& decoded)
{
    // Collects which decoded columns hold x, y, z and u, v by their type, relying on the
    // components of an attribute coming in order.
    std::vector<uint32_t> position, texcoord;
    for (uint32_t c = 0; c < decoded.types.size(); ++c) {
        if (decoded.types[c] == ORVALO_QRV_ATTRIBUTE_POSITION && position.size() < 3)
            position.push_back(c);
        if (decoded.types[c] == ORVALO_QRV_ATTRIBUTE_TEXCOORD)
            texcoord.push_back(c);
    }
    // The lambdas below index these lists directly, so the sizes have to be right before they run.
    ASSERT_EQ(position.size(), 3u);
    ASSERT_EQ(texcoord.size(), input.texcoords.empty() ? 0u : 2u);

    const size_t triangleCount = input.indices.size() / 3;
    // Equal counts turn the one-way search below into a full match: if each decoded triangle
    // claims a different input triangle, none of the input is left over.
    ASSERT_EQ(decoded.triangles.size(), input.indices.size());
    // A centroid averages three corners, so it is off by no more than half a step per axis. A cell
    // at least four half steps wide keeps that error within a quarter cell, and the decoded
    // triangle lands in the same cell as its input or in a direct neighbour.
    double cell = 1e-9;
    for (uint32_t c : position)
        cell = std::max(cell, 4 * decoded.halfSteps[c]);
    // The centroid serves as key because it hardly depends on which corner comes first. floor,
    // unlike a plain cast, also rounds negative values down, so the cells around zero are no wider
    // than the rest.
    const auto centroidCell = [&](const float* a, const float* b, const float* d) {
        std::array<int64_t, 3> key;
        for (int axis = 0; axis < 3; ++axis)
            key[axis] = int64_t(std::floor((double(a[axis]) + b[axis] + d[axis]) / 3.0 / cell));
        return key;
    };
    // Different cells may share a hash. That only adds candidates, since corners are compared
    // before a triangle is accepted.
    const auto hash = [](const std::array<int64_t, 3>& key) {
        return (uint64_t(key[0]) * 73856093u) ^ (uint64_t(key[1]) * 19349663u) ^ (uint64_t(key[2]) * 83492791u);
    };
    // A multimap, because several triangles, duplicates included, can fall into one cell.
    std::unordered_multimap<uint64_t, uint32_t> byCell;
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint32_t* v = &input.indices[size_t(t) * 3];
        byCell.emplace(hash(centroidCell(&input.positions[size_t(v[0]) * 3], &input.positions[size_t(v[1]) * 3],
                           &input.positions[size_t(v[2]) * 3])),
            t);
    }

    // Tolerances are per component, as each has its own range and bit count. Normals are not
    // compared.
    const auto cornerMatches = [&](uint32_t inputVertex, uint32_t decodedVertex) {
        for (int axis = 0; axis < 3; ++axis) {
            const uint32_t c = position[size_t(axis)];
            if (std::fabs(
                    double(input.positions[size_t(inputVertex) * 3 + axis]) - decoded.components[c][decodedVertex])
                > decoded.halfSteps[c])
                return false;
        }
        // Texture coordinates take part so that two vertices at one position with different
        // coordinates, as on a seam, are not confused. Without any, the loop is empty and the
        // position decides.
        for (size_t k = 0; k < texcoord.size(); ++k) {
            const uint32_t c = texcoord[k];
            if (std::fabs(double(input.texcoords[size_t(inputVertex) * 2 + k]) - decoded.components[c][decodedVertex])
                > decoded.halfSteps[c])
                return false;
        }
        return true;
    };

    // An input triangle can be claimed once. If the decoder returned one twice, the second copy
    // would find it used and count as unmatched.
    std::vector<bool> used(triangleCount, false);
    size_t unmatched = 0;
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t* d = &decoded.triangles[t * 3];
        float corners[3][3];
        for (int k = 0; k < 3; ++k)
            for (int axis = 0; axis < 3; ++axis)
                corners[k][axis] = decoded.components[position[size_t(axis)]][d[k]];
        const std::array<int64_t, 3> home = centroidCell(corners[0], corners[1], corners[2]);
        bool found = false;
        // Visits the home cell and its 26 neighbours; `found` in the loop conditions ends them
        // together at the first match.
        for (int dx = -1; dx <= 1 && !found; ++dx) {
            for (int dy = -1; dy <= 1 && !found; ++dy) {
                for (int dz = -1; dz <= 1 && !found; ++dz) {
                    const auto range = byCell.equal_range(hash({ home[0] + dx, home[1] + dy, home[2] + dz }));
                    for (auto it = range.first; it != range.second && !found; ++it) {
                        const uint32_t candidate = it->second;
                        if (used[candidate])
                            continue;
                        const uint32_t* v = &input.indices[size_t(candidate) * 3];
                        // Tries the three rotations: with r = 1 the decoded corners are compared
                        // with v[1], v[2], v[0]. A triangle with two corners swapped fits none of
                        // them, so reversed winding is reported as unmatched.
                        for (int r = 0; r < 3 && !found; ++r) {
                            found = cornerMatches(v[r], d[0]) && cornerMatches(v[(r + 1) % 3], d[1])
                                && cornerMatches(v[(r + 2) % 3], d[2]);
                        }
                        if (found)
                            used[candidate] = true;
                    }
                }
            }
        }
        unmatched += found ? 0 : 1;
    }
    // Failures are counted and reported once, so a badly broken mesh does not print a message for
    // each triangle.
    EXPECT_EQ(unmatched, 0u) << "of " << triangleCount << " triangles";
}

// Compresses the frames through the exports and the interface into a file, then reads
// every frame back and compares it with its input.
void RoundTrip(const std::vector<InputFrame>& frames, const std::string& label)
{
    SCOPED_TRACE(label);
    // Declared before the reader, so it is destroyed after it and the file's directory outlasts
    // its user.
    TempDirectory directory;
    const std::string path = directory.File("roundtrip.qrvm");
    const CompressionSettings settings;
    SequenceCompressorOptions options;
    options.threadCount = 4;
    SequenceCompressor* compressor = nullptr;
    ASSERT_EQ(Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr),
        ResultCode::Success);
    ASSERT_EQ(compressor->SetOutputFile(path.c_str(), nullptr), ResultCode::Success);
    for (size_t i = 0; i < frames.size(); ++i) {
        const InputFrame& input = frames[i];
        // The descriptors point into `input`, and this list and the materials end with the loop
        // iteration. AddFrame therefore has to be done with the host's memory when it returns,
        // even with worker threads.
        std::vector<AttributeDesc> attributes;
        const auto add = [&](uint32_t type, uint32_t components, const std::vector<float>& values) {
            if (!values.empty())
                attributes.push_back(Orvalo::TestSupport::AttributeRecord(type, components, values));
        };
        add(ORVALO_QRV_ATTRIBUTE_POSITION, 3, input.positions);
        add(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, input.normals);
        add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, input.texcoords);
        // One material id per triangle, all 0.
        const std::vector<uint32_t> materials(input.indices.size() / 3, 0);
        FrameData frame;
        frame.frameNumber = int32_t(i);
        frame.materialIdsBegin = materials.data();
        frame.materialIdsEnd = materials.data() + materials.size();
        frame.indicesBegin = input.indices.data();
        frame.indicesEnd = input.indices.data() + input.indices.size();
        frame.attributesBegin = attributes.data();
        frame.attributesEnd = attributes.data() + attributes.size();
        Error* error = nullptr;
        const Outcome added = TakeOutcome(compressor->AddFrame(&frame, &error), error);
        ASSERT_EQ(added.code, ResultCode::Success) << added.message;
    }
    Error* error = nullptr;
    const Outcome finished = TakeOutcome(compressor->Finish(&error), error);
    // Released before the outcome is asserted, so that a failed Finish does not leave the
    // compressor behind. The outcome was taken from the error object beforehand.
    compressor->Release();
    ASSERT_EQ(finished.code, ResultCode::Success) << finished.message;

    OrvaloQRVFile::SequenceFileReaderHandle reader;
    std::string message;
    ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::Open(reader, path, message), ResultCode::Success) << message;
    // The count is checked before reading, so a lost frame is reported as such and not as a failed
    // read.
    ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::GetFrameCount(reader), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EncodedFrame frame;
        ASSERT_EQ(
            OrvaloQRVFile::SequenceFileReader::ReadFrame(reader, uint32_t(i), frame, message), ResultCode::Success)
            << message;
        // Decode dereferences the mesh, so its presence is asserted here.
        ASSERT_FALSE(FrameHasNoMesh(frame));
        ExpectSameTriangles(frames[i], Decode(frame));
    }
}

InputFrame FromMeshFile(const std::string& path)
{
    const Orvalo::TestSupport::LoadedMesh mesh = LoadMeshFile(path);
    // A load error is reported without stopping, since this function returns a value.
    EXPECT_EQ(mesh.error, "");
    InputFrame frame;
    for (const auto& triangle : mesh.triangles)
        frame.indices.insert(frame.indices.end(), triangle.begin(), triangle.end());
    frame.positions = mesh.positions;
    frame.normals = mesh.normals;
    frame.texcoords = mesh.texcoords;
    return frame;
}

TEST_F(CompressionRoundTripThreads, RealMeshesThroughTheInterface)
{
    for (const char* name : { "meshes/cgal-ChineseDragon-10kv.off", "meshes/WusonOBJ.obj" }) {
        // The mesh, then the mesh moved, scaled and moved back: three frames of one shape.
        const InputFrame base = FromMeshFile(kData + name);
        std::vector<InputFrame> frames(3, base);
        // `v` runs over single coordinates, not vertices: a coordinate of 2 becomes 3.25. Uniform
        // scaling and a shift leave directions alone, so the copied normals still fit the moved
        // mesh.
        for (size_t v = 0; v < base.positions.size(); ++v)
            frames[1].positions[v] = base.positions[v] * 1.5f + 0.25f;
        RoundTrip(frames, name);
    }
}

TEST_F(CompressionRoundTripThreads, RealAnimationsThroughTheInterface)
{
    // `frames` is an upper limit that bounds the running time; a file with fewer frames is used as
    // far as it goes.
    const struct {
        const char* name;
        size_t frames;
    } animations[] = { { "anim/anim_test.seq", 31 }, { "anim/BCN_Epileptic.seq", 6 } };
    for (const auto& a : animations) {
        const Orvalo::TestSupport::LoadedAnimation animation = LoadAnimation(kData + a.name);
        ASSERT_EQ(animation.error, "");
        std::vector<InputFrame> frames;
        for (size_t f = 0; f < a.frames && f < animation.framePositions.size(); ++f) {
            InputFrame frame;
            // The file holds one triangle list and one set of texture coordinates for the whole
            // animation. They are repeated in each frame because the interface takes complete
            // frames; only the positions differ. Normals stay empty, so these runs cover frames
            // without that attribute.
            for (const auto& triangle : animation.triangles)
                frame.indices.insert(frame.indices.end(), triangle.begin(), triangle.end());
            frame.positions = animation.framePositions[f];
            frame.texcoords = animation.texcoords;
            frames.push_back(std::move(frame));
        }
        RoundTrip(frames, a.name);
    }
}

} // namespace
