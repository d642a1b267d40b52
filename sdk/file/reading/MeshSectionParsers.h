// Reading mesh sections back: the per-stream load slots, the parsers that turn a
// stream triple's words into a decodable stream set, the component statistics and
// word sections, and the per-meshlet component masks of a rebuilt mesh.
//
// Every parser treats its words as untrusted: counts are compared with the words
// present before anything is sized from them, and products are formed in 64 bits.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/Quantization.h"
#include "file/format/FrameDirectory.h"
#include "file/format/InitSegment.h"
#include "file/format/MeshSections.h"
#include "file/io/SectionReader.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaloQRVFile {

// Where loading a stream failed; kStreamLoadOk while nothing failed.
enum StreamLoadStage : uint32_t {
    kStreamLoadDataRead = 0,
    kStreamLoadHuffmanRead = 1,
    kStreamLoadCodeTable = 2,
    kStreamLoadOffsetsRead = 3,
    kStreamLoadOffsetsTable = 4,
    kStreamLoadStreamChecks = 5,
    kStreamLoadOk = 6,
};

// One stream of a mesh being rebuilt. Each parallel loading task owns exactly one.
struct StreamLoadSlot {
    std::vector<uint32_t> dataWords;
    std::vector<uint32_t> huffmanWords;
    std::vector<uint32_t> offsetsWords;
    uint32_t failureStage = kStreamLoadOk;
    Orvalo::QRV::ResultCode result = Orvalo::QRV::ResultCode::Success;
    std::string message;
    // The reference mesh's stream to copy instead of parsing, or -1.
    int32_t referenceStream = -1;
    // The reference mesh's stream whose code-table words equal this one's, or -1.
    int32_t tablesStream = -1;

    bool Failed() const { return failureStage != kStreamLoadOk; }
    void Fail(uint32_t stage, Orvalo::QRV::ResultCode code, std::string text);
};

inline constexpr std::string_view kOffsetsCountMismatch = "Offsets count does not match the meshlet count";

// An empty blob gives no tables (a set without decode tables). Otherwise the
// blob must read as `tableCount` tables with `mustBeEmpty` empty: "<name>:
// code length table is malformed" (FileCorrupted), and no tables.
Orvalo::QRV::ResultCode ParseCodeLengthTable(std::span<const uint32_t> huffmanWords, std::string_view sectionName,
    uint32_t tableCount, const Orvalo::QRV::Encoding::MarkerTables& mustBeEmpty,
    Orvalo::QRV::Encoding::CanonicalCodeTables& tables, std::string& error);

// An empty section gives no offsets; otherwise exactly meshletCount entries:
// "<name>: offsets section is malformed" (FileCorrupted).
Orvalo::QRV::ResultCode ParseOffsetsSection(std::span<const uint32_t> offsetsWords, std::string_view sectionName,
    uint32_t meshletCount, std::vector<uint32_t>& offsets, std::string& error);

// True when the table has one entry per meshlet; else the slot fails at the
// stream checks with "Offsets count does not match the meshlet count".
bool CheckOffsetsCount(uint32_t meshletCount, StreamLoadSlot& slot, const std::vector<uint32_t>& offsets);

// Move the words into the set and build its decode tree, node counts, lookup
// tables and reader lookup from the tables; without tables the node counts
// become zeros and no tree or lookup table is built.
void InstallTopologyStream(Orvalo::QRV::Encoding::TopologyStreams& streams, std::vector<uint32_t>&& bitstream,
    const Orvalo::QRV::Encoding::CanonicalCodeTables& tables);
void InstallComponentStream(Orvalo::QRV::Encoding::ComponentStreams& streams, std::vector<uint32_t>&& bitstream,
    const Orvalo::QRV::Encoding::CanonicalCodeTables& tables);

// Parse one stream from the slot's three word lists into the set and its start
// bits. Parts that failed to read (the slot's stage) are skipped; every
// failure is left in the slot. With `tables`, a set of the same kind built
// from code-table words equal to the slot's, the code table is not read again
// and its decode tables are copied from that set.
void ParseTopologyStream(StreamLoadSlot& slot, Orvalo::QRV::Encoding::TopologyStreams& streams, uint32_t tableCount,
    const Orvalo::QRV::Encoding::MarkerTables& mustBeEmpty, std::string_view huffmanName, std::string_view offsetsName,
    uint32_t meshletCount, bool checkOffsetsCount, std::vector<uint32_t>& offsets,
    const Orvalo::QRV::Encoding::HuffmanStreamSet* tables = nullptr);
void ParseComponentStream(StreamLoadSlot& slot, Orvalo::QRV::Encoding::ComponentStreams& streams, uint32_t tableCount,
    const Orvalo::QRV::Encoding::MarkerTables& mustBeEmpty, std::string_view huffmanName, std::string_view offsetsName,
    uint32_t meshletCount, bool checkOffsetsCount, std::vector<uint32_t>& offsets,
    const Orvalo::QRV::Encoding::HuffmanStreamSet* tables = nullptr);

// The second half of ReadWordSection: bytes already read become u32 words, or
// "<name>: section size is not a multiple of 4 bytes" (FileCorrupted).
Orvalo::QRV::ResultCode WordsFromSectionBytes(
    std::span<const uint8_t> bytes, std::string_view sectionName, std::vector<uint32_t>& words, std::string& error);

// Reads the range and turns it into words; a failed read gives "<name>: " and
// the code's message, with that code.
Orvalo::QRV::ResultCode ReadWordSection(const Orvalo::QRV::Encoding::SectionReader& reader,
    const Orvalo::QRV::Encoding::ByteRange& range, std::string_view sectionName, std::vector<uint32_t>& words,
    std::string& error);

// Reads 12-byte {min, max, bits} records; "<name>: section size is not a
// multiple of the stats stride" (FileCorrupted) for a partial record.
Orvalo::QRV::ResultCode ParseComponentStats(const Orvalo::QRV::Encoding::SectionReader& reader,
    const Orvalo::QRV::Encoding::ByteRange& range, std::string_view sectionName,
    std::vector<Orvalo::QRV::ComponentStats>& stats, std::string& error);

// Checks the statistics of every component against its data type: whole bits,
// 1 to 32 for int32 and 0 to 24 otherwise, a finite range not turned around.
Orvalo::QRV::ResultCode CheckComponentStats(std::span<const Orvalo::QRV::ComponentStats> stats,
    std::span<const uint32_t> componentDataTypes, std::string& error);

// Sets the mesh's meshlet component masks from the frame's per-geometry vertex
// attribute masks: component v is carried by meshlet m when the geometry of
// m's part has the bit of v's attribute index. No masks for an empty list.
// False, with the mesh unchanged, when a meshlet would lose its position, or
// when a meshlet's part or the part's geometry is not known.
bool BuildMeshletComponentMasks(OrvaloMesh& mesh, std::span<const uint64_t> vertexAttributeMasks,
    std::span<const Orvalo::QRV::Encoding::SequencePart> parts, std::span<const uint32_t> componentAttributeIndices);

} // namespace OrvaloQRVFile
