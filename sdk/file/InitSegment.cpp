// Init segment sizes and the name checks shared by the writer and the reader.
#include "file/InitSegment.h"

#include <algorithm>
#include <cstring>

namespace Orvalo::QRV::Encoding {

InitSegmentRecord BuildInitRecord(const SequenceEncoderDescriptor& descriptor, uint32_t componentCount)
{
    InitSegmentRecord record;
    record.frameCount = 0;
    record.playbackInfo = descriptor.playbackInfo;
    record.initFlags = descriptor.initFlags;
    record.meshletTriangleLimit = descriptor.meshletTriangleLimit;
    record.meshletVertexLimit = descriptor.meshletVertexLimit;
    record.initCode = kInitCode;
    record.componentCount = componentCount;
    record.attributes = descriptor.attributes;
    record.materials = descriptor.materials;
    record.geometryNames = descriptor.geometryNames;
    record.parts = descriptor.parts;
    record.socketNames = descriptor.socketNames;
    record.geometryAttributes = descriptor.geometryAttributes;
    record.metadata = descriptor.metadata;
    return record;
}

uint64_t PaddedStringSize(uint64_t length) { return (length & ~uint64_t(3)) + kMinPaddedStringSize; }

namespace {

    // The descriptor and the record hold the same lists under the same names.
    template <typename Lists> uint64_t NameBlockSizeOf(const Lists& lists)
    {
        uint64_t size = 0;
        for (const FileAttribute& attribute : lists.attributes)
            size += PaddedStringSize(attribute.name.size());
        for (const FileMaterial& material : lists.materials)
            size += PaddedStringSize(material.name.size());
        for (const std::string& name : lists.geometryNames)
            size += PaddedStringSize(name.size());
        for (const std::string& name : lists.socketNames)
            size += PaddedStringSize(name.size());
        for (const FileGeometryAttribute& attribute : lists.geometryAttributes)
            size += PaddedStringSize(attribute.name.size());
        for (const MetadataPair& pair : lists.metadata)
            size += PaddedStringSize(pair.first.size()) + PaddedStringSize(pair.second.size());
        return size;
    }

} // namespace

uint64_t NameBlockSize(const InitSegmentRecord& record) { return NameBlockSizeOf(record); }

uint64_t NameBlockSize(const SequenceEncoderDescriptor& descriptor) { return NameBlockSizeOf(descriptor); }

uint64_t InitSegmentSize(const InitSegmentRecord& record)
{
    return kInitFixedRecordSize + kFileAttributeEntrySize * record.attributes.size()
        + kSequencePartEntrySize * record.parts.size() + kGeometryAttributeEntrySize * record.geometryAttributes.size()
        + NameBlockSize(record);
}

bool CheckNamesUnique(std::vector<std::string_view> names)
{
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

bool CheckMetadataPairs(const std::vector<MetadataPair>& pairs)
{
    std::vector<std::string_view> keys;
    keys.reserve(pairs.size());
    for (const MetadataPair& pair : pairs) {
        if (pair.first.empty() || pair.first.find('\0') != std::string::npos
            || pair.second.find('\0') != std::string::npos)
            return false;
        keys.push_back(pair.first);
    }
    return CheckNamesUnique(std::move(keys));
}

} // namespace Orvalo::QRV::Encoding
