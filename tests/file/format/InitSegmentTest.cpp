// Init segment: description checks, byte layout, round trips and every refusal of the parser.
#include "file/format/InitSegment.h"
#include "file/io/ByteWriter.h"
#include "file/io/LittleEndian.h"
#include "file/reading/SequenceDecoder.h"
#include "file/writing/SequenceEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;

namespace {

using namespace std::string_literals;

// The valid baseline for the tests below, which change one thing at a time. It packs in cases that
// look odd but must be accepted: an empty attribute name, repeated material and geometry names,
// one empty socket name, and an empty metadata value.
SequenceEncoderDescriptor SampleDescriptor()
{
    SequenceEncoderDescriptor d;
    d.playbackInfo = { 30000, 1001, 2 };
    d.initFlags = kInitFlagPredictFromPreviousVertex;
    d.meshletTriangleLimit = 124;
    d.meshletVertexLimit = 256;
    // Component counts add up to 3 + 2 + 1 + 4 + 1 = 11, the number later tests expect. The first
    // attribute must be named exactly "position". Name lengths 8, 6, 0, 4 and 10 need different
    // amounts of padding.
    d.attributes = { { "position", 3, 0.4f, 0 }, { "normal", 2, 0.6f, 0 }, { "", 1, 0.5f, 1 }, { "abcd", 4, 1.5f, 0 },
        { "texcoord_w", 1, 0.5f, 0 } };
    // Each id must equal the entry's index, while names may repeat.
    d.materials = { { "steel", 0 }, { "steel", 1 }, { "x", 2 } };
    d.geometryNames = { "body", "body", "wheel-1" };
    // Each part is a geometry index followed by a material index. With three geometries and three
    // materials, the largest legal value for either is 2.
    d.parts = { { 0, 0 }, { 2, 1 }, { 1, 2 } };
    d.socketNames = { "hand.L", "hand.R", "" };
    d.geometryAttributes = { { "visibility", 1, 0 }, { "id", 4, 1 } };
    // The \xFF byte checks that values travel as raw bytes and need not be valid text.
    d.metadata = { { "author", "someone" }, { "note", "" }, { "k", "v\xFF" } };
    return d;
}

std::vector<uint8_t> Segment(const InitSegmentRecord& record)
{
    std::vector<uint8_t> bytes;
    WriteInitSegment(record, bytes);
    return bytes;
}

// Goes through the encoder, so the record holds the descriptor as Initialize keeps it. The check
// inside is EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
InitSegmentRecord SampleRecord()
{
    SequenceEncoder encoder;
    EXPECT_EQ(encoder.Initialize(SampleDescriptor()), ResultCode::Success);
    InitSegmentRecord record = BuildInitRecord(encoder.GetDescriptor(), encoder.GetComponentCount());
    // BuildInitRecord leaves the frame count at 0 and the box empty, so both are filled in here to
    // give the round trip real values. The NaN bound checks that the bits survive unchanged.
    record.frameCount = 7;
    record.boundsMin = { -1.0f, -2.0f, std::numeric_limits<float>::quiet_NaN() };
    record.boundsMax = { 1.0f, 2.0f, 3.0f };
    return record;
}

// Parses bytes held in an allocation of exactly their size, so ASan sees any overread.
ResultCode Parse(const std::vector<uint8_t>& bytes, InitSegmentRecord* out = nullptr, uint64_t* left = nullptr)
{
    // A vector may have spare capacity behind its last byte, which could hide an overread; this
    // allocation has none. Empty input still gets one byte of storage, but the cursor is given
    // length 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    ByteCursor cursor(exact.get(), bytes.size());
    InitSegmentRecord record;
    // The record is copied out whatever the result, so callers should look at it only after
    // Success. The whole record is replaced, so a reused output object keeps nothing from an
    // earlier parse.
    const ResultCode result = SequenceDecoder::ParseInitSegment(cursor, record);
    if (out != nullptr)
        *out = record;
    if (left != nullptr)
        *left = cursor.remaining();
    return result;
}

// Compares field by field, so a failure names the field that differs. A field added to the record
// has to be added here too, or the round trip tests won't notice its loss.
void ExpectSameRecord(const InitSegmentRecord& a, const InitSegmentRecord& b)
{
    EXPECT_EQ(a.frameCount, b.frameCount);
    EXPECT_EQ(a.playbackInfo.framerateNumerator, b.playbackInfo.framerateNumerator);
    EXPECT_EQ(a.playbackInfo.framerateDenominator, b.playbackInfo.framerateDenominator);
    EXPECT_EQ(a.playbackInfo.sequenceIndexIncrement, b.playbackInfo.sequenceIndexIncrement);
    EXPECT_EQ(a.initFlags, b.initFlags);
    // Bounds are compared as bit patterns because NaN is unequal to itself, and the sample record
    // has a NaN in boundsMin[2].
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(a.boundsMin[i]), std::bit_cast<uint32_t>(b.boundsMin[i]));
        EXPECT_EQ(std::bit_cast<uint32_t>(a.boundsMax[i]), std::bit_cast<uint32_t>(b.boundsMax[i]));
    }
    EXPECT_EQ(a.meshletTriangleLimit, b.meshletTriangleLimit);
    EXPECT_EQ(a.meshletVertexLimit, b.meshletVertexLimit);
    EXPECT_EQ(a.initCode, b.initCode);
    EXPECT_EQ(a.componentCount, b.componentCount);
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_EQ(a.materials, b.materials);
    EXPECT_EQ(a.geometryNames, b.geometryNames);
    EXPECT_EQ(a.parts, b.parts);
    EXPECT_EQ(a.socketNames, b.socketNames);
    EXPECT_EQ(a.geometryAttributes, b.geometryAttributes);
    EXPECT_EQ(a.metadata, b.metadata);
}

// Offsets of the fixed record's count fields.
constexpr size_t kFrameCountAt = 0, kNumeratorAt = 4, kDenominatorAt = 8, kIncrementAt = 12, kFlagsAt = 16,
                 kTriangleLimitAt = 44, kVertexLimitAt = 46, kInitCodeAt = 48, kAttributeCountAt = 52,
                 kMaterialCountAt = 60, kGeometryCountAt = 64, kPartCountAt = 68, kSocketCountAt = 72,
                 kGeometryAttributeCountAt = 76, kMetadataCountAt = 80, kNameBlockSizeAt = 84;

// A segment with only a position attribute and the given name block after its tables.
std::vector<uint8_t> WithNameBlock(
    const std::vector<uint8_t>& nameBlock, uint32_t socketCount = 0, uint32_t metadataCount = 0)
{
    // Builds a segment whose name block can be malformed in ways the writer would not produce. The
    // block passed in must begin with the name "position", since the record declares one
    // attribute.
    InitSegmentRecord record;
    record.initCode = kInitCode;
    record.componentCount = 3;
    record.attributes = { { "position", 3, 0.4f, 0 } };
    std::vector<uint8_t> bytes = Segment(record);
    // Cuts off the name block the writer produced, leaving the fixed record and one attribute
    // entry: 88 + 8 = 96 bytes.
    bytes.resize(kInitFixedRecordSize + kFileAttributeEntrySize);
    bytes.insert(bytes.end(), nameBlock.begin(), nameBlock.end());
    // Sockets and metadata pairs have no fixed-size table, so raising their counts needs nothing
    // but more strings in the name block. The block size is patched to match, so a refusal comes
    // from the block's contents.
    StoreU32LE(bytes.data() + kSocketCountAt, socketCount);
    StoreU32LE(bytes.data() + kMetadataCountAt, metadataCount);
    StoreU32LE(bytes.data() + kNameBlockSizeAt, static_cast<uint32_t>(nameBlock.size()));
    return bytes;
}

std::vector<uint8_t> Padded(std::vector<std::string> texts)
{
    std::vector<uint8_t> bytes;
    for (const std::string& t : texts)
        WritePaddedString(t, bytes);
    return bytes;
}

// The length is written as given and is not derived from the body, so a test can make the two
// disagree.
std::vector<uint8_t> Raw(uint32_t length, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> bytes;
    AppendU32(bytes, length);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// The first argument is taken by value, so the caller's vector, such as a shared position block,
// stays unchanged.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(InitSegment, PaddedStringsByHand)
{
    // The stored length counts the text plus its zero padding, rounded up to a multiple of 4 with
    // at least one zero. So "abc" stores 4, but "abcd" has no room for its zero and stores 8. The
    // empty string still stores 4.
    const struct {
        std::string text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "", { 4, 0, 0, 0, 0, 0, 0, 0 } },
        { "abc", { 4, 0, 0, 0, 'a', 'b', 'c', 0 } },
        { "abcd", { 8, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0 } },
        { "abcde", { 8, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        WritePaddedString(c.text, bytes);
        EXPECT_EQ(bytes, c.bytes) << c.text;
        // The size includes the 4-byte length in front: "abcde" takes 4 + 8 = 12 bytes.
        EXPECT_EQ(PaddedStringSize(c.text.size()), c.bytes.size());
        ByteCursor cursor(bytes);
        // Starts with text in it, so the empty-string case shows that the reader replaces the old
        // contents.
        std::string read = "junk";
        EXPECT_EQ(ReadPaddedString(cursor, read), ResultCode::Success);
        EXPECT_EQ(read, c.text);
        EXPECT_EQ(cursor.remaining(), 0u);
    }
}

TEST(InitSegment, LayoutByHand)
{
    InitSegmentRecord record;
    record.frameCount = 2;
    record.playbackInfo = { 24, 1, 1 };
    record.initFlags = 3;
    record.boundsMin = { 1.0f, 2.0f, 3.0f };
    record.boundsMax = { 4.0f, 5.0f, 6.0f };
    // The two bytes of each limit differ, so a swapped byte order would show. Both values are
    // above the 256 the parser allows, which is fine here because this record is written and not
    // parsed.
    record.meshletTriangleLimit = 0x0102;
    record.meshletVertexLimit = 0x0304;
    record.initCode = 3;
    record.componentCount = 3;
    record.attributes = { { "position", 3, 0.5f, 0 } };
    record.materials = { { "m", 0 } };
    record.geometryNames = { "g" };
    record.parts = { { 0, 0 } };
    record.geometryAttributes = { { "ga", 2, 1 } };
    record.metadata = { { "key1", "v" } };

    // The expected bytes are built without WriteInitSegment. The fixed record comes to 5 * 4 + 6 *
    // 4 + 2 * 2 + 10 * 4 = 88 bytes, which also backs the field offsets declared at the top.
    std::vector<uint8_t> expected;
    for (uint32_t v : { 2u, 24u, 1u, 1u, 3u })
        AppendU32(expected, v);
    for (float v : { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f })
        AppendF32(expected, v);
    expected.insert(expected.end(), { 0x02, 0x01, 0x04, 0x03 });
    // initCode, attributes, components, materials, geometries, parts, sockets,
    // geometry attributes, metadata, name block size
    for (uint32_t v : { 3u, 1u, 3u, 1u, 1u, 1u, 0u, 1u, 1u, 16u + 8 + 8 + 8 + 12 + 8 })
        AppendU32(expected, v);
    ASSERT_EQ(expected.size(), 88u);
    expected.insert(expected.end(), { 0x00, 0x00, 0x00, 0x3F, 3, 0, 0, 0 }); // 0.5f, 3 components, float32
    expected.insert(expected.end(), { 0, 0, 0, 0, 0, 0, 0, 0 }); // part (0, 0)
    expected.insert(expected.end(), { 2, 1, 0, 0 }); // geometry attribute
    // Materials appear in the segment only as names; their ids follow from their order. There are
    // no sockets, so the geometry name is followed directly by the geometry attribute name.
    const std::vector<uint8_t> names = Padded({ "position", "m", "g", "ga", "key1", "v" });
    expected.insert(expected.end(), names.begin(), names.end());

    EXPECT_EQ(Segment(record), expected);
    // The six strings take 16 + 8 + 8 + 8 + 12 + 8 = 60 bytes. The whole segment is 88 + 8 + 8 + 4
    // + 60 = 168 bytes.
    EXPECT_EQ(NameBlockSize(record), 60u);
    EXPECT_EQ(InitSegmentSize(record), expected.size());
}

TEST(InitSegment, RoundTripLeavesCursorAfterSegment)
{
    const InitSegmentRecord record = SampleRecord();
    EXPECT_EQ(record.componentCount, 11u);
    EXPECT_EQ(record.initCode, 3u);
    std::vector<uint8_t> bytes = Segment(record);
    EXPECT_EQ(bytes.size(), InitSegmentSize(record));
    // Stands for data that follows the segment in a file. The parser must stop at the segment's
    // own end, leaving exactly these three bytes unread.
    bytes.insert(bytes.end(), { 0xAA, 0xBB, 0xCC });

    InitSegmentRecord parsed;
    uint64_t left = 0;
    ASSERT_EQ(Parse(bytes, &parsed, &left), ResultCode::Success);
    EXPECT_EQ(left, 3u);
    ExpectSameRecord(parsed, record);

    // A fresh record from a descriptor: frame count 0 and the empty box.
    const InitSegmentRecord fresh = BuildInitRecord(SampleDescriptor(), 11);
    EXPECT_EQ(fresh.frameCount, 0u);
    EXPECT_EQ(fresh.boundsMin[0], std::numeric_limits<float>::max());
    // 0xFF7FFFFF is the lowest finite float. The empty box therefore has its minimum at the top of
    // the range and its maximum at the bottom, and the parser must accept such an inverted box.
    EXPECT_EQ(std::bit_cast<uint32_t>(fresh.boundsMax[2]), 0xFF7FFFFFu);
    ASSERT_EQ(Parse(Segment(fresh), &parsed), ResultCode::Success);
    ExpectSameRecord(parsed, fresh);

    // Name lengths 0 to 9 exercise every amount of padding.
    SequenceEncoderDescriptor d = SampleDescriptor();
    d.socketNames.clear();
    // Each name has its own length, so all ten are distinct as socket names must be. Length 3
    // needs one zero, while length 4 needs four.
    for (int n = 0; n < 10; ++n)
        d.socketNames.push_back(std::string(n, static_cast<char>('a' + n)));
    SequenceEncoder encoder;
    ASSERT_EQ(encoder.Initialize(d), ResultCode::Success);
    const InitSegmentRecord padded = BuildInitRecord(encoder.GetDescriptor(), encoder.GetComponentCount());
    ASSERT_EQ(Parse(Segment(padded), &parsed), ResultCode::Success);
    ExpectSameRecord(parsed, padded);
}

TEST(InitSegment, EveryTruncationIsRefused)
{
    // The counts and the name block size fix the full length, so even losing the last padding byte
    // must be refused. Length 0 covers a cursor with nothing in it.
    const std::vector<uint8_t> bytes = Segment(SampleRecord());
    for (size_t length = 0; length < bytes.size(); ++length)
        ASSERT_EQ(Parse(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length)), ResultCode::FileCorrupted)
            << length;
}

TEST(InitSegment, InitializeRefusals)
{
    using Edit = std::function<void(SequenceEncoderDescriptor&)>;
    // The s suffix keeps all three characters. A plain literal converted to std::string would stop
    // at the zero and give just "a".
    const std::string withZero = "a\0b"s;
    // Each edit is applied to a fresh copy of the valid sample, so the refusal can be traced to
    // that edit.
    const struct {
        const char* what;
        Edit edit;
    } refused[] = {
        { "no attributes", [](auto& d) { d.attributes.clear(); } },
        { "65 attributes",
            [](auto& d) {
                // One position plus a1 to a64 makes 65 attributes. Each needs at least one
                // component, so this case also goes over the limit of 64 components in total.
                d.attributes = { { "position", 1, 0.4f, 0 } };
                for (int i = 1; i < 65; ++i)
                    d.attributes.push_back({ "a" + std::to_string(i), 1, 0.5f, 0 });
            } },
        { "65 geometry attributes",
            [](auto& d) {
                d.geometryAttributes.clear();
                for (int i = 0; i < 65; ++i)
                    d.geometryAttributes.push_back({ "g" + std::to_string(i), 1, 0 });
            } },
        { "zero numerator", [](auto& d) { d.playbackInfo.framerateNumerator = 0; } },
        { "zero denominator", [](auto& d) { d.playbackInfo.framerateDenominator = 0; } },
        { "zero increment", [](auto& d) { d.playbackInfo.sequenceIndexIncrement = 0; } },
        { "empty metadata key",
            [](auto& d) {
                d.metadata.push_back({ "", "v" });
            } },
        { "zero in metadata key",
            [&](auto& d) {
                d.metadata.push_back({ withZero, "v" });
            } },
        { "zero in metadata value",
            [&](auto& d) {
                d.metadata.push_back({ "z", withZero });
            } },
        { "repeated metadata key",
            [](auto& d) {
                // The sample already has the key "note" with an empty value. Keys must be unique
                // even when the values differ.
                d.metadata.push_back({ "note", "again" });
            } },
        { "repeated socket", [](auto& d) { d.socketNames.push_back("hand.L"); } },
        { "repeated attribute",
            [](auto& d) {
                // The name alone decides: the sample's "normal" has 2 components, and this one
                // with 1 is still a repeat.
                d.attributes.push_back({ "normal", 1, 0.5f, 0 });
            } },
        { "repeated geometry attribute",
            [](auto& d) {
                d.geometryAttributes.push_back({ "id", 1, 0 });
            } },
        { "Position first", [](auto& d) { d.attributes[0].name = "Position"; } },
        { "position with a space first", [](auto& d) { d.attributes[0].name = "position "; } },
        { "zero in attribute name", [&](auto& d) { d.attributes[1].name = withZero; } },
        { "zero in material name", [&](auto& d) { d.materials[1].name = withZero; } },
        { "zero in geometry name", [&](auto& d) { d.geometryNames[0] = withZero; } },
        { "zero in socket name", [&](auto& d) { d.socketNames[2] = withZero; } },
        { "zero in geometry attribute name", [&](auto& d) { d.geometryAttributes[0].name = withZero; } },
        { "init flags 4", [](auto& d) { d.initFlags = 4; } },
        { "triangle limit 257", [](auto& d) { d.meshletTriangleLimit = 257; } },
        { "vertex limit 257", [](auto& d) { d.meshletVertexLimit = 257; } },
        { "attribute of 0 components", [](auto& d) { d.attributes[2].components = 0; } },
        { "attribute data type 2", [](auto& d) { d.attributes[2].dataType = 2; } },
        { "65 components", [](auto& d) { d.attributes[3].components = 58; } },
        { "geometry attribute of 0 components", [](auto& d) { d.geometryAttributes[1].components = 0; } },
        { "geometry attribute data type 2", [](auto& d) { d.geometryAttributes[1].dataType = 2; } },
        { "material id off its position", [](auto& d) { d.materials[2].id = 3; } },
        { "part geometry out of range", [](auto& d) { d.parts[1].geometry = 3; } },
        { "part material out of range", [](auto& d) { d.parts[1].material = 3; } },
    };
    // Also checks that a refusal leaves the encoder as if Initialize had not been called: no
    // descriptor, no component count, and a later valid call still succeeds.
    for (const auto& c : refused) {
        SequenceEncoderDescriptor d = SampleDescriptor();
        c.edit(d);
        SequenceEncoder encoder;
        EXPECT_EQ(encoder.Initialize(d), ResultCode::InvalidArguments) << c.what;
        // Nothing of the refused description is kept.
        EXPECT_FALSE(encoder.IsInitialized()) << c.what;
        EXPECT_EQ(encoder.GetComponentCount(), 0u) << c.what;
        EXPECT_TRUE(encoder.GetDescriptor().attributes.empty()) << c.what;
        EXPECT_TRUE(encoder.GetDescriptor().metadata.empty()) << c.what;
        EXPECT_EQ(encoder.Initialize(SampleDescriptor()), ResultCode::Success) << c.what;
    }
}

TEST(InitSegment, InitializeAcceptsLimitsAndRefusesASecondCall)
{
    using Edit = std::function<void(SequenceEncoderDescriptor&)>;
    // These cases sit on the allowed side of the limits refused above. With 57 components in the
    // fourth attribute the total is 3 + 2 + 1 + 57 + 1 = 64, while 58 gives 65 and is refused.
    const Edit accepted[] = {
        [](auto& d) {
            // One position plus a1 to a63 makes 64 attributes and 64 components, reaching both
            // limits at once. The data types alternate between 0 and 1, the two accepted values.
            d.attributes = { { "position", 1, 0.4f, 0 } };
            for (int i = 1; i < 64; ++i)
                d.attributes.push_back({ "a" + std::to_string(i), 1, 0.5f, static_cast<uint8_t>(i % 2) });
            // Geometry attributes have their own limit of 64, and their components don't count
            // towards the 64 of the attributes.
            d.geometryAttributes.clear();
            for (int i = 0; i < 64; ++i)
                d.geometryAttributes.push_back({ "g" + std::to_string(i), 1, 0 });
        },
        [](auto& d) { d.attributes[3].components = 57; }, // 64 components
        [](auto& d) {
            // Both known flag bits are set, and the meshlet limits are inclusive at 256.
            d.initFlags = 3;
            d.meshletTriangleLimit = 256;
            d.meshletVertexLimit = 256;
        },
        [](auto& d) {
            d.metadata = { { "empty", "" } };
        },
        [](auto& d) {
            // Everything except the attributes may be empty. The parts have to go along with the
            // geometries and materials, because a part left behind would index an empty list.
            d.materials.clear();
            d.parts.clear();
            d.geometryNames.clear();
            d.socketNames.clear();
            d.geometryAttributes.clear();
            d.metadata.clear();
        },
    };
    for (const Edit& edit : accepted) {
        SequenceEncoderDescriptor d = SampleDescriptor();
        edit(d);
        SequenceEncoder encoder;
        ASSERT_EQ(encoder.Initialize(d), ResultCode::Success);
        // What the encoder keeps writes a segment the reader accepts.
        InitSegmentRecord parsed;
        // Ties the two sides together: whatever Initialize accepts, the parser must accept too. A
        // limit changed on one side alone would fail here.
        ASSERT_EQ(Parse(Segment(BuildInitRecord(encoder.GetDescriptor(), encoder.GetComponentCount())), &parsed),
            ResultCode::Success);
        EXPECT_EQ(parsed.attributes.size(), d.attributes.size());
    }

    SequenceEncoder encoder;
    ASSERT_EQ(encoder.Initialize(SampleDescriptor()), ResultCode::Success);
    EXPECT_EQ(encoder.GetComponentCount(), 11u);
    // A second call after a successful one gives ApiMisuse, not InvalidArguments, and must leave
    // the first description in place: still 5 attributes and 11 components.
    SequenceEncoderDescriptor other = SampleDescriptor();
    other.attributes.resize(1);
    EXPECT_EQ(encoder.Initialize(other), ResultCode::ApiMisuse);
    EXPECT_EQ(encoder.GetDescriptor().attributes.size(), 5u);
    EXPECT_EQ(encoder.GetComponentCount(), 11u);
}

TEST(InitSegment, FixedRecordAndTableRefusals)
{
    const std::vector<uint8_t> sound = Segment(SampleRecord());
    ASSERT_EQ(Parse(sound), ResultCode::Success);
    // Offsets of the tables in the sample: 5 attributes, 3 parts, 2 geometry attributes.
    const size_t attributes = 88, parts = attributes + 5 * 8, geometryAttributes = parts + 3 * 8;

    // Width gives the bytes to overwrite: 4, 2 or 1. In the last two cases it is instead an
    // amount, -1 or +1, added to the field. Table cases aim at the second entry: attributes + 8 +
    // 4 is byte 100, the component count of "normal".
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
    } cases[] = {
        { "zero numerator", kNumeratorAt, 0, 4 },
        { "zero denominator", kDenominatorAt, 0, 4 },
        { "zero increment", kIncrementAt, 0, 4 },
        { "init flags 4", kFlagsAt, 4, 4 },
        { "triangle limit 257", kTriangleLimitAt, 257, 2 },
        { "vertex limit 257", kVertexLimitAt, 257, 2 },
        { "init code 2", kInitCodeAt, 2, 4 },
        { "65 geometry attributes", kGeometryAttributeCountAt, 65, 4 },
        { "tables beyond the end", kAttributeCountAt, 0x20000000, 4 },
        { "parts beyond the end", kPartCountAt, 0xFFFFFFFF, 4 },
        { "name block beyond the end", kNameBlockSizeAt, 0xFFFFFFF0, 4 },
        { "four billion materials", kMaterialCountAt, 0xFFFFFFFF, 4 },
        { "more names than the block holds", kGeometryCountAt, 1000, 4 },
        { "attribute of 0 components", attributes + 8 + 4, 0, 1 },
        { "attribute data type 2", attributes + 8 + 5, 2, 1 },
        { "attribute reserved bits", attributes + 8 + 7, 1, 1 },
        { "part geometry out of range", parts + 8, 3, 4 },
        { "part material out of range", parts + 8 + 4, 3, 4 },
        { "geometry attribute of 0 components", geometryAttributes + 4, 0, 1 },
        { "geometry attribute data type 2", geometryAttributes + 4 + 1, 2, 1 },
        { "geometry attribute reserved bits", geometryAttributes + 4 + 3, 0x80, 1 },
        { "name block one byte short", kNameBlockSizeAt, 0, -1 },
        { "name block one byte long", kNameBlockSizeAt, 0, +1 },
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = sound;
        if (c.width == 4)
            StoreU32LE(bytes.data() + c.offset, c.value);
        else if (c.width == 2)
            StoreU16LE(bytes.data() + c.offset, static_cast<uint16_t>(c.value));
        else if (c.width == 1)
            bytes[c.offset] = static_cast<uint8_t>(c.value);
        else {
            // The extra byte keeps the longer block inside the input, so the refusal must come
            // from the block not matching its strings and not from running out of bytes. Adding -1
            // to the unsigned value wraps round to a subtraction of one.
            StoreU32LE(bytes.data() + c.offset, LoadU32LE(bytes.data() + c.offset) + c.width);
            bytes.push_back(0);
        }
        EXPECT_EQ(Parse(bytes), ResultCode::FileCorrupted) << c.what;
    }

    // Four billion materials in a 16-byte name block, and counts whose sum wraps in
    // 32 bits, are refused without a large allocation.
    std::vector<uint8_t> manyMaterials = WithNameBlock(Padded({ "position" }));
    // Shows that the unpatched segment is sound, so the next refusal comes from the material
    // count.
    ASSERT_EQ(Parse(manyMaterials), ResultCode::Success);
    StoreU32LE(manyMaterials.data() + kMaterialCountAt, 0xFFFFFFFF);
    EXPECT_EQ(Parse(manyMaterials), ResultCode::FileCorrupted);
    std::vector<uint8_t> wrapping = WithNameBlock(Padded({ "position" }));
    // One attribute name, 0xFFFFFFFF material names and two strings for each of 0x80000000 pairs
    // add up to 2^33. In 32 bits that is 0, which would seem to fit the 16-byte block, so the sum
    // needs wider arithmetic.
    StoreU32LE(wrapping.data() + kMaterialCountAt, 0xFFFFFFFF);
    StoreU32LE(wrapping.data() + kMetadataCountAt, 0x80000000);
    EXPECT_EQ(Parse(wrapping), ResultCode::FileCorrupted);

    // The fixed record's frame count and bounds are taken as they are, not-a-number included.
    std::vector<uint8_t> anyBounds = sound;
    StoreU32LE(anyBounds.data() + kFrameCountAt, 0);
    // Gives each of the six bounds a NaN with a different payload. The last, at offset 40, is
    // boundsMax[2], so the check below proves that position and bits are both kept.
    for (size_t at = 20; at < 44; at += 4)
        StoreU32LE(anyBounds.data() + at, 0x7FC00001u + static_cast<uint32_t>(at));
    InitSegmentRecord parsed;
    ASSERT_EQ(Parse(anyBounds, &parsed), ResultCode::Success);
    EXPECT_EQ(std::bit_cast<uint32_t>(parsed.boundsMax[2]), 0x7FC00001u + 40);
}

TEST(InitSegment, NameBlockRefusals)
{
    const auto position = Padded({ "position" });
    // A name has one valid encoding: the shortest multiple of 4 that leaves room for a zero, with
    // nothing but zeros after the text. "abc" must therefore use length 4, and length 8 is refused
    // although the text could be read. The strings must also fill the block exactly.
    const struct {
        const char* what;
        std::vector<uint8_t> block;
        uint32_t sockets;
        uint32_t pairs;
        ResultCode expected;
    } cases[] = {
        { "sound", Concat(position, Padded({ "a", "b" })), 2, 0, ResultCode::Success },
        { "three-byte name with L 8", Concat(position, Raw(8, { 'a', 'b', 'c', 0, 0, 0, 0, 0 })), 1, 0,
            ResultCode::FileCorrupted },
        { "non-zero after the first zero", Concat(position, Raw(8, { 'a', 'b', 0, 'c', 0, 0, 0, 0 })), 1, 0,
            ResultCode::FileCorrupted },
        { "no zero byte", Concat(position, Raw(4, { 'a', 'b', 'c', 'd' })), 1, 0, ResultCode::FileCorrupted },
        { "L of 0", Concat(position, Raw(0, { 0, 0, 0, 0 })), 1, 0, ResultCode::FileCorrupted },
        { "L not a multiple of 4", Concat(position, Raw(3, { 'a', 0, 0, 0 })), 1, 0, ResultCode::FileCorrupted },
        { "L past the block", Concat(position, Raw(12, { 'a', 0, 0, 0 })), 1, 0, ResultCode::FileCorrupted },
        { "repeated socket", Concat(position, Padded({ "s", "s" })), 2, 0, ResultCode::FileCorrupted },
        { "empty metadata key", Concat(position, Padded({ "", "v" })), 0, 1, ResultCode::FileCorrupted },
        { "repeated metadata key", Concat(position, Padded({ "k", "v", "k", "w" })), 0, 2, ResultCode::FileCorrupted },
        { "empty metadata value", Concat(position, Padded({ "k", "" })), 0, 1, ResultCode::Success },
        { "unused bytes at the end", Concat(Concat(position, Padded({ "a" })), { 0, 0, 0, 0 }), 1, 0,
            ResultCode::FileCorrupted },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(WithNameBlock(c.block, c.sockets, c.pairs)), c.expected) << c.what;

    // Repeated material and geometry names are fine.
    SequenceEncoderDescriptor d = SampleDescriptor();
    // The segment stores just the names here, so the ids 0, 1 and 2 are restored from the order.
    d.materials = { { "m", 0 }, { "m", 1 }, { "m", 2 } };
    SequenceEncoder encoder;
    ASSERT_EQ(encoder.Initialize(d), ResultCode::Success);
    InitSegmentRecord parsed;
    ASSERT_EQ(Parse(Segment(BuildInitRecord(encoder.GetDescriptor(), 11)), &parsed), ResultCode::Success);
    EXPECT_EQ(parsed.materials[2].id, 2u);
    EXPECT_EQ(parsed.geometryNames[0], parsed.geometryNames[1]);
}

TEST(InitSegment, StringPairsAndNameChecks)
{
    // This check looks at repeats alone. An empty name is fine once, repeats need not be adjacent,
    // and whole strings are compared, so names that differ after an embedded zero count as
    // different.
    EXPECT_TRUE(CheckNamesUnique({}));
    EXPECT_TRUE(CheckNamesUnique({ "a", "ab", "b", "" }));
    EXPECT_FALSE(CheckNamesUnique({ "b", "a", "b" }));
    EXPECT_FALSE(CheckNamesUnique({ "", "" }));
    EXPECT_TRUE(CheckNamesUnique({ "a\0b"s, "a\0c"s }));

    EXPECT_TRUE(CheckMetadataPairs({}));
    EXPECT_TRUE(CheckMetadataPairs({ { "a", "" }, { "b", "x" } }));
    // Keys carry stricter rules than other names: they must be non-empty, unique and free of zero
    // bytes.
    EXPECT_FALSE(CheckMetadataPairs({ { "", "x" } }));
    EXPECT_FALSE(CheckMetadataPairs({ { "a", "1" }, { "a", "2" } }));
    EXPECT_FALSE(CheckMetadataPairs({ { "a\0"s, "1" } }));

    const std::vector<MetadataPair> pairs = { { "key", "value" }, { "abcd", "" } };
    std::vector<uint8_t> bytes;
    WritePaddedStringPairs(pairs, bytes);
    // "key" and "value" take 8 + 12 bytes, "abcd" and the empty value 12 + 8, which makes 40.
    EXPECT_EQ(bytes.size(), (0u + 4 + 16) + (4 + 0 + 16));
    ByteCursor cursor(bytes);
    std::vector<MetadataPair> read;
    // The number of pairs is not stored in these bytes; the caller passes it in, as the parser
    // does from the fixed record.
    ASSERT_EQ(ReadPaddedStringPairs(cursor, 2, read), ResultCode::Success);
    EXPECT_EQ(read, pairs);

    // A count the bytes cannot hold is refused before anything is allocated.
    ByteCursor again(bytes);
    EXPECT_EQ(ReadPaddedStringPairs(again, 0xFFFFFFFF, read), ResultCode::FileCorrupted);
    ByteCursor three(bytes);
    // A string takes at least 8 bytes, so three pairs need at least 48 and the 40 here can't hold
    // them. Each attempt uses a new cursor because reading moves it forward.
    EXPECT_EQ(ReadPaddedStringPairs(three, 3, read), ResultCode::FileCorrupted);
}
