// The attribute layout of a file being written, from the types of its stored meshes.
#include "file/writing/FileAttributeLayout.h"

#include "file/writing/SequenceFileWriter.h"

namespace OrvaloQRVFile {

using Orvalo::QRV::kAttributeTypeCount;
using Orvalo::QRV::ResultCode;

namespace {

    std::string FramePrefix(size_t frameIndex) { return "frame " + std::to_string(frameIndex) + " "; }

} // namespace

// Works in two passes: the first merges the meshes' runs of equal types into one count and data
// type per type, the second numbers the types found. The layout must come in default-constructed,
// since counts already in it are compared against and total is added to. After a failure it may be
// partly filled.
ResultCode BuildFileAttributeLayout(
    std::span<const FrameSectionRecord> records, FileAttributeLayout& layout, std::string& error)
{
    const MeshSections* last = nullptr;
    for (size_t i = 0; i < records.size(); ++i) {
        const MeshSections* s = records[i].sections.get();
        // Consecutive frames that share one stored mesh hold the same pointer, so its types are
        // checked once.
        if (s == nullptr || s == last)
            continue;
        last = s;
        const std::vector<uint32_t>& types = s->componentTypes;
        if (types.empty() || types[0] != 0) {
            error = FramePrefix(i) + "has no positions";
            return ResultCode::InvalidArguments;
        }
        uint32_t previousType = 0;
        // Takes one run of equal types per pass: {0, 0, 0, 2, 2} gives type 0 with three
        // components, then type 2 with two.
        for (size_t j = 0; j < types.size();) {
            const uint32_t t = types[j];
            size_t runEnd = j + 1;
            while (runEnd < types.size() && types[runEnd] == t)
                ++runEnd;
            const uint64_t c = runEnd - j;
            // The range test comes first because t indexes the layout arrays below. The j > 0
            // guard lets the leading run of type 0 pass, as previousType starts at 0 too; a type
            // that returns later, as in {0, 1, 0}, is refused.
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
    // An accepted mesh has at least one component of type 0, so zero here means that no record had
    // sections.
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
    return ResultCode::Success;
}

FrameComponentMap BuildComponentMap(const MeshSections& sections, const FileAttributeLayout& layout)
{
    FrameComponentMap map;
    const std::vector<uint32_t>& types = sections.componentTypes;
    map.fileComponents.resize(types.size());
    for (size_t k = 0; k < types.size(); ++k) {
        const uint32_t t = types[k];
        map.attributeMask |= uint64_t(1) << layout.ordinal[t];
        // In a file with 3, 2 and 2 components of types 0, 1 and 2, a mesh without type 1 maps {0,
        // 0, 0, 2, 2} to file components {0, 1, 2, 5, 6} and sets mask bits 0 and 2.
        map.fileComponents[k] = (k > 0 && types[k - 1] == t) ? map.fileComponents[k - 1] + 1 : layout.first[t];
    }
    return map;
}

std::vector<uint64_t> GeometryTypeMasks(
    const MeshSections& sections, const Orvalo::QRV::SequenceDescription& description)
{
    std::vector<uint64_t> masks(description.geometryNames.size(), 0);
    for (size_t p = 0; p < sections.partTypeMasks.size(); ++p) {
        // A part the description does not list, or whose geometry index is out of range, adds to
        // no mask.
        if (p >= description.parts.size())
            continue;
        const uint32_t g = description.parts[p].geometry;
        if (g < masks.size())
            masks[g] |= sections.partTypeMasks[p];
    }
    return masks;
}

std::vector<uint64_t> VertexAttributeMasks(const MeshSections& sections, const std::vector<uint64_t>& geometryTypeMasks,
    const FileAttributeLayout& layout, uint64_t frameAttributeMask)
{
    if (!sections.hasComponentMasks)
        return {};
    std::vector<uint64_t> masks(geometryTypeMasks.size(), 0);
    bool allTrivial = true;
    for (size_t g = 0; g < masks.size(); ++g) {
        for (uint32_t t = 0; t < kAttributeTypeCount; ++t) {
            // The input mask is numbered by attribute type, the result by ordinal: if the file has
            // types 0 and 2, type 2 moves from bit 2 to bit 1.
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

} // namespace OrvaloQRVFile
