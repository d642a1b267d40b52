// The init segment: its record and sizes, the checks of a description it can
// hold, and the segment written. The sequence decoder parses it
// (InitSegmentParser.cpp).
#include "file/format/InitSegment.h"

#include "file/io/ByteWriter.h"
#include "file/io/ResultForwarding.h"

namespace Orvalo::QRV::Encoding {

namespace {

    // The descriptor and the record hold the same lists under the same names.
    template <typename Lists> uint64_t NameBlockSizeOf(const Lists& lists)
    {
        // Summed in 64 bits so that CheckEncoderDescriptor can see a total too large for the u32
        // field. The lists counted here must stay the ones whose strings WriteInitSegment writes,
        // or the stored size will not match the block.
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

    // A std::string can contain zero bytes within its length, and this search covers the full
    // length instead of stopping at the first one.
    bool HasZeroByte(std::string_view name) { return name.find('\0') != std::string_view::npos; }

    // The views point into the items' own strings, so the list must outlive the result and `name`
    // must return a view of the item, not of a temporary.
    template <typename Item, typename Name>
    std::vector<std::string_view> NamesOf(const std::vector<Item>& items, Name name)
    {
        std::vector<std::string_view> names;
        names.reserve(items.size());
        for (const Item& item : items)
            names.push_back(name(item));
        return names;
    }

    std::vector<std::string_view> NamesOf(const std::vector<std::string>& items)
    {
        return std::vector<std::string_view>(items.begin(), items.end());
    }

} // namespace

// Copies the lists, so the record does not depend on the descriptor afterwards. The bounds keep
// their defaults, minimum above maximum, so that merging a first point by min and max replaces
// both. Nothing is validated here; componentCount is stored as given.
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

uint64_t NameBlockSize(const InitSegmentRecord& record) { return NameBlockSizeOf(record); }

uint64_t NameBlockSize(const SequenceEncoderDescriptor& descriptor) { return NameBlockSizeOf(descriptor); }

// Materials, geometry names and sockets have no table, so they count only through the name block.
// One attribute and one part without geometry attributes give 88 + 8 + 8 = 104 bytes before the
// names.
uint64_t InitSegmentSize(const InitSegmentRecord& record)
{
    return kInitFixedRecordSize + kFileAttributeEntrySize * record.attributes.size()
        + kSequencePartEntrySize * record.parts.size() + kGeometryAttributeEntrySize * record.geometryAttributes.size()
        + NameBlockSize(record);
}

// The output is assigned only after every check has passed, so a false result leaves the caller's
// componentCount as it was.
bool CheckEncoderDescriptor(const SequenceEncoderDescriptor& d, uint32_t& componentCount)
{
    // Rejecting an empty attribute list here is what makes the later front() call valid.
    if (d.attributes.empty() || d.attributes.size() > kMaxFileAttributes
        || d.geometryAttributes.size() > kMaxGeometryAttributes)
        return false;
    if (d.playbackInfo.framerateNumerator == 0 || d.playbackInfo.framerateDenominator == 0
        || d.playbackInfo.sequenceIndexIncrement == 0)
        return false;
    if (!CheckMetadataPairs(d.metadata))
        return false;

    // Material and geometry names may repeat; these may not.
    const auto attributeName = [](const FileAttribute& a) { return std::string_view(a.name); };
    const auto geometryAttributeName = [](const FileGeometryAttribute& a) { return std::string_view(a.name); };
    // The temporary view lists refer to strings owned by `d`, which outlives these calls.
    if (!CheckNamesUnique(NamesOf(d.socketNames)) || !CheckNamesUnique(NamesOf(d.attributes, attributeName))
        || !CheckNamesUnique(NamesOf(d.geometryAttributes, geometryAttributeName)))
        return false;

    if (d.attributes.front().name != kPositionAttributeName)
        return false;

    for (const FileAttribute& attribute : d.attributes) {
        if (HasZeroByte(attribute.name))
            return false;
    }
    for (const FileMaterial& material : d.materials) {
        if (HasZeroByte(material.name))
            return false;
    }
    // Iterating over pointers lets one loop cover both lists without copying them.
    for (const std::vector<std::string>* names : { &d.geometryNames, &d.socketNames }) {
        for (const std::string& name : *names) {
            if (HasZeroByte(name))
                return false;
        }
    }
    for (const FileGeometryAttribute& attribute : d.geometryAttributes) {
        if (HasZeroByte(attribute.name))
            return false;
    }

    // The flags may be 0 to 3, any mix of the two defined bits. Both meshlet limits may be 256
    // itself, one more than a byte can hold, and 0 also passes.
    if (d.initFlags >= kInitFlagsEnd || d.meshletTriangleLimit > kMaxMeshletLimit
        || d.meshletVertexLimit > kMaxMeshletLimit)
        return false;

    // With at most 64 attributes of at most 255 components, the sum peaks at 16320. Attributes of
    // 3, 3 and 2 components give 8.
    uint64_t components = 0;
    for (const FileAttribute& attribute : d.attributes) {
        if (attribute.components == 0 || attribute.dataType > 1)
            return false;
        components += attribute.components;
    }
    if (components > kMaxFileComponents)
        return false;

    // The size is stored as a u32, so a larger block would be truncated when written.
    if (NameBlockSize(d) > kMaxNameBlockSize)
        return false;

    // These components are checked one by one but stay out of componentCount, which covers the
    // vertex attributes alone.
    for (const FileGeometryAttribute& attribute : d.geometryAttributes) {
        if (attribute.components == 0 || attribute.dataType > 1)
            return false;
    }
    // Ids are not written, so one that differs from its position would be lost: ids 0 and 2 fail
    // at index 1.
    for (size_t i = 0; i < d.materials.size(); ++i) {
        if (d.materials[i].id != i)
            return false;
    }
    // Both indices must fall inside their lists, so any part fails when there are no geometries or
    // no materials. An empty part list passes.
    for (const SequencePart& part : d.parts) {
        if (part.geometry >= d.geometryNames.size() || part.material >= d.materials.size())
            return false;
    }

    // The cast loses nothing, as the sum is at most 64 by now.
    componentCount = static_cast<uint32_t>(components);
    return true;
}

void WriteInitSegment(const InitSegmentRecord& record, std::vector<uint8_t>& out)
{
    // The segment is appended, so the bytes already in `out` count towards the reservation.
    out.reserve(out.size() + InitSegmentSize(record));
    // From here to the name block size the fields must add up to kInitFixedRecordSize: 20 bytes up
    // to the flags, 24 of bounds, 4 of limits and ten u32 values make 88. A field added or removed
    // here has to change that constant too.
    AppendU32(out, record.frameCount);
    AppendU32(out, record.playbackInfo.framerateNumerator);
    AppendU32(out, record.playbackInfo.framerateDenominator);
    AppendU32(out, record.playbackInfo.sequenceIndexIncrement);
    AppendU32(out, record.initFlags);
    for (float v : record.boundsMin)
        AppendF32(out, v);
    for (float v : record.boundsMax)
        AppendF32(out, v);
    // The two u16 limits together fill one 4-byte slot, which keeps the u32 fields after them at
    // multiples of 4 from the segment's start.
    AppendU16(out, record.meshletTriangleLimit);
    AppendU16(out, record.meshletVertexLimit);
    AppendU32(out, record.initCode);
    AppendU32(out, static_cast<uint32_t>(record.attributes.size()));
    AppendU32(out, record.componentCount);
    AppendU32(out, static_cast<uint32_t>(record.materials.size()));
    AppendU32(out, static_cast<uint32_t>(record.geometryNames.size()));
    AppendU32(out, static_cast<uint32_t>(record.parts.size()));
    AppendU32(out, static_cast<uint32_t>(record.socketNames.size()));
    AppendU32(out, static_cast<uint32_t>(record.geometryAttributes.size()));
    AppendU32(out, static_cast<uint32_t>(record.metadata.size()));
    // The narrowing relies on the limit CheckEncoderDescriptor enforces; it is not tested again
    // here.
    AppendU32(out, static_cast<uint32_t>(NameBlockSize(record)));

    for (const FileAttribute& attribute : record.attributes) {
        AppendF32(out, attribute.quality);
        AppendU8(out, attribute.components);
        AppendU8(out, attribute.dataType);
        // Two zero bytes pad the entry from 6 bytes to kFileAttributeEntrySize.
        AppendU16(out, 0);
    }
    for (const SequencePart& part : record.parts) {
        AppendU32(out, part.geometry);
        AppendU32(out, part.material);
    }
    for (const FileGeometryAttribute& attribute : record.geometryAttributes) {
        AppendU8(out, attribute.components);
        AppendU8(out, attribute.dataType);
        // Padding again, from 2 bytes to kGeometryAttributeEntrySize.
        AppendU16(out, 0);
    }

    // The strings follow one another with no marker between lists, so a reader has to rely on this
    // order and on the counts in the fixed record.
    for (const FileAttribute& attribute : record.attributes)
        WritePaddedString(attribute.name, out);
    for (const FileMaterial& material : record.materials)
        WritePaddedString(material.name, out);
    for (const std::string& name : record.geometryNames)
        WritePaddedString(name, out);
    for (const std::string& name : record.socketNames)
        WritePaddedString(name, out);
    for (const FileGeometryAttribute& attribute : record.geometryAttributes)
        WritePaddedString(attribute.name, out);
    // No count goes in front of the pairs, unlike in a frame's metadata block, because the fixed
    // record already holds it.
    WritePaddedStringPairs(record.metadata, out);
}

} // namespace Orvalo::QRV::Encoding
