// Our codec: EncodeMesh and DecodeMesh, on one thread and on all threads.
#include "CodecRuns.h"
#include "HeapPeak.h"

#include "codec/entropy/HuffmanCodeTable.h"
#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/values/AttributeVocabulary.h"
#include "file/format/OffsetsTable.h"
#include "platform/Parallel.h"
#include "support/AttributeRecord.h"

#include <memory>

namespace Orvalo::Bench {
namespace {

    using namespace Orvalo::QRV;

    // Times encoding and decoding of one input mesh and checks that the decoded result matches it.
    // RunOurCodec first confirms that the settings give the expected bit counts, then alternates
    // encodes under a one-thread limit with unrestricted ones. The mesh of the last encode is the
    // one that StoredBytes measures and that the decode loop reads. Any failure returns early with
    // the error text set, so the fields after that point keep their defaults.
    CompressionSettings BenchSettings()
    {
        CompressionSettings settings;
        settings.positionQuality = 0.6f;
        settings.normalQuality = 1.8f;
        settings.uvQuality = 0.4f;
        return settings;
    }

    // Bytes the mesh takes as the sections of a sequence file: per stream set
    // its bitstream, code tables and start-bit offsets, then the component
    // statistics and the meshlet descriptors.
    size_t StoredBytes(const OrvaloMesh& mesh)
    {
        size_t bytes = 0;
        // Code tables and offsets are serialized here just to learn their length; element counts
        // become bytes at four per element.
        auto stream = [&](const Encoding::HuffmanStreamSet& set, const std::vector<uint32_t>& startBits) {
            bytes += set.bitstream.size() * 4;
            bytes += Encoding::WriteCodeTable(set.codeLengths, set.markerTables).size() * 4;
            bytes += Encoding::EncodeOffsetsTable(startBits).size() * 4;
        };
        stream(mesh.topology, mesh.topologyStartBits);
        for (uint32_t c = 0; c < mesh.componentCount; ++c)
            stream(mesh.componentStreams[c], mesh.componentStartBits[c]);
        return bytes + mesh.componentStats.size() * 12 + mesh.meshletDescriptors.size() * 4;
    }

} // namespace

CodecRun RunOurCodec(const BenchMesh& input, int runs)
{
    CodecRun run;
    run.codec = "Orvalo QRV";
    const CompressionSettings settings = BenchSettings();
    // The same bit constants set the tolerance of the final match, so a quality that mapped to
    // other bits would be judged against the wrong step size.
    if (QuantizationBits(ORVALO_QRV_ATTRIBUTE_POSITION, 3, settings) != kPositionBits
        || QuantizationBits(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, settings) != kNormalBits
        || QuantizationBits(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, settings) != kTexcoordBits) {
        run.error = "quality settings do not give 14/12/12 bits";
        return run;
    }

    std::vector<AttributeDesc> attributes;
    auto add = [&](uint32_t type, const std::vector<float>& values, uint32_t components) {
        if (!values.empty())
            attributes.push_back(Orvalo::TestSupport::AttributeRecord(type, components, values));
    };
    add(ORVALO_QRV_ATTRIBUTE_POSITION, input.positions, 3);
    add(ORVALO_QRV_ATTRIBUTE_NORMAL, input.normals, 3);
    add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, input.texcoords, 2);
    // One zero per triangle puts the whole mesh in a single part.
    const std::vector<uint32_t> parts(input.triangles.size(), 0);

    std::unique_ptr<OrvaloMesh> mesh;
    std::vector<double> encodeOneThread, encodeAllThreads;
    // Even rounds are limited to one thread and odd ones are not, so each mode gets `runs`
    // samples: with 3 runs, rounds 0, 2, 4 and 1, 3, 5. `runs` must be at least 1, because the
    // code below uses the mesh left by the last round.
    for (int r = 0; r < runs * 2; ++r) {
        const bool oneThread = r % 2 == 0;
        // The previous result is freed before the peak is reset, so two encoded meshes never exist
        // together while the peak is measured.
        mesh.reset();
        auto encoded = std::make_unique<OrvaloMesh>();
        ResetHeapPeak();
        auto encode = [&] { EncodeMesh(*encoded, input.triangles, attributes, parts, settings, {}, {}, {}); };
        if (oneThread) {
            Platform::ScopedParallelismLimit limit(1);
            encodeOneThread.push_back(Milliseconds(encode));
        } else {
            encodeAllThreads.push_back(Milliseconds(encode));
        }
        // The highest peak over both threading modes is kept.
        run.encodePeakBytes = std::max(run.encodePeakBytes, PeakSinceReset());
        mesh = std::move(encoded);
        if (!mesh->error.empty()) {
            run.error = "EncodeMesh: " + mesh->error;
            return run;
        }
    }
    run.encodeMs = Median(encodeOneThread);
    run.encodeMsAllThreads = Median(encodeAllThreads);
    run.compressedBytes = StoredBytes(*mesh);

    // Outputs interleave each attribute's components, as the sequence reader lays them out.
    BenchMesh decoded;
    decoded.triangles.resize(mesh->triangleCount);
    decoded.positions.resize(size_t(mesh->vertexCount) * 3);
    if (!input.normals.empty())
        decoded.normals.resize(size_t(mesh->vertexCount) * 3);
    if (!input.texcoords.empty())
        decoded.texcoords.resize(size_t(mesh->vertexCount) * 2);
    std::vector<ComponentOutput> outputs(mesh->componentCount);
    // Components already placed per attribute: position, normal, texcoord.
    uint32_t seen[3] = { 0, 0, 0 };
    for (uint32_t c = 0; c < mesh->componentCount; ++c) {
        const uint32_t type = mesh->componentTypes[c];
        std::vector<float>* target = type == ORVALO_QRV_ATTRIBUTE_POSITION ? &decoded.positions
            : type == ORVALO_QRV_ATTRIBUTE_NORMAL                          ? &decoded.normals
            : type == ORVALO_QRV_ATTRIBUTE_TEXCOORD                        ? &decoded.texcoords
                                                                           : nullptr;
        if (target == nullptr) {
            run.error = "unexpected component type " + std::to_string(type);
            return run;
        }
        const uint32_t slot = type == ORVALO_QRV_ATTRIBUTE_POSITION ? 0 : type == ORVALO_QRV_ATTRIBUTE_NORMAL ? 1 : 2;
        const uint32_t width = slot == 2 ? 2 : 3;
        // A component starts at its index within the attribute and steps by the attribute's width.
        // The second normal component, for example, fills floats 1, 4, 7 and so on. This relies on
        // the mesh listing an attribute's components in order.
        outputs[c] = { target->data() + seen[slot]++, width };
    }

    std::string message;
    ResultCode code = ResultCode::Success;
    // Every decode writes into the same buffers, sized beforehand, so their allocation stays out
    // of the timing. Taking the address of the first index needs at least one triangle.
    auto decode = [&] { code = DecodeMesh(*mesh, nullptr, {}, {}, &decoded.triangles[0][0], outputs, -1, message); };
    std::vector<double> oneThread, allThreads;
    for (int r = 0; r < runs; ++r) {
        {
            // The inner block ends the limit before the unrestricted decode below.
            Platform::ScopedParallelismLimit limit(1);
            oneThread.push_back(Milliseconds(decode));
        }
        allThreads.push_back(Milliseconds(decode));
        if (code != ResultCode::Success) {
            run.error = "DecodeMesh: " + message;
            return run;
        }
    }
    run.decodeMsOneThread = Median(oneThread);
    run.decodeMsAllThreads = Median(allThreads);

    // Compares the output of the last decode, which ran without the thread limit.
    run.match = CheckDecodedMesh(input, decoded, ToleranceForBits(input, kPositionBits, kNormalBits, kTexcoordBits),
        PositionSteps(input, kPositionBits));
    return run;
}

} // namespace Orvalo::Bench
