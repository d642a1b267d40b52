// Init segment writing side: the description checks of a new file and the segment's bytes.
#include "file/ByteWriter.h"
#include "file/InitSegment.h"
#include "file/SequenceEncoder.h"

namespace Orvalo::QRV::Encoding {

namespace {

    bool HasZeroByte(std::string_view name) { return name.find('\0') != std::string_view::npos; }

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

void WritePaddedString(std::string_view text, std::vector<uint8_t>& out)
{
    // Initialize keeps the name block below 2^32 bytes, so L fits its u32.
    const uint32_t padded = static_cast<uint32_t>((text.size() & ~size_t(3)) + 4);
    AppendU32(out, padded);
    AppendBytes(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    AppendZeros(out, padded - text.size());
}

void WritePaddedStringPairs(const std::vector<MetadataPair>& pairs, std::vector<uint8_t>& out)
{
    for (const MetadataPair& pair : pairs) {
        WritePaddedString(pair.first, out);
        WritePaddedString(pair.second, out);
    }
}

void WriteInitSegment(const InitSegmentRecord& record, std::vector<uint8_t>& out)
{
    out.reserve(out.size() + InitSegmentSize(record));
    AppendU32(out, record.frameCount);
    AppendU32(out, record.playbackInfo.framerateNumerator);
    AppendU32(out, record.playbackInfo.framerateDenominator);
    AppendU32(out, record.playbackInfo.sequenceIndexIncrement);
    AppendU32(out, record.initFlags);
    for (float v : record.boundsMin)
        AppendF32(out, v);
    for (float v : record.boundsMax)
        AppendF32(out, v);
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
    AppendU32(out, static_cast<uint32_t>(NameBlockSize(record)));

    for (const FileAttribute& attribute : record.attributes) {
        AppendF32(out, attribute.quality);
        AppendU8(out, attribute.components);
        AppendU8(out, attribute.dataType);
        AppendU16(out, 0);
    }
    for (const SequencePart& part : record.parts) {
        AppendU32(out, part.geometry);
        AppendU32(out, part.material);
    }
    for (const FileGeometryAttribute& attribute : record.geometryAttributes) {
        AppendU8(out, attribute.components);
        AppendU8(out, attribute.dataType);
        AppendU16(out, 0);
    }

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
    WritePaddedStringPairs(record.metadata, out);
}

ResultCode SequenceEncoder::Initialize(const SequenceEncoderDescriptor& d)
{
    if (initialized || finished)
        return ResultCode::ApiMisuse;
    if (d.attributes.empty() || d.attributes.size() > kMaxFileAttributes
        || d.geometryAttributes.size() > kMaxGeometryAttributes)
        return ResultCode::InvalidArguments;
    if (d.playbackInfo.framerateNumerator == 0 || d.playbackInfo.framerateDenominator == 0
        || d.playbackInfo.sequenceIndexIncrement == 0)
        return ResultCode::InvalidArguments;
    if (!CheckMetadataPairs(d.metadata))
        return ResultCode::InvalidArguments;

    // Material and geometry names may repeat; these may not.
    const auto attributeName = [](const FileAttribute& a) { return std::string_view(a.name); };
    const auto geometryAttributeName = [](const FileGeometryAttribute& a) { return std::string_view(a.name); };
    if (!CheckNamesUnique(NamesOf(d.socketNames)) || !CheckNamesUnique(NamesOf(d.attributes, attributeName))
        || !CheckNamesUnique(NamesOf(d.geometryAttributes, geometryAttributeName)))
        return ResultCode::InvalidArguments;

    if (d.attributes.front().name != kPositionAttributeName)
        return ResultCode::InvalidArguments;

    for (const FileAttribute& attribute : d.attributes) {
        if (HasZeroByte(attribute.name))
            return ResultCode::InvalidArguments;
    }
    for (const FileMaterial& material : d.materials) {
        if (HasZeroByte(material.name))
            return ResultCode::InvalidArguments;
    }
    for (const std::vector<std::string>* names : { &d.geometryNames, &d.socketNames }) {
        for (const std::string& name : *names) {
            if (HasZeroByte(name))
                return ResultCode::InvalidArguments;
        }
    }
    for (const FileGeometryAttribute& attribute : d.geometryAttributes) {
        if (HasZeroByte(attribute.name))
            return ResultCode::InvalidArguments;
    }

    if (d.initFlags >= kInitFlagsEnd || d.meshletTriangleLimit > kMaxMeshletLimit
        || d.meshletVertexLimit > kMaxMeshletLimit)
        return ResultCode::InvalidArguments;

    uint64_t components = 0;
    for (const FileAttribute& attribute : d.attributes) {
        if (attribute.components == 0 || attribute.dataType > 1)
            return ResultCode::InvalidArguments;
        components += attribute.components;
    }
    if (components > kMaxFileComponents)
        return ResultCode::InvalidArguments;

    if (NameBlockSize(d) > kMaxNameBlockSize)
        return ResultCode::InvalidArguments;

    for (const FileGeometryAttribute& attribute : d.geometryAttributes) {
        if (attribute.components == 0 || attribute.dataType > 1)
            return ResultCode::InvalidArguments;
    }
    for (size_t i = 0; i < d.materials.size(); ++i) {
        if (d.materials[i].id != i)
            return ResultCode::InvalidArguments;
    }
    for (const SequencePart& part : d.parts) {
        if (part.geometry >= d.geometryNames.size() || part.material >= d.materials.size())
            return ResultCode::InvalidArguments;
    }

    // Copy before changing any member, so a failing copy leaves the encoder as it was.
    SequenceEncoderDescriptor copy = d;
    descriptor = std::move(copy);
    componentCount = static_cast<uint32_t>(components);
    initialized = true;
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Encoding
