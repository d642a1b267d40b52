// The attribute layout of a file being written: the attribute types its frames
// use, in type order, each with one component count and data type, and where a
// frame's mesh components and types land among the file's.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/values/AttributeVocabulary.h"
#include "file/format/MeshSections.h"
#include "file/format/SequenceDescription.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace OrvaloQRVFile {

// The file stores an attribute's component count in one byte.
inline constexpr uint32_t kMaxAttributeComponents = 255;

// Indexed by attribute type; a type the file does not have has count 0.
struct FileAttributeLayout {
    std::array<uint32_t, Orvalo::QRV::kAttributeTypeCount> count {}; // components
    std::array<uint32_t, Orvalo::QRV::kAttributeTypeCount> integer {}; // 1 for int32
    std::array<uint32_t, Orvalo::QRV::kAttributeTypeCount> ordinal {}; // position among the file's attributes
    std::array<uint32_t, Orvalo::QRV::kAttributeTypeCount> first {}; // the type's first file component
    uint32_t total = 0; // the file's components
};

// Where one frame's mesh components land in the file.
struct FrameComponentMap {
    uint64_t attributeMask = 0; // bit ordinal[t] for every type of the mesh
    std::vector<uint32_t> fileComponents; // per mesh component
};

// The layout of every stored mesh's types: a mesh starts with positions and
// lists its types in increasing order, and a type has the same component count
// and data type wherever it appears. InvalidArguments names the first frame at fault.
Orvalo::QRV::ResultCode BuildFileAttributeLayout(
    std::span<const FrameSectionRecord> records, FileAttributeLayout& layout, std::string& error);

FrameComponentMap BuildComponentMap(const MeshSections& sections, const FileAttributeLayout& layout);

// Per geometry name, the attribute types that the meshlets of its parts carry.
std::vector<uint64_t> GeometryTypeMasks(
    const MeshSections& sections, const Orvalo::QRV::SequenceDescription& description);

// The per-geometry masks of the frame header: bit ordinal[t] for each type the
// geometry carries, or empty when every geometry carries all of the frame's
// attributes or none of them.
std::vector<uint64_t> VertexAttributeMasks(const MeshSections& sections, const std::vector<uint64_t>& geometryTypeMasks,
    const FileAttributeLayout& layout, uint64_t frameAttributeMask);

} // namespace OrvaloQRVFile
