// Opening a sequence: the file reader, and the description of the sequence copied
// from it once.
#include "decompression/GeometrySequenceReader.h"

#include "codec/values/AttributeRegistry.h"

#include <algorithm>
#include <cfloat>

namespace Orvalo::QRV::Decompression {

using OrvaloQRVFile::SequenceFileReader;

namespace {

    // Every custom type (7 and 10 to 63) is reported as CUSTOM.
    uint32_t ClampedType(uint32_t type)
    {
        return type == ORVALO_QRV_ATTRIBUTE_CUSTOM || type > ORVALO_QRV_ATTRIBUTE_TEXCOORD2
            ? ORVALO_QRV_ATTRIBUTE_CUSTOM
            : type;
    }

    template <typename List, typename T> void SpanOf(const List& list, const T*& begin, const T*& end)
    {
        begin = list.data();
        end = list.data() + list.size();
    }

} // namespace

GeometrySequenceReader::GeometrySequenceReader()
    : info {}
{
    info.playbackInfo = { 30, 1, 1 };
    std::fill(std::begin(info.boundsMin), std::end(info.boundsMin), FLT_MAX);
    std::fill(std::begin(info.boundsMax), std::end(info.boundsMax), -FLT_MAX);
}

ResultCode GeometrySequenceReader::Open(const std::string& path, std::string& message)
{
    const ResultCode result = SequenceFileReader::Open(fileReader, path, message);
    if (result != ResultCode::Success)
        return result;
    const Encoding::InitSegmentRecord& init = SequenceFileReader::GetInitSegment(fileReader);
    registry = SequenceFileReader::GetAttributeRegistry(fileReader);

    for (const Encoding::FileMaterial& material : init.materials)
        materialNames.push_back(material.name);
    for (const std::string& name : materialNames)
        materialNamePointers.push_back(name.c_str());
    for (const std::string& name : init.geometryNames)
        geometryNames.push_back(name.c_str());
    for (const Encoding::SequencePart& part : init.parts) {
        parts.push_back({ part.geometry, part.material });
        partGeometries.push_back(part.geometry);
    }
    for (const std::string& name : init.socketNames)
        socketNames.push_back(name.c_str());
    for (const Encoding::MetadataPair& pair : init.metadata) {
        MetadataEntry entry;
        entry.key = pair.first.c_str();
        entry.value = pair.second.c_str();
        metadata.push_back(entry);
    }

    // Every maximal run of equal component ids is one attribute.
    const std::vector<uint32_t>& componentIds = SequenceFileReader::GetComponentAttributeIds(fileReader);
    for (size_t c = 0; c < componentIds.size(); ++c) {
        const uint32_t id = componentIds[c];
        if (c == 0 || id != componentIds[c - 1]) {
            const size_t position = attributes.size();
            AttributeInfo attribute {};
            attribute.type = ClampedType(id);
            attribute.name = registry->TypeName(id);
            attribute.quality = position < init.attributes.size() ? init.attributes[position].quality : 0.0f;
            attribute.dataType = registry->CustomDataType(id);
            attributes.push_back(attribute);
            attributeTypeOrder.push_back(id);
        }
        ++attributes.back().components;
    }
    // A normal stored as an octahedral pair decodes to x, y, z.
    for (AttributeInfo& attribute : attributes) {
        if (attribute.type == ORVALO_QRV_ATTRIBUTE_NORMAL && attribute.components == 2)
            attribute.components = 3;
    }

    for (const Encoding::GeometryAttributeEntry& entry : SequenceFileReader::GetGeometryAttributes(fileReader)) {
        geometryAttributes.push_back({ ClampedType(entry.attributeId), entry.componentCount,
            registry->TypeName(entry.attributeId), entry.dataType });
        geometryAttributeLayout.push_back({ entry.attributeId, entry.componentCount, nullptr, entry.dataType });
    }

    const Encoding::FileHeader& header = SequenceFileReader::GetFileHeader(fileReader);
    std::copy(header.fileId.begin(), header.fileId.end(), info.fileId);
    const std::array<uint16_t, 4>& version = SequenceFileReader::GetHeaderInfo(fileReader).writerVersion;
    info.writerVersion = { version[0], version[1], version[2], version[3] };
    info.frameCount = SequenceFileReader::GetFrameCount(fileReader);
    const auto [first, last] = SequenceFileReader::GetFrameRange(fileReader);
    info.firstFrameNumber = first;
    info.lastFrameNumber = last;
    info.playbackInfo = init.playbackInfo;
    const Encoding::FileMaxima& maxima = SequenceFileReader::GetFileMaxima(fileReader);
    info.maxVertexCount = maxima.maxVertexCount;
    info.maxTriangleCount = maxima.maxTriangleCount;
    std::copy(init.boundsMin.begin(), init.boundsMin.end(), info.boundsMin);
    std::copy(init.boundsMax.begin(), init.boundsMax.end(), info.boundsMax);
    info.meshletTriangleLimit = init.meshletTriangleLimit;
    info.meshletVertexLimit = init.meshletVertexLimit;

    SpanOf(attributes, info.attributesBegin, info.attributesEnd);
    SpanOf(materialNamePointers, info.materialNamesBegin, info.materialNamesEnd);
    SpanOf(geometryNames, info.geometryNamesBegin, info.geometryNamesEnd);
    SpanOf(parts, info.partsBegin, info.partsEnd);
    SpanOf(socketNames, info.socketNamesBegin, info.socketNamesEnd);
    SpanOf(geometryAttributes, info.geometryAttributesBegin, info.geometryAttributesEnd);
    SpanOf(metadata, info.metadataBegin, info.metadataEnd);
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Decompression
