// The description checks of a file being written, in the order their messages
// take precedence.
#include "file/writing/SequenceDescriptionChecks.h"

#include "codec/values/AttributeRegistry.h"
#include "codec/values/GeometryAttributes.h"
#include "file/io/ResultForwarding.h"
#include "file/writing/SequenceFileWriter.h"

namespace OrvaloQRVFile {

using Orvalo::QRV::EncodedFrame;
using Orvalo::QRV::GeometryAttribute;
using Orvalo::QRV::kAttributeTypeCount;
using Orvalo::QRV::ResultCode;
using Orvalo::QRV::SequenceDescription;

namespace {

    // Each check reads the description together with what was recorded of the frames, and writes
    // its findings into one shared CheckedDescription. CheckDescription calls them in a fixed
    // order, and the order matters: the value check reads the component maps filled by the part
    // check, and it shifts by attribute types that the geometry attribute check has already
    // bounded. A check that refuses its input leaves a message in error and returns a code, with
    // whatever was filled so far still in the result.
    std::string FramePrefix(size_t frameIndex) { return "frame " + std::to_string(frameIndex) + " "; }

    // The name a used attribute type gets in the file; null when it has none.
    const char* TypeNameFor(uint32_t type, const SequenceDescription& description)
    {
        // The registry is asked first, so its name wins over the fixed ones. A type it does not
        // know falls through to them.
        if (description.attributeRegistry) {
            if (const char* name = description.attributeRegistry->TypeName(type))
                return name;
        }
        if (type == ORVALO_QRV_ATTRIBUTE_CUSTOM)
            return "custom";
        return Orvalo::QRV::BuiltInAttributeName(type);
    }

    ResultCode NameAttributeTypes(const SequenceDescription& description, const FileAttributeLayout& layout,
        CheckedDescription& checked, std::string& error)
    {
        // Only types that the layout uses get a name; the others stay as they were. The pointer is
        // stored, not the text, so the owner of a name must outlive checked.
        for (uint32_t t = 0; t < kAttributeTypeCount; ++t) {
            if (layout.count[t] == 0)
                continue;
            checked.typeNames[t] = TypeNameFor(t, description);
            if (checked.typeNames[t] == nullptr) {
                error = "attribute id " + std::to_string(t)
                    + " has no name; the write options need the attribute registry";
                return ResultCode::ApiMisuse;
            }
        }
        return ResultCode::Success;
    }

    // Component maps; part lists within the description's parts; the geometries
    // and materials the parts name.
    ResultCode CheckParts(std::span<const FrameSectionRecord> records, const SequenceDescription& d,
        const FileAttributeLayout& layout, CheckedDescription& checked, std::string& error)
    {
        // A sequence without parts is reported as such before any frame is held
        // against the (empty) part list.
        if (d.parts.empty()) {
            error = "no geometry parts";
            return ResultCode::InvalidArguments;
        }
        // One map per record, even for frames without a mesh, so that later checks can index by
        // frame number.
        checked.componentMaps.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const MeshSections* s = records[i].sections.get();
            if (s == nullptr)
                continue;
            checked.componentMaps[i] = BuildComponentMap(*s, layout);
            // Fewer counts than parts are accepted, more are not. With three parts, a mesh listing
            // two or three counts passes and one listing four is refused.
            if (s->partMeshletCounts.size() > d.parts.size()) {
                error = FramePrefix(i) + "meshlets are not grouped by known parts";
                return ResultCode::InvalidArguments;
            }
        }

        checked.materialNames = d.materialNames;
        if (checked.materialNames.empty())
            checked.materialNames.emplace_back();
        for (const Orvalo::QRV::Encoding::SequencePart& part : d.parts) {
            if (part.geometry >= d.geometryNames.size() || part.material >= checked.materialNames.size()) {
                error = "part (" + std::to_string(part.geometry) + ", " + std::to_string(part.material)
                    + ") references an unknown geometry or material";
                return ResultCode::InvalidArguments;
            }
        }
        return ResultCode::Success;
    }

    ResultCode CheckGeometryAttributes(const SequenceDescription& d, const FileAttributeLayout& layout,
        CheckedDescription& checked, std::string& error)
    {
        const std::vector<GeometryAttribute>& geometryAttributes = d.geometryAttributes;
        if (geometryAttributes.size() > Orvalo::QRV::Encoding::kMaxGeometryAttributes) {
            error = std::to_string(geometryAttributes.size()) + " geometry attributes, the limit is "
                + std::to_string(Orvalo::QRV::Encoding::kMaxGeometryAttributes);
            return ResultCode::InvalidArguments;
        }
        // Starts as all null; a slot is filled only once its attribute has passed.
        checked.geometryAttributeNames.assign(geometryAttributes.size(), nullptr);
        uint64_t seenTypes = 0;
        for (size_t j = 0; j < geometryAttributes.size(); ++j) {
            const GeometryAttribute& attribute = geometryAttributes[j];
            const uint32_t t = attribute.type;
            // The range test comes first because t indexes the layout arrays and is used as a
            // shift count below. An attribute that fails here skips both uses.
            const char* name = t < kAttributeTypeCount ? TypeNameFor(t, d) : nullptr;
            bool valid = t < kAttributeTypeCount && name != nullptr && t != 0 && attribute.components != 0
                && attribute.components <= kMaxAttributeComponents;
            if (valid) {
                // A type used both per vertex and per geometry agrees in both.
                if (layout.count[t] != 0
                    && (attribute.components != layout.count[t] || attribute.dataType != layout.integer[t]))
                    valid = false;
                // seenTypes holds one bit per type, so a type may be listed once. For types 3, 5,
                // 3 the mask grows to 0x08, then 0x28, and the third entry finds bit 3 already
                // set.
                if (((seenTypes >> t) & 1) != 0)
                    valid = false;
                seenTypes |= uint64_t(1) << t;
            }
            if (!valid) {
                error = std::string("invalid geometry attribute ") + AttributeName(t);
                return ResultCode::InvalidArguments;
            }
            checked.geometryAttributeNames[j] = name;
        }
        return ResultCode::Success;
    }

    // Geometry attribute values of every frame. The vertex types a geometry
    // is checked against are those the frame header will give it: its own
    // when the header lists per-geometry masks, else all of the frame's.
    ResultCode CheckGeometryValues(std::span<const EncodedFrame* const> frames,
        std::span<const FrameSectionRecord> records, const SequenceDescription& d, const FileAttributeLayout& layout,
        CheckedDescription& checked, std::string& error)
    {
        const std::vector<GeometryAttribute>& geometryAttributes = d.geometryAttributes;
        // Bit j of a mask stands for geometry attribute j. Three attributes allow 0b111.
        // Sixty-four need the separate case, because shifting a 64-bit value by 64 is undefined.
        const uint64_t allowedBits
            = geometryAttributes.size() >= 64 ? ~uint64_t(0) : (uint64_t(1) << geometryAttributes.size()) - 1;
        checked.vertexMasks.resize(frames.size());
        const MeshSections* last = nullptr;
        std::vector<uint64_t> geometryTypeMasks;
        for (size_t i = 0; i < frames.size(); ++i) {
            const EncodedFrame& frame = *frames[i];
            const MeshSections* s = records[i].sections.get();
            // Consecutive frames may share one MeshSections object, and the masks are worked out
            // again only when the pointer changes. A frame without a mesh in between leaves both
            // last and the masks in place, so they still belong together.
            if (s != nullptr && s != last) {
                geometryTypeMasks = GeometryTypeMasks(*s, d);
                last = s;
            }
            if (s != nullptr)
                checked.vertexMasks[i]
                    = VertexAttributeMasks(*s, geometryTypeMasks, layout, checked.componentMaps[i].attributeMask);

            const std::vector<uint64_t>& masks = frame.geometryAttributeMasks;
            // There may be fewer masks than geometries; a geometry past the end of the list adds
            // no values.
            bool matches = masks.size() <= d.geometryNames.size();
            uint64_t valueCount = 0;
            // The values of all geometries lie in one list, so only their total can be compared.
            // With attributes of 1 and 3 components, the masks 0b11 and 0b10 call for 4 + 3 = 7
            // values.
            for (uint64_t mask : masks) {
                if ((mask & ~allowedBits) != 0)
                    matches = false;
                valueCount += Orvalo::QRV::CountMaskedGeometryComponents(geometryAttributes, mask);
            }
            if (!matches || valueCount != frame.geometryAttributeValues.size()) {
                error = FramePrefix(i) + "geometry attribute masks do not match its values";
                return ResultCode::InvalidArguments;
            }
            // Without a mesh there are no vertex types to collide with, but the masks and values
            // above had to agree all the same.
            if (s == nullptr)
                continue;
            uint64_t frameTypes = 0;
            for (uint32_t t : s->componentTypes)
                frameTypes |= uint64_t(1) << t;
            for (size_t g = 0; g < masks.size(); ++g) {
                const uint64_t vertexTypes = checked.vertexMasks[i].empty() ? frameTypes : geometryTypeMasks[g];
                for (size_t j = 0; j < geometryAttributes.size(); ++j) {
                    // Bit j of the geometry's mask is turned into a type before it is held against
                    // the vertex types. If attribute 0 has type 5, mask 0b1 collides with a vertex
                    // mask that has bit 5 set.
                    if (((masks[g] >> j) & 1) != 0 && ((vertexTypes >> geometryAttributes[j].type) & 1) != 0) {
                        error = FramePrefix(i) + "has a geometry with an attribute both per vertex and per geometry";
                        return ResultCode::InvalidArguments;
                    }
                }
            }
        }
        return ResultCode::Success;
    }

} // namespace

// Pass a fresh checked: names of unused types are not reset, and a failed run leaves it partly
// filled.
ResultCode CheckDescription(std::span<const EncodedFrame* const> frames, std::span<const FrameSectionRecord> records,
    const SequenceDescription& description, const FileAttributeLayout& layout, CheckedDescription& checked,
    std::string& error)
{
    ORVALO_QRV_RETURN_IF_FAILED(NameAttributeTypes(description, layout, checked, error));
    ORVALO_QRV_RETURN_IF_FAILED(CheckParts(records, description, layout, checked, error));
    ORVALO_QRV_RETURN_IF_FAILED(CheckGeometryAttributes(description, layout, checked, error));
    return CheckGeometryValues(frames, records, description, layout, checked, error);
}

} // namespace OrvaloQRVFile
