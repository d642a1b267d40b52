// Draco at its default speed, quantising positions to 14 bits, normals and
// texture coordinates to 12. The draco::Mesh is built once outside the timed
// region; encoding and decoding are timed from and to Draco's own types.
#include "CodecRuns.h"
#include "HeapPeak.h"

#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/mesh/mesh.h>

#include <algorithm>
#include <memory>

namespace Orvalo::Bench {
namespace {

    // An empty attribute is not added at all, so the decoded mesh lacks it too and ReadAttribute
    // leaves its output empty, which is what CheckDecodedMesh expects for an attribute the input
    // does not have.
    void AddAttribute(
        draco::Mesh& mesh, draco::GeometryAttribute::Type type, const std::vector<float>& values, int width)
    {
        if (values.empty())
            return;
        draco::GeometryAttribute attribute;
        // Values are tightly packed floats: a width of 3 gives a stride of 12 bytes, a width of 2
        // gives 8. The null buffer means that the storage comes from the mesh when the attribute
        // is added.
        attribute.Init(type, nullptr, int8_t(width), draco::DT_FLOAT32, false, int64_t(width * 4), 0);
        const uint32_t count = uint32_t(values.size() / width);
        // The true argument asks for the identity mapping, so point v uses value v and no index
        // table has to be filled. The values are written through the mesh's own attribute, not
        // through the local description.
        draco::PointAttribute* stored = mesh.attribute(mesh.AddAttribute(attribute, true, count));
        for (uint32_t v = 0; v < count; ++v)
            stored->SetAttributeValue(draco::AttributeValueIndex(v), &values[size_t(v) * width]);
    }

    // Reads one value per point through the point-to-value mapping, since a decoded attribute may
    // store fewer values than there are points. All attributes read this way therefore have
    // matching lengths. An absent attribute leaves out as it was.
    void ReadAttribute(const draco::Mesh& mesh, draco::GeometryAttribute::Type type, int width, std::vector<float>& out)
    {
        const draco::PointAttribute* attribute = mesh.GetNamedAttribute(type);
        if (attribute == nullptr)
            return;
        out.resize(size_t(mesh.num_points()) * width);
        for (uint32_t p = 0; p < mesh.num_points(); ++p)
            attribute->GetMappedValue(draco::PointIndex(p), &out[size_t(p) * width]);
    }

} // namespace

CodecRun RunDraco(const BenchMesh& input, int runs, const std::array<double, 3>& positionSteps)
{
    CodecRun run;
    run.codec = "Draco";
    draco::Mesh source;
    source.set_num_points(uint32_t(input.VertexCount()));
    source.SetNumFaces(input.triangles.size());
    for (size_t t = 0; t < input.triangles.size(); ++t) {
        const auto& corners = input.triangles[t];
        source.SetFace(draco::FaceIndex(uint32_t(t)),
            { draco::PointIndex(corners[0]), draco::PointIndex(corners[1]), draco::PointIndex(corners[2]) });
    }
    AddAttribute(source, draco::GeometryAttribute::POSITION, input.positions, 3);
    AddAttribute(source, draco::GeometryAttribute::NORMAL, input.normals, 3);
    AddAttribute(source, draco::GeometryAttribute::TEX_COORD, input.texcoords, 2);

    // The first step alone decides the mode, so a caller that gives steps must fill all three
    // axes. With steps 0.01, 0.02 and 0.05 and a largest extent of 10, the finest step 0.01 leads
    // to 10 bits, as 10 / 1023 is about 0.0098.
    const bool givenSteps = positionSteps[0] > 0.0;
    const int positionBits = givenSteps
        ? PositionBitsForStep(input, std::min({ positionSteps[0], positionSteps[1], positionSteps[2] }))
        : kPositionBits;
    draco::Encoder encoder;
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, positionBits);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, kNormalBits);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, kTexcoordBits);

    std::unique_ptr<draco::EncoderBuffer> buffer;
    std::vector<double> encodeTimes;
    for (int r = 0; r < runs; ++r) {
        // The previous run's output is freed before the heap baseline is taken, so each run starts
        // without it. The new, still empty buffer object exists before the reset, and only what
        // the encoder adds to it counts towards the peak.
        buffer.reset();
        auto encoded = std::make_unique<draco::EncoderBuffer>();
        draco::Status status;
        ResetHeapPeak();
        encodeTimes.push_back(Milliseconds([&] { status = encoder.EncodeMeshToBuffer(source, encoded.get()); }));
        run.encodePeakBytes = std::max(run.encodePeakBytes, PeakSinceReset());
        if (!status.ok()) {
            run.error = std::string("Draco encode: ") + status.error_msg();
            return run;
        }
        buffer = std::move(encoded);
    }
    run.encodeMs = Median(encodeTimes);
    // Needs at least one run, as buffer is still null without one. It holds the output of the last
    // run.
    run.compressedBytes = buffer->size();

    std::unique_ptr<draco::Mesh> decodedMesh;
    std::vector<double> decodeTimes;
    for (int r = 0; r < runs; ++r) {
        // Destroying the previous mesh here keeps its cost out of the timed region, and makes a
        // null pointer after the call a reliable sign of failure.
        decodedMesh.reset();
        std::string failure;
        decodeTimes.push_back(Milliseconds([&] {
            // The buffer view is set up again in each run because decoding advances its read
            // position.
            draco::DecoderBuffer data;
            data.Init(buffer->data(), buffer->size());
            draco::Decoder decoder;
            auto result = decoder.DecodeMeshFromBuffer(&data);
            if (result.ok())
                decodedMesh = std::move(result).value();
            else
                failure = result.status().error_msg();
        }));
        if (!decodedMesh) {
            run.error = "Draco decode: " + failure;
            return run;
        }
    }
    run.decodeMsOneThread = Median(decodeTimes);

    BenchMesh decoded;
    decoded.triangles.resize(decodedMesh->num_faces());
    for (uint32_t f = 0; f < decodedMesh->num_faces(); ++f) {
        const draco::Mesh::Face& face = decodedMesh->face(draco::FaceIndex(f));
        decoded.triangles[f] = { face[0].value(), face[1].value(), face[2].value() };
    }
    ReadAttribute(*decodedMesh, draco::GeometryAttribute::POSITION, 3, decoded.positions);
    ReadAttribute(*decodedMesh, draco::GeometryAttribute::NORMAL, 3, decoded.normals);
    ReadAttribute(*decodedMesh, draco::GeometryAttribute::TEX_COORD, 2, decoded.texcoords);
    // Without given steps, positionBits equals kPositionBits, so the check uses the precision that
    // was encoded. With given steps the check ignores the bit count and works from the steps.
    run.match = CheckDecodedRun(input, decoded, positionSteps, kPositionBits, kNormalBits, kTexcoordBits);
    return run;
}

} // namespace Orvalo::Bench
