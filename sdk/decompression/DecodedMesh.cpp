// Decoding a frame's mesh into shared arrays, its part runs, and the arrays a
// dynamic frame changes.
#include "decompression/DecodedMesh.h"

#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeRegistry.h"
#include "file/reading/SequenceFileReader.h"

#include <algorithm>
#include <bit>

namespace Orvalo::QRV::Decompression {
namespace {

    constexpr uint32_t kUnchangedComponent = 0xFFFFFFFFu;
    constexpr const char* kMismatchMessage = "The decoded mesh does not match the frame's mesh.";

    // One attribute: a maximal run of components of one type.
    struct AttributeRun {
        uint32_t type = 0;
        uint32_t firstComponent = 0;
        uint32_t componentCount = 0;
        // Values per vertex in the attribute's array: 3 for an octahedral normal.
        uint32_t stride = 0;
    };

    struct MeshAttributeLayout {
        std::vector<AttributeRun> runs;
        // The first component of an octahedral normal, which the decoder widens in place.
        int32_t octahedralRow = -1;
    };

    // A normal stored in exactly two components is an octahedral pair. The file
    // never repeats an attribute, so those two form one run.
    MeshAttributeLayout LayOutAttributes(const OrvaloMesh& mesh)
    {
        MeshAttributeLayout layout;
        const uint32_t count = std::min<uint64_t>(mesh.componentCount, mesh.componentTypes.size());
        const auto normals
            = std::count(mesh.componentTypes.begin(), mesh.componentTypes.begin() + count, ORVALO_QRV_ATTRIBUTE_NORMAL);
        for (uint32_t first = 0; first < count;) {
            const uint32_t type = mesh.componentTypes[first];
            uint32_t end = first + 1;
            while (end < count && mesh.componentTypes[end] == type)
                ++end;
            const bool octahedral = type == ORVALO_QRV_ATTRIBUTE_NORMAL && normals == 2 && end - first == 2;
            if (octahedral)
                layout.octahedralRow = int32_t(first);
            layout.runs.push_back({ type, first, end - first, end - first + (octahedral ? 1u : 0u) });
            first = end;
        }
        return layout;
    }

    // Outputs of the run's components into `array`, interleaved by the run's stride.
    void SetRunOutputs(const AttributeRun& run, AttributeArray& array, std::vector<ComponentOutput>& outputs)
    {
        // No vertices: no outputs, and no offset from an empty array's null data.
        if (array.empty())
            return;
        for (uint32_t k = 0; k < run.componentCount; ++k)
            outputs[run.firstComponent + k] = { array.data() + k, run.stride };
    }

} // namespace

ResultCode BuildDecodedMesh(const OrvaloMesh& mesh, const AttributeRegistry& registry,
    std::shared_ptr<DecodedMesh>& decoded, std::string& message)
{
    decoded.reset();
    auto built = std::make_shared<DecodedMesh>();
    const MeshAttributeLayout layout = LayOutAttributes(mesh);
    std::vector<ComponentOutput> outputs(mesh.componentCount);
    for (const AttributeRun& run : layout.runs) {
        auto array = std::make_shared<AttributeArray>(size_t(uint64_t(mesh.vertexCount) * run.stride));
        SetRunOutputs(run, *array, outputs);
        AttributeDesc desc {};
        desc.type = run.type;
        desc.components = run.stride;
        desc.dataType = registry.CustomDataType(run.type);
        built->attributes.push_back(desc);
        built->attributeArrays.push_back(std::move(array));
    }
    auto indices = std::make_shared<std::vector<uint32_t>>(size_t(mesh.triangleCount) * 3, 0u);
    const ResultCode result = DecodeMesh(
        mesh, nullptr, {}, {}, indices->empty() ? nullptr : indices->data(), outputs, layout.octahedralRow, message);
    if (result != ResultCode::Success)
        return result;
    built->indices = std::move(indices);
    decoded = std::move(built);
    return ResultCode::Success;
}

bool BuildPartTable(const OrvaloMesh& mesh, std::span<const SequencePart> parts, DecodedMesh& decoded)
{
    auto materials = std::make_shared<std::vector<uint32_t>>(mesh.triangleCount, 0u);
    for (const OrvaloQRVFile::PartTriangleRange& range : OrvaloQRVFile::PartMeshletRanges(mesh)) {
        if (range.part >= parts.size() || uint64_t(range.firstTriangle) + range.triangleCount > materials->size())
            return false;
        const SequencePart& part = parts[range.part];
        std::fill_n(materials->begin() + range.firstTriangle, range.triangleCount, part.material);
        decoded.parts.push_back({ range.part, part.geometry, part.material, range.firstTriangle, range.triangleCount });
    }
    decoded.materialIds = std::move(materials);
    return true;
}

ResultCode ApplyDynamicMeshlets(
    const EncodedFrame& frame, const DecodedMesh& base, std::shared_ptr<DecodedMesh>& decoded, std::string& message)
{
    decoded.reset();
    const OrvaloMesh& mesh = *frame.mesh;
    const std::vector<uint32_t>& mapping = frame.dynamicComponentMapping;
    auto built = std::make_shared<DecodedMesh>();
    const MeshAttributeLayout layout = LayOutAttributes(mesh);
    std::vector<ComponentOutput> outputs(mesh.componentCount);
    for (size_t a = 0; a < layout.runs.size(); ++a) {
        const AttributeRun& run = layout.runs[a];
        if (a >= base.attributeArrays.size()) {
            message = kMismatchMessage;
            return ResultCode::Unexpected;
        }
        bool changes = false;
        for (uint32_t c = run.firstComponent; c < run.firstComponent + run.componentCount; ++c)
            changes = changes || c >= mapping.size() || mapping[c] != kUnchangedComponent;
        const std::shared_ptr<const AttributeArray>& array = base.attributeArrays[a];
        if (!changes) {
            built->attributeArrays.push_back(array);
            continue;
        }
        // The decoder writes whole strides of every replaced vertex into the copy.
        if (array->size() != uint64_t(mesh.vertexCount) * run.stride) {
            message = kMismatchMessage;
            return ResultCode::Unexpected;
        }
        auto copy = std::make_shared<AttributeArray>(*array);
        SetRunOutputs(run, *copy, outputs);
        built->attributeArrays.push_back(std::move(copy));
    }
    if (built->attributeArrays.size() != base.attributes.size()) {
        message = kMismatchMessage;
        return ResultCode::Unexpected;
    }
    built->indices = base.indices;
    built->attributes = base.attributes;
    built->materialIds = base.materialIds;
    built->parts = base.parts;

    std::vector<int32_t> signedMapping(mapping.size());
    std::transform(mapping.begin(), mapping.end(), signedMapping.begin(),
        [](uint32_t entry) { return std::bit_cast<int32_t>(entry); });
    const ResultCode result = DecodeMaskedMeshlets(
        mesh, *frame.dynamicMesh, frame.dynamicMeshletMask, signedMapping, outputs, layout.octahedralRow, message);
    if (result != ResultCode::Success)
        return result;
    decoded = std::move(built);
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Decompression
