// The init segment parsed by the sequence decoder. Every count is checked against the bytes
// really present (in 64-bit arithmetic) before anything is allocated or read.
#include "file/reading/SequenceDecoder.h"

#include "file/format/InitSegment.h"
#include "file/format/PaddedStrings.h"
#include "file/io/ResultForwarding.h"

namespace Orvalo::QRV::Encoding {

namespace {

    // The checks written out in this parser all answer with this one code; a string read that
    // fails under the forwarding macro hands back its own result instead.
    constexpr ResultCode kCorrupted = ResultCode::FileCorrupted;

    // Counts that are needed only while parsing. Afterwards the sizes of the vectors in the record
    // stand for them, while the frame and component counts go straight into the record because no
    // table is sized by them here.
    struct FixedRecordCounts {
        uint32_t attributeCount = 0;
        uint32_t materialCount = 0;
        uint32_t geometryCount = 0;
        uint32_t partCount = 0;
        uint32_t socketCount = 0;
        uint32_t geometryAttributeCount = 0;
        uint32_t metadataCount = 0;
        uint32_t nameBlockSize = 0;
    };

    // The fields must be read in exactly this order, which is the layout of the segment. The &&
    // chain runs left to right and stops at the first failed read, so swapping two fields of the
    // same width would still succeed and silently exchange their values.
    ResultCode ReadFixedRecord(ByteCursor& cursor, InitSegmentRecord& record, FixedRecordCounts& counts)
    {
        // Checked up front so that a short segment is refused before any field of the record is
        // written.
        if (cursor.remaining() < kInitFixedRecordSize)
            return kCorrupted;
        ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadU32(record.frameCount)
            && cursor.ReadU32(record.playbackInfo.framerateNumerator)
            && cursor.ReadU32(record.playbackInfo.framerateDenominator)
            && cursor.ReadU32(record.playbackInfo.sequenceIndexIncrement) && cursor.ReadU32(record.initFlags)
            && cursor.ReadFloat3(record.boundsMin.data()) && cursor.ReadFloat3(record.boundsMax.data())
            && cursor.ReadU16(record.meshletTriangleLimit) && cursor.ReadU16(record.meshletVertexLimit)
            && cursor.ReadU32(record.initCode) && cursor.ReadU32(counts.attributeCount)
            && cursor.ReadU32(record.componentCount) && cursor.ReadU32(counts.materialCount)
            && cursor.ReadU32(counts.geometryCount) && cursor.ReadU32(counts.partCount)
            && cursor.ReadU32(counts.socketCount) && cursor.ReadU32(counts.geometryAttributeCount)
            && cursor.ReadU32(counts.metadataCount) && cursor.ReadU32(counts.nameBlockSize));
        return ResultCode::Success;
    }

    // Sizes the vectors straight from the counts, so it may run only after the caller has compared
    // the tables' total size with the bytes left in the cursor.
    ResultCode ReadTables(ByteCursor& cursor, const FixedRecordCounts& counts, InitSegmentRecord& record)
    {
        record.attributes.resize(counts.attributeCount);
        for (FileAttribute& attribute : record.attributes) {
            uint16_t reserved = 0;
            ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadF32(attribute.quality) && cursor.ReadU8(attribute.components)
                && cursor.ReadU8(attribute.dataType) && cursor.ReadU16(reserved));
            // Only data types 0 and 1 are accepted, an attribute needs at least one component, and
            // the reserved field must be zero.
            if (attribute.components == 0 || attribute.dataType > 1 || reserved != 0)
                return kCorrupted;
        }
        record.parts.resize(counts.partCount);
        for (SequencePart& part : record.parts) {
            ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadU32(part.geometry) && cursor.ReadU32(part.material));
            // Compared with the counts, not with the name lists, because those lists are filled
            // only later. With 3 geometries the valid indexes are 0 to 2, and a part in a file
            // without materials is always refused.
            if (part.geometry >= counts.geometryCount || part.material >= counts.materialCount)
                return kCorrupted;
        }
        record.geometryAttributes.resize(counts.geometryAttributeCount);
        for (FileGeometryAttribute& attribute : record.geometryAttributes) {
            uint16_t reserved = 0;
            ORVALO_QRV_CORRUPTED_UNLESS(
                cursor.ReadU8(attribute.components) && cursor.ReadU8(attribute.dataType) && cursor.ReadU16(reserved));
            if (attribute.components == 0 || attribute.dataType > 1 || reserved != 0)
                return kCorrupted;
        }
        return ResultCode::Success;
    }

    // Allocates one string per count before reading, which relies on the caller having checked
    // that the name block can hold that many strings.
    ResultCode ReadNameList(ByteCursor& cursor, uint32_t count, std::vector<std::string>& names)
    {
        names.resize(count);
        for (std::string& name : names)
            ORVALO_QRV_RETURN_IF_FAILED(ReadPaddedString(cursor, name));
        return ResultCode::Success;
    }

} // namespace

// Checks run from cheap to costly: the fixed record, its values, the sizes of what follows, and
// only then the tables and names. A failure can leave the record partly filled, so callers must
// not use it unless the result is Success.
ResultCode SequenceDecoder::ParseInitSegment(ByteCursor& cursor, InitSegmentRecord& record)
{
    FixedRecordCounts counts;
    ORVALO_QRV_RETURN_IF_FAILED(ReadFixedRecord(cursor, record, counts));

    const PlaybackInfo& playback = record.playbackInfo;
    if (playback.framerateNumerator == 0 || playback.framerateDenominator == 0 || playback.sequenceIndexIncrement == 0
        || record.initFlags >= kInitFlagsEnd || record.meshletTriangleLimit > kMaxMeshletLimit
        || record.meshletVertexLimit > kMaxMeshletLimit || record.initCode != kInitCode
        || counts.geometryAttributeCount > kMaxGeometryAttributes)
        return kCorrupted;

    // Every sum in 64 bits: six counts plus twice the metadata count wrap in 32.
    const uint64_t tableBytes = kFileAttributeEntrySize * counts.attributeCount
        + kSequencePartEntrySize * counts.partCount + kGeometryAttributeEntrySize * counts.geometryAttributeCount;
    if (tableBytes > cursor.remaining())
        return kCorrupted;
    // Must follow the check above, since the subtraction would wrap if the tables were larger than
    // what is left.
    if (counts.nameBlockSize > cursor.remaining() - tableBytes)
        return kCorrupted;
    // Each metadata entry counts twice because it is stored as a pair of strings.
    const uint64_t stringCount = uint64_t(counts.attributeCount) + counts.materialCount + counts.geometryCount
        + counts.socketCount + counts.geometryAttributeCount + 2 * uint64_t(counts.metadataCount);
    // Dividing the block size avoids a product and gives the most strings the block could hold. An
    // empty block with one expected string is refused, as 0 is below 1.
    if (counts.nameBlockSize / kMinPaddedStringSize < stringCount)
        return kCorrupted;

    ORVALO_QRV_RETURN_IF_FAILED(ReadTables(cursor, counts, record));

    // The names may use exactly the name block, nothing before or after it.
    ByteCursor names;
    ORVALO_QRV_CORRUPTED_UNLESS(cursor.Take(counts.nameBlockSize, names));
    // The names follow in a fixed order: attributes, materials, geometries, sockets, geometry
    // attributes, metadata. They carry no tags, so reading them in another order would give them
    // to the wrong owners.
    for (FileAttribute& attribute : record.attributes)
        ORVALO_QRV_RETURN_IF_FAILED(ReadPaddedString(names, attribute.name));
    record.materials.resize(counts.materialCount);
    for (size_t i = 0; i < record.materials.size(); ++i) {
        ORVALO_QRV_RETURN_IF_FAILED(ReadPaddedString(names, record.materials[i].name));
        // The id is the material's position in the list, the same number a part stores as its
        // material index.
        record.materials[i].id = static_cast<uint32_t>(i);
    }
    ORVALO_QRV_RETURN_IF_FAILED(ReadNameList(names, counts.geometryCount, record.geometryNames));
    ORVALO_QRV_RETURN_IF_FAILED(ReadNameList(names, counts.socketCount, record.socketNames));
    for (FileGeometryAttribute& attribute : record.geometryAttributes)
        ORVALO_QRV_RETURN_IF_FAILED(ReadPaddedString(names, attribute.name));
    // Unlike the string reads above, a failure here is reported as corruption whatever its own
    // code was.
    if (ReadPaddedStringPairs(names, counts.metadataCount, record.metadata) != ResultCode::Success)
        return kCorrupted;
    if (names.remaining() != 0)
        return kCorrupted;

    // The views point into the record's own strings and live only for this call.
    if (!CheckNamesUnique(std::vector<std::string_view>(record.socketNames.begin(), record.socketNames.end())))
        return kCorrupted;
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Encoding
