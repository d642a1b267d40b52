// Writing the sequence file: every check of the sequence against its
// description, the file's attribute layout, the transform channels with shared
// blocks, the container records of every frame and the output file. Every check
// runs before the output file is opened, and a failed write removes it.
#include "codec/AttributeRegistry.h"
#include "codec/AttributeVocabulary.h"
#include "codec/GeometryAttributes.h"
#include "file/FileIdentifier.h"
#include "file/ResultMessages.h"
#include "file/SequenceFileWriter.h"
#include "file/StdStreamWrapper.h"
#include "file/TransformChannels.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_map>

namespace OrvaloQRVFile {

namespace {

    using Orvalo::QRV::GeometryAttribute;
    using Orvalo::QRV::kAttributeTypeCount;
    using Orvalo::QRV::ResultToString;
    namespace Encoding = Orvalo::QRV::Encoding;

    constexpr uint32_t kMaxAttributeComponents = 255;

    struct AttributeLayout {
        std::array<uint32_t, kAttributeTypeCount> count {};
        std::array<uint32_t, kAttributeTypeCount> integer {};
        std::array<uint32_t, kAttributeTypeCount> ordinal {};
        std::array<uint32_t, kAttributeTypeCount> first {};
        uint32_t total = 0;
    };

    struct FrameComponentMap {
        uint64_t attributeMask = 0;
        std::vector<uint32_t> fileComponents; // per mesh component
    };

    // Frames whose transform blocks are byte-identical share the first one.
    struct BlockDedupTable {
        struct Block {
            uint32_t firstFrame = 0;
            std::span<const uint8_t> bytes;
        };
        std::unordered_map<uint64_t, std::vector<uint32_t>> byHash;
        std::vector<Block> blocks;
        std::vector<uint32_t> frameBlock;
    };

    void FindDuplicateBlock(BlockDedupTable& table, uint32_t frameIndex, std::span<const uint8_t> bytes)
    {
        const std::span<const uint8_t> spans[1] = { bytes };
        std::vector<uint32_t>& candidates = table.byHash[HashSpans(spans)];
        for (uint32_t k : candidates) {
            const std::span<const uint8_t> stored = table.blocks[k].bytes;
            if (std::equal(stored.begin(), stored.end(), bytes.begin(), bytes.end())) {
                table.frameBlock[frameIndex] = k;
                return;
            }
        }
        const uint32_t k = static_cast<uint32_t>(table.blocks.size());
        candidates.push_back(k);
        table.frameBlock[frameIndex] = k;
        table.blocks.push_back({ frameIndex, bytes });
    }

    std::string FramePrefix(size_t frameIndex) { return "frame " + std::to_string(frameIndex) + " "; }

    // The name a used attribute type gets in the file; null when it has none.
    const char* TypeNameFor(uint32_t type, const SequenceDescription& description)
    {
        if (description.attributeRegistry) {
            if (const char* name = description.attributeRegistry->TypeName(type))
                return name;
        }
        if (type == 7)
            return "custom";
        return Orvalo::QRV::BuiltInAttributeName(type);
    }

    FrameComponentMap BuildComponentMap(const MeshSections& sections, const AttributeLayout& layout)
    {
        FrameComponentMap map;
        const std::vector<uint32_t>& types = sections.componentTypes;
        map.fileComponents.resize(types.size());
        for (size_t k = 0; k < types.size(); ++k) {
            const uint32_t t = types[k];
            map.attributeMask |= uint64_t(1) << layout.ordinal[t];
            map.fileComponents[k] = (k > 0 && types[k - 1] == t) ? map.fileComponents[k - 1] + 1 : layout.first[t];
        }
        return map;
    }

    // Per geometry name, the attribute types that the meshlets of its parts carry.
    std::vector<uint64_t> GeometryTypeMasks(const MeshSections& sections, const SequenceDescription& description)
    {
        std::vector<uint64_t> masks(description.geometryNames.size(), 0);
        for (size_t p = 0; p < sections.partTypeMasks.size(); ++p) {
            if (p >= description.parts.size())
                continue;
            const uint32_t g = description.parts[p].geometry;
            if (g < masks.size())
                masks[g] |= sections.partTypeMasks[p];
        }
        return masks;
    }

    // The per-geometry masks of the frame header: bit ordinal[t] for each type the
    // geometry carries, or empty when every geometry carries all of the frame's
    // attributes or none of them.
    std::vector<uint64_t> VertexAttributeMasks(const MeshSections& sections,
        const std::vector<uint64_t>& geometryTypeMasks, const AttributeLayout& layout, uint64_t frameAttributeMask)
    {
        if (!sections.hasComponentMasks)
            return {};
        std::vector<uint64_t> masks(geometryTypeMasks.size(), 0);
        bool allTrivial = true;
        for (size_t g = 0; g < masks.size(); ++g) {
            for (uint32_t t = 0; t < kAttributeTypeCount; ++t) {
                if (layout.count[t] != 0 && ((geometryTypeMasks[g] >> t) & 1) != 0)
                    masks[g] |= uint64_t(1) << layout.ordinal[t];
            }
            if (masks[g] != 0 && masks[g] != frameAttributeMask)
                allTrivial = false;
        }
        if (allTrivial)
            masks.clear();
        return masks;
    }

    // Removes a partly written output so that no truncated file looks like a good
    // one; only a regular file, never whatever else the path may name.
    void RemovePartialOutput(const std::string& path)
    {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored))
            std::filesystem::remove(path, ignored);
    }

} // namespace

ResultCode SequenceFileWriter::WriteFile(
    const std::string& path, const SequenceDescription& description, std::string& error)
{
    const SequenceDescription& d = description;
    const size_t frameCount = frames.size();

    // Frames.
    if (frameCount == 0) {
        error = "no frames to write";
        return ResultCode::ApiMisuse;
    }

    // The file's attributes: every frame's types in order, with the same
    // component count and data type wherever a type appears.
    AttributeLayout layout;
    {
        const MeshSections* last = nullptr;
        for (size_t i = 0; i < frameCount; ++i) {
            const MeshSections* s = records[i].sections.get();
            if (s == nullptr || s == last)
                continue;
            last = s;
            const std::vector<uint32_t>& types = s->componentTypes;
            if (types.empty() || types[0] != 0) {
                error = FramePrefix(i) + "has no positions";
                return ResultCode::InvalidArguments;
            }
            uint32_t previousType = 0;
            for (size_t j = 0; j < types.size();) {
                const uint32_t t = types[j];
                size_t runEnd = j + 1;
                while (runEnd < types.size() && types[runEnd] == t)
                    ++runEnd;
                const uint64_t c = runEnd - j;
                if (t >= kAttributeTypeCount || (j > 0 && t <= previousType)) {
                    error = FramePrefix(i) + "attributes are not in type order";
                    return ResultCode::InvalidArguments;
                }
                if (c > kMaxAttributeComponents || (layout.count[t] != 0 && layout.count[t] != c)) {
                    error = FramePrefix(i) + "has " + std::to_string(c) + " " + AttributeName(t)
                        + " components, an earlier frame has " + std::to_string(layout.count[t]);
                    return ResultCode::InvalidArguments;
                }
                const uint32_t integer = s->componentIntegerFlags[j];
                if (layout.count[t] != 0 && layout.integer[t] != integer) {
                    error = FramePrefix(i) + "has " + AttributeName(t) + " as "
                        + Orvalo::QRV::AttributeDataTypeName(integer) + ", an earlier frame as "
                        + Orvalo::QRV::AttributeDataTypeName(layout.integer[t]);
                    return ResultCode::InvalidArguments;
                }
                layout.count[t] = static_cast<uint32_t>(c);
                layout.integer[t] = integer;
                previousType = t;
                j = runEnd;
            }
        }
        if (layout.count[0] == 0) {
            error = "no frame has attribute data";
            return ResultCode::InvalidArguments;
        }
        uint32_t ordinal = 0;
        for (uint32_t t = 0; t < kAttributeTypeCount; ++t) {
            if (layout.count[t] == 0)
                continue;
            layout.ordinal[t] = ordinal++;
            layout.first[t] = layout.total;
            layout.total += layout.count[t];
        }
    }

    // Attribute names.
    std::array<const char*, kAttributeTypeCount> typeNames {};
    for (uint32_t t = 0; t < kAttributeTypeCount; ++t) {
        if (layout.count[t] == 0)
            continue;
        typeNames[t] = TypeNameFor(t, d);
        if (typeNames[t] == nullptr) {
            error = "attribute id " + std::to_string(t) + " has no name; the write options need the attribute registry";
            return ResultCode::ApiMisuse;
        }
    }

    // A sequence without parts is reported as such before any frame is held
    // against the (empty) part list.
    if (d.parts.empty()) {
        error = "no geometry parts";
        return ResultCode::InvalidArguments;
    }

    // Component maps; part lists within the description's parts.
    std::vector<FrameComponentMap> componentMaps(frameCount);
    for (size_t i = 0; i < frameCount; ++i) {
        const MeshSections* s = records[i].sections.get();
        if (s == nullptr)
            continue;
        componentMaps[i] = BuildComponentMap(*s, layout);
        if (s->partMeshletCounts.size() > d.parts.size()) {
            error = FramePrefix(i) + "meshlets are not grouped by known parts";
            return ResultCode::InvalidArguments;
        }
    }

    // Materials and parts.
    std::vector<std::string> materialNames = d.materialNames;
    if (materialNames.empty())
        materialNames.emplace_back();
    for (const Encoding::SequencePart& part : d.parts) {
        if (part.geometry >= d.geometryNames.size() || part.material >= materialNames.size()) {
            error = "part (" + std::to_string(part.geometry) + ", " + std::to_string(part.material)
                + ") references an unknown geometry or material";
            return ResultCode::InvalidArguments;
        }
    }

    // Geometry attributes.
    const std::vector<GeometryAttribute>& geometryAttributes = d.geometryAttributes;
    if (geometryAttributes.size() > 64) {
        error = std::to_string(geometryAttributes.size()) + " geometry attributes, the limit is 64";
        return ResultCode::InvalidArguments;
    }
    std::vector<const char*> geometryAttributeNames(geometryAttributes.size(), nullptr);
    {
        uint64_t seenTypes = 0;
        for (size_t j = 0; j < geometryAttributes.size(); ++j) {
            const GeometryAttribute& attribute = geometryAttributes[j];
            const uint32_t t = attribute.type;
            const char* name = t < kAttributeTypeCount ? TypeNameFor(t, d) : nullptr;
            bool valid = t < kAttributeTypeCount && name != nullptr && t != 0 && attribute.components != 0
                && attribute.components <= kMaxAttributeComponents;
            if (valid) {
                // A type used both per vertex and per geometry agrees in both.
                if (layout.count[t] != 0
                    && (attribute.components != layout.count[t] || attribute.dataType != layout.integer[t]))
                    valid = false;
                if (((seenTypes >> t) & 1) != 0)
                    valid = false;
                seenTypes |= uint64_t(1) << t;
            }
            if (!valid) {
                error = std::string("invalid geometry attribute ") + AttributeName(t);
                return ResultCode::InvalidArguments;
            }
            geometryAttributeNames[j] = name;
        }
    }

    // Geometry attribute values of every frame. The vertex types a geometry
    // is checked against are those the frame header will give it: its own
    // when the header lists per-geometry masks, else all of the frame's.
    const uint64_t allowedBits
        = geometryAttributes.size() >= 64 ? ~uint64_t(0) : (uint64_t(1) << geometryAttributes.size()) - 1;
    std::vector<std::vector<uint64_t>> vertexMasks(frameCount);
    {
        const MeshSections* last = nullptr;
        std::vector<uint64_t> geometryTypeMasks;
        for (size_t i = 0; i < frameCount; ++i) {
            const EncodedFrame& frame = *frames[i];
            const MeshSections* s = records[i].sections.get();
            if (s != nullptr && s != last) {
                geometryTypeMasks = GeometryTypeMasks(*s, d);
                last = s;
            }
            if (s != nullptr)
                vertexMasks[i] = VertexAttributeMasks(*s, geometryTypeMasks, layout, componentMaps[i].attributeMask);

            const std::vector<uint64_t>& masks = frame.geometryAttributeMasks;
            bool matches = masks.size() <= d.geometryNames.size();
            uint64_t valueCount = 0;
            for (uint64_t mask : masks) {
                if ((mask & ~allowedBits) != 0)
                    matches = false;
                valueCount += Orvalo::QRV::CountMaskedGeometryComponents(geometryAttributes, mask);
            }
            if (!matches || valueCount != frame.geometryAttributeValues.size()) {
                error = FramePrefix(i) + "geometry attribute masks do not match its values";
                return ResultCode::InvalidArguments;
            }
            if (s == nullptr)
                continue;
            uint64_t frameTypes = 0;
            for (uint32_t t : s->componentTypes)
                frameTypes |= uint64_t(1) << t;
            for (size_t g = 0; g < masks.size(); ++g) {
                const uint64_t vertexTypes = vertexMasks[i].empty() ? frameTypes : geometryTypeMasks[g];
                for (size_t j = 0; j < geometryAttributes.size(); ++j) {
                    if (((masks[g] >> j) & 1) != 0 && ((vertexTypes >> geometryAttributes[j].type) & 1) != 0) {
                        error = FramePrefix(i) + "has a geometry with an attribute both per vertex and per geometry";
                        return ResultCode::InvalidArguments;
                    }
                }
            }
        }
    }

    // Transform channels, one block per frame; identical blocks shared.
    const std::span<const GeometryAttribute> channelAttributes = geometryAttributes;
    const std::vector<std::vector<uint8_t>> geometryBlocks = Encoding::EncodeChannels(
        frames, &EncodedFrame::geometryTransforms, d.geometryNames.size(), channelAttributes);
    const bool hasSockets = !d.socketNames.empty();
    std::vector<std::vector<uint8_t>> socketBlocks;
    if (hasSockets)
        socketBlocks = Encoding::EncodeChannels(frames, &EncodedFrame::socketTransforms, d.socketNames.size(), {});
    BlockDedupTable geometryTable;
    BlockDedupTable socketTable;
    geometryTable.frameBlock.assign(frameCount, 0xFFFFFFFFu);
    socketTable.frameBlock.assign(frameCount, 0xFFFFFFFFu);
    for (uint32_t i = 0; i < frameCount; ++i) {
        FindDuplicateBlock(geometryTable, i, geometryBlocks[i]);
        if (hasSockets)
            FindDuplicateBlock(socketTable, i, socketBlocks[i]);
    }

    // The description of the file.
    bool singleTopology = frameCount > 1 && topologyCount == 1;
    for (size_t i = 0; i < frameCount && singleTopology; ++i)
        singleTopology = records[i].sections != nullptr;

    Encoding::SequenceEncoderDescriptor descriptor;
    descriptor.playbackInfo = d.playbackInfo;
    descriptor.initFlags = (singleTopology ? Encoding::kInitFlagSingleTopology : 0)
        | (d.settings.predictFromPreviousVertex ? Encoding::kInitFlagPredictFromPreviousVertex : 0);
    descriptor.meshletTriangleLimit = static_cast<uint16_t>(largestMeshletTriangleCount);
    descriptor.meshletVertexLimit = static_cast<uint16_t>(largestMeshletVertexCount);
    for (uint32_t t = 0; t < kAttributeTypeCount; ++t) {
        if (layout.count[t] != 0)
            descriptor.attributes.push_back({ typeNames[t], static_cast<uint8_t>(layout.count[t]),
                Orvalo::QRV::QualityValueForType(t, d.settings), static_cast<uint8_t>(layout.integer[t]) });
    }
    for (uint32_t m = 0; m < materialNames.size(); ++m)
        descriptor.materials.push_back({ materialNames[m], m });
    descriptor.geometryNames = d.geometryNames;
    descriptor.parts = d.parts;
    descriptor.socketNames = d.socketNames;
    for (size_t j = 0; j < geometryAttributes.size(); ++j)
        descriptor.geometryAttributes.push_back(
            { geometryAttributeNames[j], static_cast<uint8_t>(geometryAttributes[j].components),
                static_cast<uint8_t>(geometryAttributes[j].dataType == 1 ? 1 : 0) });
    descriptor.metadata = d.metadata;
    if (const ResultCode result = encoder.Initialize(descriptor); result != ResultCode::Success) {
        error = "failed to initialize sequence encoder: " + ResultToString(result);
        return result;
    }

    // Every frame's header and sections.
    for (size_t i = 0; i < frameCount; ++i) {
        const EncodedFrame& frame = *frames[i];
        const FrameSectionRecord& record = records[i];
        const MeshSections* s = record.sections.get();
        const FrameComponentMap& map = componentMaps[i];

        Encoding::FrameHeader header;
        Encoding::FrameSections sections;
        sections.components.resize(layout.total);
        sections.dynamicComponents.resize(layout.total);
        const auto rangeInput = [](const ByteRange& range) {
            Encoding::SectionInput input;
            input.range = range;
            input.rangesGiven = true;
            return input;
        };
        const auto tripleInput = [](const SectionTriple& triple) {
            Encoding::TripleInput input;
            input.ranges = triple;
            input.rangesGiven = true;
            return input;
        };
        header.metadata = frame.metadata;
        header.partMeshletCounts.assign(d.parts.size(), 0);
        header.partTriangleCounts.assign(d.parts.size(), 0);
        if (s != nullptr) {
            Encoding::FrameSummary& summary = header.summary;
            summary.meshletCount = s->meshletCount;
            summary.triangleCount = s->triangleCount;
            summary.vertexCount = s->vertexCount;
            summary.attributeMask = map.attributeMask;
            if (frame.boundsMin[0] <= frame.boundsMax[0]) {
                summary.boundsMin = frame.boundsMin;
                summary.boundsMax = frame.boundsMax;
            } else {
                summary.boundsMin = { s->bounds[0], s->bounds[1], s->bounds[2] };
                summary.boundsMax = { s->bounds[3], s->bounds[4], s->bounds[5] };
            }
            summary.dynamicMeshletCount = record.dynamic != 0 ? record.dynamicMeshletCount : 0;
            std::copy(s->partMeshletCounts.begin(), s->partMeshletCounts.end(), header.partMeshletCounts.begin());
            std::copy(s->partTriangleCounts.begin(), s->partTriangleCounts.end(), header.partTriangleCounts.begin());
            header.vertexAttributeMasks = vertexMasks[i];

            sections.topology = tripleInput(s->topology);
            for (size_t k = 0; k < s->components.size(); ++k)
                sections.components[map.fileComponents[k]] = tripleInput(s->components[k]);
            sections.componentStats = rangeInput(s->componentStats);
            sections.meshletMetadata = rangeInput(s->meshletMetadata);
            if (record.dynamic != 0) {
                for (size_t k = 0; k < record.dynamicComponentMapping.size(); ++k) {
                    if (record.dynamicComponentMapping[k] != kNoDynamicComponent)
                        sections.dynamicComponents[map.fileComponents[k]] = tripleInput(record.dynamicTriples[k]);
                }
                sections.dynamicStats = rangeInput(record.dynamicStats);
                sections.dynamicMetadata = rangeInput(record.dynamicMetadata);
                sections.meshletPartition = rangeInput(record.meshletPartition);
            }
        }
        const auto blockInput = [i](const BlockDedupTable& table, const std::vector<std::vector<uint8_t>>& blocks) {
            Encoding::SectionInput input;
            const uint32_t firstFrame = table.blocks[table.frameBlock[i]].firstFrame;
            if (firstFrame != i)
                input.sourceFrame = firstFrame;
            else
                input.bytes = blocks[i];
            return input;
        };
        sections.geometryTransforms = blockInput(geometryTable, geometryBlocks);
        if (hasSockets)
            sections.socketTransforms = blockInput(socketTable, socketBlocks);
        sections.frameData = record.frameData;

        if (i > 0 && frame.frameNumber <= frames[i - 1]->frameNumber) {
            error = "frame numbers must increase, frame " + std::to_string(i) + " has number "
                + std::to_string(frame.frameNumber) + " after " + std::to_string(frames[i - 1]->frameNumber);
            return ResultCode::InvalidArguments;
        }
        if (const ResultCode result = encoder.AddFrame(frame.frameNumber, header, sections);
            result != ResultCode::Success) {
            error = "failed to encode frame " + std::to_string(i) + ": " + ResultToString(result);
            return result;
        }
    }

    // The file header record.
    Encoding::FileHeaderRecord headerRecord;
    if (!DrawFileId(headerRecord.fileId)) {
        error = "cannot draw a random file identifier";
        return ResultCode::GeneralFailure;
    }
    headerRecord.writerVersion = { 1, 0, 0, 0 };
    headerRecord.writerCodes = { 0, 3 };

    // The output file, checked after its bytes have really been handed
    // to the system: a failure on flush or close is a failed write too.
    std::ofstream output(path, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    if (!output.is_open()) {
        error = "cannot open output file: " + path;
        return ResultCode::IOError;
    }
    Orvalo::STDOStreamWrapper wrapper(&output);
    if (const ResultCode result = encoder.Finish(&wrapper, headerRecord); result != ResultCode::Success) {
        output.close();
        RemovePartialOutput(path);
        error = "failed to write file: " + ResultToString(result);
        return result;
    }
    output.flush();
    output.close();
    if (output.fail()) {
        RemovePartialOutput(path);
        error = "failed to write file: " + path;
        return ResultCode::IOError;
    }
    return ResultCode::Success;
}

} // namespace OrvaloQRVFile
