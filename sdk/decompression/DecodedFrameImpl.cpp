// The private part of a decoded frame: attribute names and the public view.
#include "decompression/DecodedFrameImpl.h"

#include "codec/values/AttributeRegistry.h"
#include "codec/values/AttributeVocabulary.h"

#include <algorithm>
#include <cfloat>

namespace Orvalo::QRV::Decompression {
namespace {

    static_assert(sizeof(TransformMatrix) == sizeof(float[16]), "a transform is spanned as float[16]");

    // Shared by every frame without a mesh; a function-local static is built once,
    // thread-safely, on first use.
    const std::vector<uint32_t>& EmptyList()
    {
        static const std::vector<uint32_t> empty;
        return empty;
    }

    template <typename List, typename T> void SpanOf(const List& list, const T*& begin, const T*& end)
    {
        begin = list.data();
        end = list.data() + list.size();
    }

} // namespace

DecodedFrameImpl::DecodedFrameImpl()
    : DecodedFrame {}
{
    std::fill(std::begin(boundsMin), std::end(boundsMin), FLT_MAX);
    std::fill(std::begin(boundsMax), std::end(boundsMax), -FLT_MAX);
}

const std::vector<uint32_t>& FrameIndexBuffer(const DecodedFrameImpl& frame)
{
    return frame.indices ? *frame.indices : EmptyList();
}

const std::vector<uint32_t>& FrameMaterialIds(const DecodedFrameImpl& frame)
{
    return frame.materialIds ? *frame.materialIds : EmptyList();
}

void SetSocketTransforms(std::vector<TransformMatrix>&& transforms, uint64_t socketCount, DecodedFrameImpl& frame)
{
    frame.socketTransforms = std::move(transforms);
    frame.socketTransforms.resize(socketCount, kIdentityTransform);
}

void BindAttributeArrays(DecodedFrameImpl& frame)
{
    const size_t count = std::min(frame.attributes.size(), frame.attributeArrays.size());
    for (size_t i = 0; i < count; ++i)
        SpanOf(*frame.attributeArrays[i], frame.attributes[i].dataBegin, frame.attributes[i].dataEnd);
}

void AssignAttributeNames(const AttributeRegistry& registry, DecodedFrameImpl& frame)
{
    frame.attributeNames.clear();
    frame.attributeTypes.clear();
    for (const AttributeDesc& attribute : frame.attributes) {
        const char* name = registry.TypeName(attribute.type);
        frame.attributeNames.emplace_back(name != nullptr ? name : "");
        frame.attributeTypes.push_back(attribute.type);
    }
    // The names are complete, so the pointers into them stay put.
    for (size_t i = 0; i < frame.attributes.size(); ++i) {
        AttributeDesc& attribute = frame.attributes[i];
        if (attribute.type == ORVALO_QRV_ATTRIBUTE_CUSTOM || attribute.type > ORVALO_QRV_ATTRIBUTE_TEXCOORD2)
            attribute.type = ORVALO_QRV_ATTRIBUTE_CUSTOM;
        attribute.name = frame.attributeNames[i].c_str();
    }
}

void BuildPublicAttributes(DecodedFrameImpl& frame)
{
    frame.publicAttributes = frame.attributes;
    frame.intCopies.assign(frame.attributes.size(), {});
    for (size_t i = 0; i < frame.publicAttributes.size() && i < frame.attributeArrays.size(); ++i) {
        AttributeDesc& attribute = frame.publicAttributes[i];
        if (attribute.dataType != ORVALO_QRV_DATA_INT32)
            continue;
        const AttributeArray& values = *frame.attributeArrays[i];
        std::vector<int32_t>& copy = frame.intCopies[i];
        copy.resize(values.size());
        CopyValues(values.data(), values.size(), copy.data());
        attribute.dataBegin = nullptr;
        attribute.dataEnd = nullptr;
        SpanOf(copy, attribute.intDataBegin, attribute.intDataEnd);
    }
}

void BuildFrameView(DecodedFrameImpl& frame)
{
    BuildPublicAttributes(frame);
    for (size_t g = 0; g < frame.geometries.size(); ++g) {
        DecodedGeometry& geometry = frame.geometries[g];
        const uint64_t floatStart = g * uint64_t(frame.floatComponentsPerGeometry);
        const uint64_t intStart = g * uint64_t(frame.intComponentsPerGeometry);
        geometry.attributeValues = frame.floatComponentsPerGeometry != 0
                && floatStart + frame.floatComponentsPerGeometry <= frame.floatGeometryValues.size()
            ? frame.floatGeometryValues.data() + floatStart
            : nullptr;
        geometry.intAttributeValues = frame.intComponentsPerGeometry != 0
                && intStart + frame.intComponentsPerGeometry <= frame.intGeometryValues.size()
            ? frame.intGeometryValues.data() + intStart
            : nullptr;
    }
    SpanOf(FrameIndexBuffer(frame), frame.indicesBegin, frame.indicesEnd);
    SpanOf(frame.publicAttributes, frame.attributesBegin, frame.attributesEnd);
    SpanOf(FrameMaterialIds(frame), frame.materialIdsBegin, frame.materialIdsEnd);
    frame.vertexCount = 0;
    if (!frame.attributes.empty() && !frame.attributeArrays.empty() && frame.attributes[0].components != 0)
        frame.vertexCount = uint32_t(frame.attributeArrays[0]->size() / frame.attributes[0].components);
    SpanOf(frame.parts, frame.partsBegin, frame.partsEnd);
    SpanOf(frame.geometries, frame.geometriesBegin, frame.geometriesEnd);
    frame.socketTransformsBegin = reinterpret_cast<const float(*)[16]>(frame.socketTransforms.data());
    frame.socketTransformsEnd = frame.socketTransformsBegin + frame.socketTransforms.size();
    frame.metadataEntries.clear();
    for (const Encoding::MetadataPair& pair : frame.metadata) {
        MetadataEntry entry;
        entry.key = pair.first.c_str();
        entry.value = pair.second.c_str();
        frame.metadataEntries.push_back(entry);
    }
    SpanOf(frame.metadataEntries, frame.metadataBegin, frame.metadataEnd);
}

} // namespace Orvalo::QRV::Decompression
