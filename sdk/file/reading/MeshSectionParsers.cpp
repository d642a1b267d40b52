// Parsers of stored mesh sections and the component masks of a rebuilt mesh.
#include "file/reading/MeshSectionParsers.h"

#include "codec/entropy/HuffmanCodeTable.h"
#include "codec/values/AttributeVocabulary.h"
#include "file/format/OffsetsTable.h"
#include "file/io/LittleEndian.h"
#include "file/io/ResultMessages.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace OrvaloQRVFile {

using Orvalo::QRV::ComponentStats;
using Orvalo::QRV::ResultCode;
using namespace Orvalo::QRV::Encoding;

namespace {

    // Builds the error texts as a section name followed by what went wrong.
    std::string Named(std::string_view name, std::string_view tail)
    {
        std::string text(name);
        text += tail;
        return text;
    }

    // The decode tables of a set of the same kind built from the same code-table words.
    void CopyDecodeTables(HuffmanStreamSet& streams, const HuffmanStreamSet& source)
    {
        // Takes only what is derived from the code table. The bitstream is left alone, since two
        // streams can share a table and still hold different data.
        streams.decodeTree = source.decodeTree;
        streams.nodeCounts = source.nodeCounts;
        streams.lookupTables = source.lookupTables;
        streams.readerLookup = source.readerLookup;
    }

    template <class Streams>
    void InstallStream(
        Streams& streams, uint32_t tableCount, std::vector<uint32_t>&& bitstream, const CanonicalCodeTables& tables)
    {
        // The bitstream is installed even when there are no code tables.
        streams.bitstream = std::move(bitstream);
        // An empty table list comes from an empty code-table section. The old tables are cleared
        // and each table gets a node count of 0, so nothing stays behind from earlier use. The
        // symbol lookup is made last because it is built from the stream set just reset.
        if (tables.tables.empty()) {
            streams.decodeTree.clear();
            streams.nodeCounts.assign(tableCount, 0);
            streams.lookupTables.clear();
            streams.readerLookup = MakeSymbolLookup(streams);
            return;
        }
        InstallCodeTables(streams, tables);
    }

    // Checks one stream in a fixed order: code table, offsets, offsets count, then offsets against
    // the data. The first problem in that order is the one reported, and the stream set is changed
    // only after every check has passed.
    template <class Streams>
    void ParseStream(StreamLoadSlot& slot, Streams& streams, uint32_t tableCount, const MarkerTables& mustBeEmpty,
        std::string_view huffmanName, std::string_view offsetsName, uint32_t meshletCount, bool checkOffsetsCount,
        std::vector<uint32_t>& offsets, const HuffmanStreamSet* sameTables)
    {
        // Without its data or code-table words there is nothing to check, so the read error
        // already in the slot stands.
        if (slot.failureStage == kStreamLoadDataRead || slot.failureStage == kStreamLoadHuffmanRead)
            return;

        // Words that built the tables of `sameTables` read as sound tables again.
        CanonicalCodeTables tables;
        std::string error;
        ResultCode result = sameTables != nullptr
            ? ResultCode::Success
            : ParseCodeLengthTable(slot.huffmanWords, huffmanName, tableCount, mustBeEmpty, tables, error);
        if (result != ResultCode::Success) {
            slot.Fail(kStreamLoadCodeTable, result, std::move(error));
            return;
        }
        // A failed offsets read is looked at only now, so that a malformed code table replaces it
        // as the reported error.
        if (slot.failureStage == kStreamLoadOffsetsRead)
            return;
        result = ParseOffsetsSection(slot.offsetsWords, offsetsName, meshletCount, offsets, error);
        if (result != ResultCode::Success) {
            slot.Fail(kStreamLoadOffsetsTable, result, std::move(error));
            return;
        }
        // The check has already written its failure into the slot.
        if (checkOffsetsCount && !CheckOffsetsCount(meshletCount, slot, offsets))
            return;

        // Without offsets no meshlet points into the data, so its padding and length are not
        // checked.
        if (!offsets.empty()) {
            const std::vector<uint32_t>& data = slot.dataWords;
            // The last word must be zero padding and doesn't count as usable data, hence the "- 1"
            // in the limit below.
            if (data.empty() || data.back() != 0) {
                slot.Fail(kStreamLoadStreamChecks, ResultCode::FileCorrupted,
                    Named(offsetsName, ": the stream does not end in a zero padding word"));
                return;
            }
            // The largest data section gives exactly 2^32 here: 64-bit arithmetic.
            const uint64_t bitLimit = 32 * (uint64_t(data.size()) - 1);
            // With 5 data words the limit is 32 * 4 = 128: a start bit of 128 still passes, while
            // 129 is refused.
            if (LargestOffsetsEntry(offsets) > bitLimit) {
                slot.Fail(kStreamLoadStreamChecks, ResultCode::FileCorrupted,
                    Named(offsetsName, ": a meshlet offset is past the end of its stream"));
                return;
            }
        }
        // The code-table words stay in the slot in both cases, because the mesh decoder later
        // moves them into the keys for the next decode.
        if (sameTables != nullptr) {
            streams.bitstream = std::move(slot.dataWords);
            CopyDecodeTables(streams, *sameTables);
            return;
        }
        InstallStream(streams, tableCount, std::move(slot.dataWords), tables);
    }

} // namespace

// Overwrites whatever failure the slot held before, so the last call decides what is reported.
// ParseStream relies on this to let a code-table error replace a failed offsets read.
void StreamLoadSlot::Fail(uint32_t stage, ResultCode code, std::string text)
{
    failureStage = stage;
    result = code;
    message = std::move(text);
}

// An empty section is valid and leaves the tables empty, which InstallStream takes as a stream
// without code tables.
ResultCode ParseCodeLengthTable(std::span<const uint32_t> huffmanWords, std::string_view sectionName,
    uint32_t tableCount, const MarkerTables& mustBeEmpty, CanonicalCodeTables& tables, std::string& error)
{
    tables.tables.clear();
    tables.symbols.clear();
    if (huffmanWords.empty())
        return ResultCode::Success;
    if (!ReadCanonicalCodeTables(huffmanWords, tableCount, mustBeEmpty, tables)) {
        // Clears what a failed read may have left half filled, so callers see either complete
        // tables or none.
        tables.tables.clear();
        tables.symbols.clear();
        error = Named(sectionName, ": code length table is malformed");
        return ResultCode::FileCorrupted;
    }
    return ResultCode::Success;
}

// An empty section succeeds with an empty list. Whether that is acceptable depends on the meshlet
// count and is decided by CheckOffsetsCount.
ResultCode ParseOffsetsSection(std::span<const uint32_t> offsetsWords, std::string_view sectionName,
    uint32_t meshletCount, std::vector<uint32_t>& offsets, std::string& error)
{
    offsets.clear();
    if (offsetsWords.empty())
        return ResultCode::Success;
    if (!DecodeOffsetsTable(offsetsWords, meshletCount, offsets)) {
        offsets.clear();
        error = Named(sectionName, ": offsets section is malformed");
        return ResultCode::FileCorrupted;
    }
    return ResultCode::Success;
}

bool CheckOffsetsCount(uint32_t meshletCount, StreamLoadSlot& slot, const std::vector<uint32_t>& offsets)
{
    // An empty list passes only for a mesh without meshlets; with 4 meshlets it fails.
    if (offsets.size() == meshletCount)
        return true;
    slot.Fail(kStreamLoadStreamChecks, ResultCode::FileCorrupted, std::string(kOffsetsCountMismatch));
    return false;
}

// The InstallStream template is private to this file, so this and its component twin make it
// available for the two stream kinds, each with its own table count.
void InstallTopologyStream(
    TopologyStreams& streams, std::vector<uint32_t>&& bitstream, const CanonicalCodeTables& tables)
{
    InstallStream(streams, TopologyStreams::kTableCount, std::move(bitstream), tables);
}

void InstallComponentStream(
    ComponentStreams& streams, std::vector<uint32_t>&& bitstream, const CanonicalCodeTables& tables)
{
    InstallStream(streams, ComponentStreams::kTableCount, std::move(bitstream), tables);
}

// The wrappers for topology and components differ only in the stream type they pass to the shared
// template.
void ParseTopologyStream(StreamLoadSlot& slot, TopologyStreams& streams, uint32_t tableCount,
    const MarkerTables& mustBeEmpty, std::string_view huffmanName, std::string_view offsetsName, uint32_t meshletCount,
    bool checkOffsetsCount, std::vector<uint32_t>& offsets, const HuffmanStreamSet* tables)
{
    ParseStream(slot, streams, tableCount, mustBeEmpty, huffmanName, offsetsName, meshletCount, checkOffsetsCount,
        offsets, tables);
}

void ParseComponentStream(StreamLoadSlot& slot, ComponentStreams& streams, uint32_t tableCount,
    const MarkerTables& mustBeEmpty, std::string_view huffmanName, std::string_view offsetsName, uint32_t meshletCount,
    bool checkOffsetsCount, std::vector<uint32_t>& offsets, const HuffmanStreamSet* tables)
{
    ParseStream(slot, streams, tableCount, mustBeEmpty, huffmanName, offsetsName, meshletCount, checkOffsetsCount,
        offsets, tables);
}

// Turns the bytes of a section into 32-bit words that are stored in little-endian order. An empty
// section gives an empty list and succeeds.
ResultCode WordsFromSectionBytes(
    std::span<const uint8_t> bytes, std::string_view sectionName, std::vector<uint32_t>& words, std::string& error)
{
    words.clear();
    // A section of 12 bytes gives 3 words, while one of 10 leaves a remainder of 2 and is refused.
    if (bytes.size() % 4 != 0) {
        error = Named(sectionName, ": section size is not a multiple of 4 bytes");
        return ResultCode::FileCorrupted;
    }
    words.resize(bytes.size() / 4);
    if constexpr (std::endian::native == std::endian::little) {
        // An empty vector may hand out a null pointer, which memcpy must not be given even for a
        // size of 0.
        if (!words.empty())
            std::memcpy(words.data(), bytes.data(), bytes.size());
    } else {
        // On other machines each word is put together from its bytes, as a plain copy would swap
        // their order.
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = LoadU32LE(bytes.data() + 4 * i);
    }
    return ResultCode::Success;
}

// On failure the word list is left empty, whether the read failed or the size was wrong, so stale
// words from an earlier call can't be taken for this section's.
ResultCode ReadWordSection(const SectionReader& reader, const ByteRange& range, std::string_view sectionName,
    std::vector<uint32_t>& words, std::string& error)
{
    std::vector<uint8_t> bytes;
    const ResultCode result = reader(range, bytes);
    if (result != ResultCode::Success) {
        words.clear();
        error = Named(sectionName, ": " + Orvalo::QRV::ResultToString(result));
        return result;
    }
    return WordsFromSectionBytes(bytes, sectionName, words, error);
}

// Only the layout is checked here. The values and the number of records are left to
// CheckComponentStats, so an empty section succeeds with no stats.
ResultCode ParseComponentStats(const SectionReader& reader, const ByteRange& range, std::string_view sectionName,
    std::vector<ComponentStats>& stats, std::string& error)
{
    stats.clear();
    std::vector<uint8_t> bytes;
    const ResultCode result = reader(range, bytes);
    if (result != ResultCode::Success) {
        error = Named(sectionName, ": " + Orvalo::QRV::ResultToString(result));
        return result;
    }
    if (bytes.size() % kStatsStride != 0) {
        error = Named(sectionName, ": section size is not a multiple of the stats stride");
        return ResultCode::FileCorrupted;
    }
    stats.resize(bytes.size() / kStatsStride);
    for (size_t i = 0; i < stats.size(); ++i) {
        // Each record starts with three floats, at bytes 0, 4 and 8.
        const uint8_t* record = bytes.data() + kStatsStride * i;
        stats[i].min = LoadF32LE(record);
        stats[i].max = LoadF32LE(record + 4);
        stats[i].bits = LoadF32LE(record + 8);
    }
    return ResultCode::Success;
}

// Stops at the first component that breaks a rule and names it by its position in the error.
ResultCode CheckComponentStats(
    std::span<const ComponentStats> stats, std::span<const uint32_t> componentDataTypes, std::string& error)
{
    if (stats.size() != componentDataTypes.size()) {
        error = "Component stats count does not match the component count";
        return ResultCode::FileCorrupted;
    }
    for (size_t c = 0; c < stats.size(); ++c) {
        const ComponentStats& s = stats[c];
        const uint32_t dataType = componentDataTypes[c];
        const bool isInt = dataType == ORVALO_QRV_DATA_INT32;
        const std::string prefix = "Component " + std::to_string(c) + " stats ";
        // NaN fails every comparison, so it never counts as a whole number in range.
        const bool whole = std::floor(s.bits) == s.bits;
        // Integer components need 1 to 32 bits and the others 0 to 24. So 0 bits are refused for
        // an integer but accepted for a float, and 12.5 is refused for both because its floor is
        // 12.
        const bool inRange = isInt ? (s.bits >= 1.0f && s.bits <= 32.0f) : (s.bits >= 0.0f && s.bits <= 24.0f);
        if (!whole || !inRange) {
            error = prefix + "have invalid bits for its " + Orvalo::QRV::AttributeDataTypeName(dataType) + " data type";
            return ResultCode::FileCorrupted;
        }
        // Read as floats, those bits can look like NaN or seem out of order, so the checks below
        // would turn down valid integer ranges.
        if (isInt)
            continue; // the min field holds the integer minimum's bits
        // Must come before the order check: a comparison with NaN is false, so a NaN bound would
        // pass there.
        if (!std::isfinite(s.min) || !std::isfinite(s.max)) {
            error = prefix + "have a non-finite range";
            return ResultCode::FileCorrupted;
        }
        // Equal bounds are accepted, as a component with one constant value has them.
        if (s.max < s.min) {
            error = prefix + "have a minimum above the maximum";
            return ResultCode::FileCorrupted;
        }
    }
    return ResultCode::Success;
}

// Works out for each meshlet which components it has, going from meshlet to part, from part to
// geometry, and from geometry to its attribute mask. Returns false when a link in that chain is
// out of range.
bool BuildMeshletComponentMasks(OrvaloMesh& mesh, std::span<const uint64_t> vertexAttributeMasks,
    std::span<const SequencePart> parts, std::span<const uint32_t> componentAttributeIndices)
{
    // Without attribute masks there is nothing to restrict, so the mesh keeps the component masks
    // it has.
    if (vertexAttributeMasks.empty())
        return true;
    std::vector<uint64_t> masks(mesh.meshletCount, 0);
    for (uint32_t m = 0; m < mesh.meshletCount; ++m) {
        // The list of part ids may be shorter than the meshlet count, so its size is tested before
        // the element is read.
        if (m >= mesh.meshletPartIds.size() || mesh.meshletPartIds[m] >= parts.size())
            return false;
        const uint32_t geometry = parts[mesh.meshletPartIds[m]].geometry;
        if (geometry >= vertexAttributeMasks.size())
            return false;
        const uint64_t geometryMask = vertexAttributeMasks[geometry];
        uint64_t mask = 0;
        for (size_t v = 0; v < componentAttributeIndices.size(); ++v) {
            // Moves from attribute bits to component bits. With component attributes 0, 0, 0, 2
            // and a geometry mask of binary 101, all four components are set, giving 1111; with a
            // mask of 001 the result is 0111. The modulo keeps the shifts below 64, beyond which
            // they are undefined.
            if ((geometryMask >> (componentAttributeIndices[v] % 64)) & 1)
                mask |= uint64_t(1) << (v % 64);
        }
        // Every meshlet must have the first component. A mesh with meshlets but no components
        // fails here too, since its mask stays 0.
        if ((mask & 1) == 0)
            return false;
        masks[m] = mask;
    }
    // Stored only after every meshlet has passed, so a false result leaves the mesh unchanged.
    mesh.meshletComponentMasks = std::move(masks);
    return true;
}

} // namespace OrvaloQRVFile
