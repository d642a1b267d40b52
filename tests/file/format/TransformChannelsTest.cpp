// Transform channels: row layout by hand, predictor choice per frame, and round
// trips through a real container (encoder, decoder, reader with its history),
// in order, at random positions and against corrupted blocks.
#include "file/format/TransformChannels.h"

#include "file/format/FileHeader.h"
#include "file/format/IntegerBlock.h"
#include "file/io/MemoryCacheStream.h"
#include "file/io/ResultMessages.h"
#include "file/reading/SequenceDecoder.h"
#include "file/writing/SequenceEncoder.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;

namespace {

// Also the value expected for a geometry or socket that a frame leaves out. Elements 12 to 14 hold
// the translation, and elements 3, 7, 11 and 15 are the ones a row does not store.
constexpr TransformMatrix kIdentity = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

// Rows are compared as raw words, so float values must be turned into their bit patterns first.
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// Bytes are compared rather than floats: a NaN then equals the same NaN, and -0 differs from 0,
// which a float comparison would get wrong in both cases.
bool SameBits(const TransformMatrix& a, const TransformMatrix& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// The matrix as a reader returns it: the stored elements, last row 0, 0, 0, 1.
TransformMatrix WithLastRowRestored(TransformMatrix matrix)
{
    // These four elements are dropped when a row is built, so whatever a frame put there cannot
    // come back. The helper overwrites them before comparing.
    matrix[3] = matrix[7] = matrix[11] = 0.0f;
    matrix[15] = 1.0f;
    return matrix;
}

// Byte 8 follows the row count, which starts at byte 0, and the row width, which starts at byte 4;
// the corruption test alters the same offsets. A block too short to have a byte 8 makes at()
// throw.
uint8_t BlockPredictor(const std::vector<uint8_t>& block) { return block.at(8); }

// The pointers refer to the elements of the given vector, so it must outlive the result and must
// not be resized while the result is in use.
std::vector<const EncodedFrame*> Pointers(const std::vector<EncodedFrame>& frames)
{
    std::vector<const EncodedFrame*> pointers;
    for (const EncodedFrame& frame : frames)
        pointers.push_back(&frame);
    return pointers;
}

// A sequence whose geometries move smoothly, with per-geometry attribute values
// switched on and off, frames that hold fewer transforms than geometries, raw
// float patterns (NaN, -0) and garbage in the unstored last row.
struct Sequence {
    // The number of rows in each geometry block. It stays fixed for the whole sequence even where
    // a frame holds fewer transforms.
    uint32_t geometryCount = 0;
    uint32_t socketCount = 0;
    // The position in this list is the bit number in the masks: bit k switches attribute k on.
    std::vector<GeometryAttribute> attributes;
    std::vector<EncodedFrame> frames;
    // [frame][geometry]: the values the frame carries for that geometry.
    std::vector<std::vector<std::vector<uint32_t>>> values;
};

// Builds the frames and, next to them, the values expected back per geometry. The content depends
// only on the arguments, so equal calls give equal sequences; the tests that compare files or
// blocks rely on that.
Sequence MakeSequence(uint32_t frameCount, uint32_t geometryCount, uint32_t socketCount,
    std::vector<GeometryAttribute> attributes, uint32_t seed)
{
    Sequence sequence;
    sequence.geometryCount = geometryCount;
    sequence.socketCount = socketCount;
    sequence.attributes = std::move(attributes);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    // Each call draws from the shared generator, twice for an odd index and once for an even one.
    // Changing the order of the calls, or adding a draw, therefore changes all later noise in the
    // sequence.
    const auto moving = [&](uint32_t frame, uint32_t index) {
        TransformMatrix m = kIdentity;
        const float angle = 0.05f * float(frame) + float(index);
        m[0] = std::cos(angle);
        m[1] = std::sin(angle);
        m[4] = -std::sin(angle);
        m[5] = std::cos(angle);
        m[12] = float(index) + 0.25f * float(frame);
        m[13] = noise(random);
        // Even indices keep a constant element beside the moving ones, so a block mixes words that
        // change from frame to frame with words that do not.
        m[14] = index % 2 == 0 ? 3.0f : noise(random);
        m[3] = float(frame); // not stored
        m[15] = -7.0f; // not stored
        return m;
    };
    for (uint32_t f = 0; f < frameCount; ++f) {
        EncodedFrame frame;
        // Frame numbers run -10, -7, -4 and so on. They start negative and have gaps, so mixing up
        // a frame number with a frame index shows up as a failure.
        frame.frameNumber = int32_t(f * 3) - 10;
        // Every fifth frame leaves out the last geometry's and socket's transform.
        const uint32_t heldGeometries = f % 5 == 4 && geometryCount > 0 ? geometryCount - 1 : geometryCount;
        // Geometry 0 jumps back to identity in frames 3, 10, 17 and so on, which breaks the smooth
        // motion that prediction profits from. That branch also skips the noise draws.
        for (uint32_t g = 0; g < heldGeometries; ++g)
            frame.geometryTransforms.push_back(g == 0 && f % 7 == 3 ? kIdentity : moving(f, g));
        const uint32_t heldSockets = f % 5 == 4 && socketCount > 0 ? socketCount - 1 : socketCount;
        // The offset of 100 gives sockets other angles and translations than the geometries, so
        // swapping the two channels cannot go unnoticed.
        for (uint32_t s = 0; s < heldSockets; ++s)
            frame.socketTransforms.push_back(moving(f, 100 + s));
        // Sized for all geometries up front: one without a mask entry keeps an empty list, which
        // is just what the reader should return for it.
        std::vector<std::vector<uint32_t>> perGeometry(geometryCount);
        if (!sequence.attributes.empty()) {
            // Masks change rarely, values slowly; geometry 1 has no mask entry in odd frames.
            const uint32_t heldMasks = f % 2 == 1 && geometryCount > 1 ? 1 : geometryCount;
            // In odd frames with several geometries this loop handles geometry 0 alone. The others
            // have neither a mask entry nor values, and must read back as mask 0.
            for (uint32_t g = 0; g < heldMasks; ++g) {
                // The mask moves on by one every nine frames. With three attributes, geometry 2 in
                // frame 20 gets (2 + 20 / 9) % 8 = 4, so only attribute 2 is on.
                uint64_t mask = (uint64_t(g) + f / 9) % (uint64_t(1) << sequence.attributes.size());
                frame.geometryAttributeMasks.push_back(mask);
                for (size_t k = 0; k < sequence.attributes.size(); ++k) {
                    if ((mask >> k & 1) == 0)
                        continue;
                    for (uint32_t c = 0; c < sequence.attributes[k].components; ++c) {
                        // Integer attributes count up with the frame, and components after the
                        // first start below zero: component 1 in frame 10 is -40, stored as its
                        // two's complement word. Float attributes grow by 0.01 per frame.
                        uint32_t value = sequence.attributes[k].dataType == 1
                            ? uint32_t(int32_t(f) - int32_t(50 * c))
                            : Bits(float(g) + 0.5f * float(c) + 0.01f * float(f));
                        // The two special patterns go into the first component whatever its data
                        // type, because the channel has to carry words and not interpret them.
                        if (f == 5 && c == 0)
                            value = Bits(-0.0f);
                        if (f == 6 && c == 0)
                            value = 0x7FC00001u; // a NaN pattern travels bit for bit
                        perGeometry[g].push_back(value);
                    }
                }
                // The frame's value list is packed: geometry after geometry, attributes in bit
                // order, with no gap for an attribute that is off. The masks are therefore needed
                // to tell which value belongs where.
                frame.geometryAttributeValues.insert(
                    frame.geometryAttributeValues.end(), perGeometry[g].begin(), perGeometry[g].end());
            }
        }
        sequence.frames.push_back(std::move(frame));
        sequence.values.push_back(std::move(perGeometry));
    }
    return sequence;
}

// A .qrvm image holding only frames without meshes and their channel blocks,
// written by the container writer and opened by the container reader.
struct ChannelFile {
    // The reading callback copies from here at the time of the call, so a test can alter these
    // bytes after the decoder is open and the next read sees the damage.
    std::vector<uint8_t> bytes;
    SequenceDecoder decoder;
    // Goes up by one per section fetched. The tests take the difference around a read to learn how
    // many blocks it needed.
    uint64_t sectionReads = 0;
    // Holds a raw pointer to the ChannelFile that owns it, so it may be called only while that
    // object lives.
    SectionReader readSection;

    // Decoder and section reader of a file that must not move.
    ChannelFile() = default;
    // A copy would carry a callback that still reads from, and counts on, the first object.
    // Declaring this constructor also keeps the compiler from generating a move constructor, hence
    // the use of unique_ptr.
    ChannelFile(const ChannelFile&) = delete;
};

// Encodes the channels, wraps them in frames, finishes the container in memory and opens the
// result. The checks are EXPECT rather than ASSERT because ASSERT needs a function that returns
// void.
std::unique_ptr<ChannelFile> WriteChannelFile(const Sequence& sequence)
{
    SequenceEncoderDescriptor descriptor;
    descriptor.attributes = { FileAttribute { "position", 3, 0.4f, 0 } };
    descriptor.materials = { FileMaterial { "material", 0 } };
    for (uint32_t g = 0; g < sequence.geometryCount; ++g) {
        // One part per geometry, which is why the frame headers below size their part counts by
        // the geometry count.
        descriptor.geometryNames.push_back("geometry" + std::to_string(g));
        descriptor.parts.push_back(SequencePart { g, 0 });
    }
    for (uint32_t s = 0; s < sequence.socketCount; ++s)
        descriptor.socketNames.push_back("socket" + std::to_string(s));
    // Only the component count and the data type go into the descriptor. The attribute's type
    // value is not written here; ChannelReader takes it from the sequence.
    for (size_t k = 0; k < sequence.attributes.size(); ++k)
        descriptor.geometryAttributes.push_back(FileGeometryAttribute { "attribute" + std::to_string(k),
            uint8_t(sequence.attributes[k].components), uint8_t(sequence.attributes[k].dataType) });
    SequenceEncoder encoder;
    EXPECT_EQ(encoder.Initialize(descriptor), ResultCode::Success);

    const std::vector<const EncodedFrame*> frames = Pointers(sequence.frames);
    // All frames are handed over at once because a block may be predicted from the frames before
    // it. Element f of the result belongs to frame f.
    const std::vector<std::vector<uint8_t>> geometryBlocks
        = EncodeChannels(frames, &EncodedFrame::geometryTransforms, sequence.geometryCount, sequence.attributes);
    // Stays empty without sockets. The loop below checks the same count before it indexes this
    // list.
    std::vector<std::vector<uint8_t>> socketBlocks;
    if (sequence.socketCount > 0)
        socketBlocks = EncodeChannels(frames, &EncodedFrame::socketTransforms, sequence.socketCount, {});
    // A block equal to an earlier one of its channel is stored once.
    const auto blockInput = [](const std::vector<std::vector<uint8_t>>& blocks, size_t frame) {
        // The search runs from frame 0 upwards, so it finds the first equal block, which was
        // itself stored with bytes. A reference thus points straight at stored data and not at
        // another reference. In a static channel frame 17 refers to frame 1, and frame 32 to frame
        // 0.
        SectionInput input;
        for (size_t earlier = 0; earlier < frame; ++earlier)
            if (blocks[earlier] == blocks[frame]) {
                input.sourceFrame = uint32_t(earlier);
                return input;
            }
        input.bytes = blocks[frame];
        return input;
    };
    for (size_t f = 0; f < frames.size(); ++f) {
        FrameHeader header;
        // Zero meshlets and triangles for every part make a frame without a mesh, so the transform
        // sections are the only content the frame is given.
        header.partMeshletCounts.assign(sequence.geometryCount, 0);
        header.partTriangleCounts.assign(sequence.geometryCount, 0);
        FrameSections sections;
        // The lists need one entry per encoder component even though the entries are left at their
        // defaults.
        sections.components.resize(encoder.GetComponentCount());
        sections.dynamicComponents.resize(encoder.GetComponentCount());
        if (sequence.geometryCount > 0)
            sections.geometryTransforms = blockInput(geometryBlocks, f);
        if (sequence.socketCount > 0)
            sections.socketTransforms = blockInput(socketBlocks, f);
        EXPECT_EQ(encoder.AddFrame(frames[f]->frameNumber, header, sections), ResultCode::Success);
    }
    Orvalo::MemoryCacheStream stream;
    FileHeaderRecord record;
    // The id must stay constant: one test writes the same sequence twice and expects identical
    // images.
    record.fileId[0] = 1;
    EXPECT_EQ(encoder.Finish(&stream, record), ResultCode::Success);

    // Allocated before the callback is made, since the callback keeps the object's address and
    // that address has to remain valid after the return.
    auto file = std::make_unique<ChannelFile>();
    file->bytes.resize(stream.GetSize());
    // The stream was just written, so it is moved back to the start before the image is copied
    // out.
    stream.seekg(0);
    stream.read(file->bytes);
    ByteCursor headerCursor(file->bytes.data(), file->bytes.size());
    FileHeader fileHeader;
    EXPECT_TRUE(ReadFileHeader(headerCursor, fileHeader));
    // The decoder gets only the header region, whose size comes from the file header read just
    // above. The channel blocks are fetched later through readSection.
    EXPECT_EQ(file->decoder.Open(ByteCursor(file->bytes.data(), fileHeader.headerRegionSize)), ResultCode::Success);
    // A plain pointer to the object is captured. Capturing the local unique_ptr by reference would
    // leave the callback with a dangling reference once this function returns.
    ChannelFile* self = file.get();
    file->readSection = [self](const ByteRange& range, std::vector<uint8_t>& out) {
        ++self->sectionReads;
        // Checked before any iterator is formed, because an inverted or overlong range would make
        // the copy below undefined. The counter has already gone up, so a refused read counts too.
        if (range.begin > range.end || range.end > self->bytes.size())
            return ResultCode::IOError;
        // A fresh allocation of exactly the range, so that ASan sees any overread.
        out = std::vector<uint8_t>(
            self->bytes.begin() + ptrdiff_t(range.begin), self->bytes.begin() + ptrdiff_t(range.end));
        return ResultCode::Success;
    };
    return file;
}

// Keeps one history per channel between calls to Read, and what a read costs depends on the reads
// before it. A test that needs a cold start makes a new reader. The file must outlive it.
struct ChannelReader {
    const ChannelFile& file;
    TransformChannelState geometry = TransformChannelState::Geometry();
    TransformChannelState sockets = TransformChannelState::Socket();

    ChannelReader(const ChannelFile& channelFile, const Sequence& sequence)
        : file(channelFile)
    {
        // The attributes must be in the sequence's order, since their positions give the mask bits
        // and the row slots. The socket state gets none, so its rows are the 12 transform words.
        for (const GeometryAttribute& attribute : sequence.attributes)
            geometry.geometryAttributes.push_back({ attribute.type, attribute.components, attribute.dataType });
    }

    // Reads geometry first and sockets second, and stops at the first failure. After a geometry
    // error the socket records and the socket history are untouched by this call, so the two
    // histories can stand at different frames.
    ResultCode Read(const Sequence& sequence, uint32_t frame, TransformRecords& geometryRecords,
        TransformRecords& socketRecords, std::string& error)
    {
        const ChannelSectionSource source { file.decoder.GetFrameDirectory().entries, file.readSection };
        const FrameDirectoryEntry& entry = file.decoder.GetFrameDirectory().entries.at(frame);
        ResultCode result
            = ReadTransformSection(source, geometry, sequence.geometryCount, frame, entry, geometryRecords, error);
        if (result != ResultCode::Success)
            return result;
        return ReadTransformSection(source, sockets, sequence.socketCount, frame, entry, socketRecords, error);
    }
};

// An ASSERT in here ends only this function, not the calling test. The size checks come first
// because the loops index the records without bounds checks.
void ExpectRecordsOfFrame(const Sequence& sequence, uint32_t frameIndex, const TransformRecords& geometryRecords,
    const TransformRecords& socketRecords)
{
    SCOPED_TRACE("frame " + std::to_string(frameIndex));
    const EncodedFrame& frame = sequence.frames[frameIndex];
    ASSERT_EQ(geometryRecords.transforms.size(), sequence.geometryCount);
    ASSERT_EQ(geometryRecords.attributeMasks.size(), sequence.geometryCount);
    ASSERT_EQ(geometryRecords.attributeValues.size(), sequence.geometryCount);
    for (uint32_t g = 0; g < sequence.geometryCount; ++g) {
        // A frame may hold fewer transforms than the sequence has geometries. The rest must read
        // as identity, just as a missing mask must read as 0.
        const TransformMatrix expected
            = g < frame.geometryTransforms.size() ? WithLastRowRestored(frame.geometryTransforms[g]) : kIdentity;
        EXPECT_TRUE(SameBits(geometryRecords.transforms[g], expected)) << "geometry " << g;
        const uint64_t mask = g < frame.geometryAttributeMasks.size() ? frame.geometryAttributeMasks[g] : 0;
        EXPECT_EQ(geometryRecords.attributeMasks[g], mask) << "geometry " << g;
        EXPECT_EQ(geometryRecords.attributeValues[g], sequence.values[frameIndex][g]) << "geometry " << g;
    }
    ASSERT_EQ(socketRecords.transforms.size(), sequence.socketCount);
    for (uint32_t s = 0; s < sequence.socketCount; ++s) {
        const TransformMatrix expected
            = s < frame.socketTransforms.size() ? WithLastRowRestored(frame.socketTransforms[s]) : kIdentity;
        EXPECT_TRUE(SameBits(socketRecords.transforms[s], expected)) << "socket " << s;
        // Socket records still have a mask and a value list per transform; both are simply without
        // content.
        EXPECT_EQ(socketRecords.attributeMasks[s], 0u);
        EXPECT_TRUE(socketRecords.attributeValues[s].empty());
    }
}

// Six components in all, so a row has 12 + 2 + 6 = 20 words. The slots start at word 14: attribute
// 0 takes words 14 to 16, attribute 1 word 17 and attribute 2 words 18 and 19.
const std::vector<GeometryAttribute> kThreeAttributes = {
    { 5, 3, nullptr, 0 },
    { 7, 1, nullptr, 1 },
    { 6, 2, nullptr, 0 },
};

// Where frame f's block of the geometry channel lies in the file image.
ByteRange GeometryBlockRange(const ChannelFile& file, uint32_t frame)
{
    return file.decoder.GetFrameDirectory().entries.at(frame).geometryTransformsRange;
}

} // namespace

TEST(TransformChannels, RowWordsCountMaskAndSlotsOnlyWithAttributes)
{
    // Twelve of the sixteen matrix elements are stored, and without attributes the two mask words
    // are left out as well.
    EXPECT_EQ(TransformRowWords(std::span<const GeometryAttribute>()), 12u);
    const std::vector<GeometryAttribute> one = { { 5, 3, nullptr, 0 } };
    // 12 transform words, 2 mask words and 3 components.
    EXPECT_EQ(TransformRowWords(one), 17u);
    EXPECT_EQ(TransformRowWords(kThreeAttributes), 20u);
    // The reader's entry type must give the same width as the writer's attribute type: 12 + 2 + 3
    // + 1 = 18. If the two disagreed, a reader would refuse blocks the writer made.
    const std::vector<GeometryAttributeEntry> entries = { { 5, 3, 0 }, { 7, 1, 1 } };
    EXPECT_EQ(TransformRowWords(entries), 18u);
}

TEST(TransformChannels, RowsLaidOutByHand)
{
    EncodedFrame frame;
    TransformMatrix m;
    // Each element holds its position plus one, so the dropped elements would show up as 4, 8, 12
    // or 16 if they slipped into a row.
    for (int i = 0; i < 16; ++i)
        m[i] = float(i + 1);
    frame.geometryTransforms = { m }; // the second geometry has none: identity
    // Attributes 0 and 2 are on, so the five packed values split into three and two. Attribute 1
    // is off and its slot must be filled with zero, which shifts the last two values to words 18
    // and 19.
    frame.geometryAttributeMasks = { 0b101 }; // the second geometry has none: 0
    frame.geometryAttributeValues = { 0xA0, 0xA1, 0xA2, 0xC0, 0xC1 };

    const std::vector<uint32_t> rows
        = BuildTransformRows(frame, &EncodedFrame::geometryTransforms, 2, kThreeAttributes);
    const uint32_t one = Bits(1.0f);
    std::vector<uint32_t> expected = { // geometry 0: elements 0-2, 4-6, 8-10, 12-14; mask; slots 3 + 1 + 2
        Bits(1), Bits(2), Bits(3), Bits(5), Bits(6), Bits(7), Bits(9), Bits(10), Bits(11), Bits(13), Bits(14), Bits(15),
        0b101, 0, 0xA0, 0xA1, 0xA2, 0, 0xC0, 0xC1,
        // geometry 1: identity, mask 0, zero slots
        one, 0, 0, 0, one, 0, 0, 0, one, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    };
    EXPECT_EQ(rows, expected);

    // Without attributes the rows hold the transforms alone; a high mask word is kept.
    frame.geometryAttributeMasks = { uint64_t(1) << 40 | 1 };
    EXPECT_EQ(BuildTransformRows(frame, &EncodedFrame::geometryTransforms, 1, {}),
        std::vector<uint32_t>(expected.begin(), expected.begin() + 12));
    const std::vector<GeometryAttribute> wide = { { 5, 1, nullptr, 0 } };
    // Bits 0 and 32 are set, so the low mask word at index 12 and the high one at index 13 are
    // both 1. The value follows at index 14.
    frame.geometryAttributeMasks = { 0x100000001ull };
    frame.geometryAttributeValues = { 0xB0 };
    const std::vector<uint32_t> maskRows = BuildTransformRows(frame, &EncodedFrame::geometryTransforms, 1, wide);
    EXPECT_EQ(maskRows[12], 1u);
    EXPECT_EQ(maskRows[13], 1u);
    EXPECT_EQ(maskRows[14], 0xB0u);
}

TEST(TransformChannels, KeyFramesCarryNoPredictorAndStaticChannelsStoreTwoBlocks)
{
    // Moving: every 16th frame is a key frame; Linear never in the second frame of a group.
    const Sequence moving = MakeSequence(50, 3, 0, kThreeAttributes, 1);
    const std::vector<std::vector<uint8_t>> blocks
        = EncodeChannels(Pointers(moving.frames), &EncodedFrame::geometryTransforms, 3, kThreeAttributes);
    ASSERT_EQ(blocks.size(), 50u);
    bool sawPrediction = false;
    for (size_t f = 0; f < blocks.size(); ++f) {
        const uint8_t predictor = BlockPredictor(blocks[f]);
        if (f % 16 == 0) {
            EXPECT_EQ(predictor, 0) << "frame " << f;
        }
        // Linear needs the two frames before it, and a prediction may not reach past its key
        // frame. Frame 17 has only frame 16 in its group, so Linear is ruled out there.
        if (f % 16 == 1) {
            EXPECT_NE(predictor, uint8_t(ChannelPredictor::Linear)) << "frame " << f;
        }
        sawPrediction |= predictor != 0;
    }
    // Without this the checks above would also pass for an encoder that stores every frame without
    // a predictor.
    EXPECT_TRUE(sawPrediction);

    // Static: the key frames repeat frame 0's block; every other frame is the
    // all-zero Xor block, which ties with Delta and Linear and keeps the lower number.
    std::vector<EncodedFrame> still(40);
    for (EncodedFrame& frame : still)
        frame.geometryTransforms
            = { kIdentity, WithLastRowRestored(MakeSequence(1, 1, 0, {}, 2).frames[0].geometryTransforms[0]) };
    const std::vector<std::vector<uint8_t>> stillBlocks
        = EncodeChannels(Pointers(still), &EncodedFrame::geometryTransforms, 2, {});
    EXPECT_EQ(BlockPredictor(stillBlocks[0]), 0);
    EXPECT_EQ(BlockPredictor(stillBlocks[1]), uint8_t(ChannelPredictor::Xor));
    for (size_t f = 0; f < stillBlocks.size(); ++f)
        EXPECT_EQ(stillBlocks[f], stillBlocks[f % 16 == 0 ? 0 : 1]) << "frame " << f;
    // Starts at a value that is none of the expected predictors. The block is decoded as 2 rows of
    // 12 words, hence the 24 zero residuals.
    uint8_t predictor = 0xFF;
    std::vector<uint32_t> residuals;
    ASSERT_TRUE(DecodeIntegerBlock(stillBlocks[1], 2, 12, predictor, residuals));
    EXPECT_EQ(residuals, std::vector<uint32_t>(24, 0));
}

TEST(TransformChannels, EncodeChannelsIdenticalOnOneThreadAndAllThreads)
{
    // Seventy frames make several groups of 16 and a last one of 6, so there is work to divide and
    // an uneven rest.
    const Sequence sequence = MakeSequence(70, 6, 2, kThreeAttributes, 3);
    const std::vector<const EncodedFrame*> frames = Pointers(sequence.frames);
    std::vector<std::vector<uint8_t>> serialGeometry;
    std::vector<std::vector<uint8_t>> serialSockets;
    {
        // The limit ends with this block, so the two calls after it run without it. The serial
        // results are declared outside to survive the scope.
        Orvalo::Platform::ScopedParallelismLimit limit(1);
        serialGeometry = EncodeChannels(frames, &EncodedFrame::geometryTransforms, 6, kThreeAttributes);
        serialSockets = EncodeChannels(frames, &EncodedFrame::socketTransforms, 2, {});
    }
    EXPECT_EQ(EncodeChannels(frames, &EncodedFrame::geometryTransforms, 6, kThreeAttributes), serialGeometry);
    EXPECT_EQ(EncodeChannels(frames, &EncodedFrame::socketTransforms, 2, {}), serialSockets);
}

// Reading in order, each frame should cost one block per channel, key frames included, because the
// history already holds what the next prediction needs.
TEST(TransformChannels, RoundTripInOrderDecodesOneBlockPerFrame)
{
    struct Case {
        const char* name;
        uint32_t geometries;
        uint32_t sockets;
        std::vector<GeometryAttribute> attributes;
    };
    const std::vector<Case> cases = {
        { "attributes and sockets", 4, 3, kThreeAttributes },
        { "no attributes", 3, 1, {} },
        { "no sockets", 2, 0, { { 5, 3, nullptr, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sequence sequence = MakeSequence(45, c.geometries, c.sockets, c.attributes, 4);
        std::unique_ptr<ChannelFile> file = WriteChannelFile(sequence);
        ChannelReader reader(*file, sequence);
        // The geometry channel is present in every case, and the socket channel only when there
        // are sockets.
        const uint64_t channels = c.sockets > 0 ? 2 : 1;
        for (uint32_t f = 0; f < sequence.frames.size(); ++f) {
            // New records for each frame, so values left from the frame before cannot pass as
            // decoded ones.
            TransformRecords geometryRecords;
            TransformRecords socketRecords;
            std::string error;
            const uint64_t readsBefore = file->sectionReads;
            ASSERT_EQ(reader.Read(sequence, f, geometryRecords, socketRecords, error), ResultCode::Success) << error;
            EXPECT_EQ(file->sectionReads - readsBefore, channels) << "frame " << f;
            ExpectRecordsOfFrame(sequence, f, geometryRecords, socketRecords);
            if (c.sockets == 0) {
                EXPECT_TRUE(file->decoder.GetFrameDirectory().entries[f].socketTransformsRange.Empty());
            }
        }
    }
}

TEST(TransformChannels, WalksFromTheKeyFrameOrContinuesFromHistory)
{
    const Sequence sequence = MakeSequence(60, 3, 0, kThreeAttributes, 5);
    std::unique_ptr<ChannelFile> file = WriteChannelFile(sequence);
    ChannelReader reader(*file, sequence);
    // (frame, blocks decoded): a jump walks from its key frame, the next frame
    // continues, a step back walks again, the same frame again decodes nothing.
    const std::vector<std::pair<uint32_t, uint64_t>> steps = { { 37, 6 }, { 38, 1 }, { 36, 5 }, { 36, 0 }, { 37, 1 },
        { 48, 1 }, { 49, 1 }, { 50, 1 }, { 15, 16 }, { 16, 1 }, { 17, 1 }, { 18, 1 }, { 0, 1 }, { 2, 3 } };
    // Key frames lie at multiples of 16. Frame 37 walks 32 to 37, six blocks; 36 after 38 walks 32
    // to 36, five; 48 is a key frame and needs only itself; 15 walks 0 to 15, sixteen. Frame 2
    // after frame 0 is not the next frame, so it starts over at 0 and takes three.
    for (const auto& [frame, blocks] : steps) {
        TransformRecords geometryRecords;
        TransformRecords socketRecords;
        std::string error;
        const uint64_t readsBefore = file->sectionReads;
        ASSERT_EQ(reader.Read(sequence, frame, geometryRecords, socketRecords, error), ResultCode::Success) << error;
        EXPECT_EQ(file->sectionReads - readsBefore, blocks) << "frame " << frame;
        ExpectRecordsOfFrame(sequence, frame, geometryRecords, socketRecords);
        // The history must follow every read, including a step back and a repeat, because the next
        // read decides from it whether it can continue. The index is signed because -1 marks an
        // empty history.
        EXPECT_EQ(reader.geometry.last.frameIndex, int64_t(frame));
    }
}

TEST(TransformChannels, RandomAccessRoundTripWithThreadsMatchesOneThread)
{
    const Sequence sequence = MakeSequence(90, 5, 2, kThreeAttributes, 6);
    std::unique_ptr<ChannelFile> serialFile;
    {
        // Only this one write is limited to a single thread; the second file is written after the
        // limit has ended.
        Orvalo::Platform::ScopedParallelismLimit limit(1);
        serialFile = WriteChannelFile(sequence);
    }
    std::unique_ptr<ChannelFile> file = WriteChannelFile(sequence);
    // The sizes are compared first because a mismatch prints two readable numbers, while the byte
    // comparison reports only false.
    EXPECT_EQ(file->bytes.size(), serialFile->bytes.size());
    // The file id is the same fixed value, so the images match byte for byte.
    EXPECT_TRUE(file->bytes == serialFile->bytes);

    ChannelReader reader(*file, sequence);
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> pick(0, uint32_t(sequence.frames.size() - 1));
    // Every third read asks for the frame after the last one. After frame 89 of the 90 there is
    // none, so a random frame is picked instead.
    for (int i = 0; i < 200; ++i) {
        // Mostly jumps, sometimes the next frame, so both walks are exercised.
        const uint32_t frame = i % 3 == 2 && reader.geometry.last.frameIndex + 1 < int64_t(sequence.frames.size())
            ? uint32_t(reader.geometry.last.frameIndex + 1)
            : pick(random);
        TransformRecords geometryRecords;
        TransformRecords socketRecords;
        std::string error;
        ASSERT_EQ(reader.Read(sequence, frame, geometryRecords, socketRecords, error), ResultCode::Success) << error;
        ExpectRecordsOfFrame(sequence, frame, geometryRecords, socketRecords);
    }
}

TEST(TransformChannels, HistoryWithoutTheFrameBeforeFallsBackToTheKeyFrame)
{
    // A smoothly accelerating translation makes Linear the cheapest predictor.
    std::vector<EncodedFrame> frames(12);
    // Elements 12 and 13 follow f * f and 3 * f * f + 1, so element 12 runs 0, 1, 4, 9, 16, 25,
    // 36. The step between frames grows steadily, which repeating the last value does not capture.
    for (size_t f = 0; f < frames.size(); ++f) {
        TransformMatrix m = kIdentity;
        m[12] = float(f * f);
        m[13] = float(3 * f * f + 1);
        frames[f].frameNumber = int32_t(f);
        frames[f].geometryTransforms = { m };
    }
    Sequence sequence;
    sequence.geometryCount = 1;
    sequence.frames = frames;
    // One empty value list per frame and geometry. ExpectRecordsOfFrame indexes this table even
    // when the sequence has no attributes.
    sequence.values.assign(frames.size(), std::vector<std::vector<uint32_t>>(1));
    std::unique_ptr<ChannelFile> file = WriteChannelFile(sequence);
    ChannelReader reader(*file, sequence);
    TransformRecords geometryRecords;
    TransformRecords socketRecords;
    std::string error;
    // Walks from frame 0 to 5 and leaves frame 5 as the last table and frame 4 as the one before
    // it.
    ASSERT_EQ(reader.Read(sequence, 5, geometryRecords, socketRecords, error), ResultCode::Success);

    std::vector<uint8_t> block6;
    // This direct fetch raises the read counter too, so the counter is sampled only afterwards.
    ASSERT_EQ(file->readSection(GeometryBlockRange(*file, 6), block6), ResultCode::Success);
    // A precondition of the test: with a predictor that needs just one table, frame 5 would be
    // enough and the fallback would not run.
    ASSERT_EQ(BlockPredictor(block6), uint8_t(ChannelPredictor::Linear));
    // Forget frame 4: frame 6 follows the last frame but its Linear block needs
    // two tables, so the reader decodes the group from frame 0 instead.
    reader.geometry.previous = ChannelHistorySlot();
    const uint64_t readsBefore = file->sectionReads;
    ASSERT_EQ(reader.Read(sequence, 6, geometryRecords, socketRecords, error), ResultCode::Success) << error;
    // Block 6 is fetched once, which reveals that it needs the missing table, and then blocks 0 to
    // 6 are decoded in turn: 1 + 7 reads.
    EXPECT_EQ(file->sectionReads - readsBefore, 1u + 7u);
    ExpectRecordsOfFrame(sequence, 6, geometryRecords, socketRecords);
    // The fallback fills both history slots again, so a following frame 7 could use Linear without
    // another walk.
    EXPECT_EQ(reader.geometry.previous.frameIndex, 5);
}

// Each case alters one header field of one geometry block: the row count at byte 0, the row width
// at byte 4 or the predictor at byte 8. The read frame may lie after the damaged one, as with 22
// and 20, since the walk from key frame 16 passes through it.
TEST(TransformChannels, CorruptBlocksGiveTheirMessages)
{
    const Sequence sequence = MakeSequence(40, 3, 1, kThreeAttributes, 8);
    struct Case {
        // Serves only to label a failure through SCOPED_TRACE.
        const char* name;
        uint32_t frame; // whose block is altered
        uint32_t goodFrame; // read first, its walk does not touch the damage
        uint32_t readFrame;
        // Receives the whole file image and the range of the chosen block, so offsets inside the
        // block must be added to the range's begin.
        std::function<void(std::vector<uint8_t>&, const ByteRange&)> alter;
        std::string message;
    };
    const std::string prefix = "The geometry transforms section ";
    const std::vector<Case> cases = {
        { "key frame with a predictor", 16, 1, 16, [](auto& bytes, const ByteRange& r) { bytes[r.begin + 8] = 1; },
            prefix + "has residuals against a frame before its key frame" },
        { "Linear in the second frame of a group", 17, 1, 17,
            [](auto& bytes, const ByteRange& r) { bytes[r.begin + 8] = 3; },
            prefix + "has residuals against a frame before its key frame" },
        { "unknown predictor", 20, 1, 22, [](auto& bytes, const ByteRange& r) { bytes[r.begin + 8] = 4; },
            prefix + "does not decode" },
        { "wrong row count", 0, 17, 3, [](auto& bytes, const ByteRange& r) { bytes[r.begin] += 1; },
            prefix + "does not decode" },
        { "wrong row width", 33, 1, 33, [](auto& bytes, const ByteRange& r) { bytes[r.begin + 4] += 4; },
            prefix + "does not decode" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file, as the alteration would otherwise carry over into the
        // next case.
        std::unique_ptr<ChannelFile> file = WriteChannelFile(sequence);
        // The decoder is already open, so the directory is intact and only the block content
        // served by readSection is damaged.
        c.alter(file->bytes, GeometryBlockRange(*file, c.frame));
        ChannelReader reader(*file, sequence);
        TransformRecords geometryRecords;
        TransformRecords socketRecords;
        std::string error;
        // Fills the history from another group, which gives the checks after the failed read
        // something to compare with.
        ASSERT_EQ(reader.Read(sequence, c.goodFrame, geometryRecords, socketRecords, error), ResultCode::Success);
        EXPECT_EQ(reader.Read(sequence, c.readFrame, geometryRecords, socketRecords, error), ResultCode::FileCorrupted);
        EXPECT_EQ(error, c.message);
        // A failed read leaves the history as it was.
        EXPECT_EQ(reader.geometry.last.frameIndex, int64_t(c.goodFrame));
        // The walk may already have decoded good frames of the new group, such as 16 to 19 before
        // the damaged 20. None of them may end up in the history.
        EXPECT_EQ(reader.geometry.previous.frameIndex, int64_t(c.goodFrame) - 1);
    }
}

// Frame 0 is a key frame that stands alone, while frame 9 is reached by a walk whose earlier
// blocks are intact, so the refusal is checked at the start and at the end of a walk.
TEST(TransformChannels, EveryTruncationAndOneExtraWordAreRefused)
{
    const Sequence sequence = MakeSequence(20, 2, 0, kThreeAttributes, 9);
    std::unique_ptr<ChannelFile> file = WriteChannelFile(sequence);
    for (uint32_t frame : { 0u, 9u }) {
        const ByteRange range = GeometryBlockRange(*file, frame);
        const std::vector<uint8_t> block(
            file->bytes.begin() + ptrdiff_t(range.begin), file->bytes.begin() + ptrdiff_t(range.end));
        std::vector<std::vector<uint8_t>> variants;
        // Every proper prefix is tried, starting with zero bytes, so each cut inside the header or
        // the payload is covered.
        for (size_t size = 0; size < block.size(); ++size)
            variants.emplace_back(block.begin(), block.begin() + ptrdiff_t(size));
        variants.push_back(block);
        // Four zero bytes after the complete block: surplus data must be refused even though
        // everything before it is well formed.
        variants.back().insert(variants.back().end(), 4, 0);
        for (const std::vector<uint8_t>& variant : variants) {
            SCOPED_TRACE("frame " + std::to_string(frame) + ", " + std::to_string(variant.size()) + " bytes");
            // Only the altered frame's range is served differently, in a fresh allocation.
            SectionReader readSection = [&](const ByteRange& r, std::vector<uint8_t>& out) {
                // The altered block is recognised by its range, so the other frames of the walk
                // are served unchanged from the image.
                if (r == range)
                    out = std::vector<uint8_t>(variant);
                else
                    out = std::vector<uint8_t>(
                        file->bytes.begin() + ptrdiff_t(r.begin), file->bytes.begin() + ptrdiff_t(r.end));
                return ResultCode::Success;
            };
            // A new state per variant. History from an earlier variant could otherwise shorten the
            // walk.
            TransformChannelState state = TransformChannelState::Geometry();
            for (const GeometryAttribute& attribute : kThreeAttributes)
                state.geometryAttributes.push_back({ attribute.type, attribute.components, attribute.dataType });
            TransformRecords records;
            std::string error;
            const std::span<const FrameDirectoryEntry> entries = file->decoder.GetFrameDirectory().entries;
            EXPECT_EQ(ReadTransformSection({ entries, readSection }, state, 2, frame, entries[frame], records, error),
                ResultCode::FileCorrupted);
            EXPECT_EQ(error, "The geometry transforms section does not decode");
        }
    }
}

TEST(TransformChannels, RandomDamageNeverCrashes)
{
    const Sequence sequence = MakeSequence(34, 3, 1, kThreeAttributes, 10);
    std::unique_ptr<ChannelFile> pristine = WriteChannelFile(sequence);
    // Taken once from an undamaged file and used for all trials, which works because each trial
    // writes the same sequence and so gets the same layout.
    const ByteRange segment = pristine->decoder.GetFrameInfoSegmentRange();
    std::mt19937 random(11);
    for (int trial = 0; trial < 150; ++trial) {
        std::unique_ptr<ChannelFile> file = WriteChannelFile(sequence);
        // One to four flips per trial. Two flips may hit the same bit and cancel out, which does
        // no harm because an undamaged read is accepted as well.
        for (int flips = 0; flips < 1 + trial % 4; ++flips) {
            const uint64_t at = segment.begin + random() % (segment.end - segment.begin);
            file->bytes[at] ^= uint8_t(1u << (random() % 8));
        }
        ChannelReader reader(*file, sequence);
        // The reader is kept for all six reads, so reads after a failure start from whatever
        // history that failure left behind.
        for (int read = 0; read < 6; ++read) {
            TransformRecords geometryRecords;
            TransformRecords socketRecords;
            std::string error;
            const uint32_t frame = uint32_t(random() % sequence.frames.size());
            const ResultCode result = reader.Read(sequence, frame, geometryRecords, socketRecords, error);
            // Success is accepted without comparing values, since a flipped bit can still decode
            // to other numbers. A failure must be FileCorrupted: the directory was read before the
            // damage, so the ranges themselves remain valid.
            if (result != ResultCode::Success) {
                EXPECT_EQ(result, ResultCode::FileCorrupted);
                EXPECT_TRUE(error.starts_with("The geometry transforms section ")
                    || error.starts_with("The socket transforms section "))
                    << error;
            }
        }
    }
}

TEST(TransformChannels, ReaderFailuresOutsideTheBlocks)
{
    const Sequence sequence = MakeSequence(20, 2, 1, {}, 12);
    std::unique_ptr<ChannelFile> file = WriteChannelFile(sequence);
    const std::span<const FrameDirectoryEntry> entries = file->decoder.GetFrameDirectory().entries;
    TransformRecords records;
    // Leftover entries, so that the check after the refused read shows the records are emptied on
    // failure too.
    records.transforms.resize(3);
    std::string error;

    // A channel range stored for a sequence that has nothing to transform.
    TransformChannelState sockets = TransformChannelState::Socket();
    FrameDirectoryEntry entry;
    // Any range that is not empty will do; with zero transforms it is refused whatever it holds.
    // The empty range set further down is the valid form of the same situation.
    entry.socketTransformsRange = { 64, 128 };
    EXPECT_EQ(ReadTransformSection({ entries, file->readSection }, sockets, 0, 0, entry, records, error),
        ResultCode::FileCorrupted);
    EXPECT_EQ(error, "The socket transforms section is present without anything to transform");
    EXPECT_TRUE(records.transforms.empty());
    entry.socketTransformsRange = {};
    EXPECT_EQ(ReadTransformSection({ entries, file->readSection }, sockets, 0, 0, entry, records, error),
        ResultCode::Success);

    // A failed section read keeps its code and reads "<channel>: <message>".
    SectionReader failing = [](const ByteRange&, std::vector<uint8_t>&) { return ResultCode::IOError; };
    TransformChannelState geometry = TransformChannelState::Geometry();
    EXPECT_EQ(
        ReadTransformSection({ entries, failing }, geometry, 2, 3, entries[3], records, error), ResultCode::IOError);
    EXPECT_EQ(error, "geometry transforms: I/O Error.");
    // The index is still -1, so the failed read has not marked any frame as available for later
    // predictions.
    EXPECT_EQ(geometry.last.frameIndex, -1);

    // A frame the directory does not have, and an empty directory.
    std::vector<uint32_t> table;
    // The sequence has frames 0 to 19, so index 20 is the first one past the end. With an empty
    // directory even index 0 is out of range.
    EXPECT_EQ(
        ReadPredictedSection({ entries, file->readSection }, geometry, 2, 20, table, error), ResultCode::FileCorrupted);
    EXPECT_EQ(error, "The geometry transforms section references an invalid frame");
    EXPECT_EQ(ReadPredictedSection({ {}, file->readSection }, geometry, 2, 0, table, error), ResultCode::FileCorrupted);
    EXPECT_EQ(error, "The geometry transforms section references an invalid frame");
}

TEST(TransformChannels, MaskBitOfAMissingAttributeIsAnInvalidRecord)
{
    // In frame 1 geometry 0 has mask (0 + 1 / 9) % 4 = 0 and so no values. Setting bit 2 adds none
    // either, so the packed value list stays consistent and the mask alone is wrong.
    Sequence sequence = MakeSequence(3, 2, 0, { { 5, 2, nullptr, 0 }, { 6, 1, nullptr, 0 } }, 13);
    // Bit 2 names a third attribute the sequence does not have.
    sequence.frames[1].geometryAttributeMasks[0] |= 0b100;
    std::unique_ptr<ChannelFile> file = WriteChannelFile(sequence);
    ChannelReader reader(*file, sequence);
    TransformRecords geometryRecords;
    TransformRecords socketRecords;
    std::string error;
    ASSERT_EQ(reader.Read(sequence, 0, geometryRecords, socketRecords, error), ResultCode::Success);
    // The block itself decodes, and the refusal comes from checking the record's mask. That is why
    // the message differs from the one for a block that does not decode.
    EXPECT_EQ(reader.Read(sequence, 1, geometryRecords, socketRecords, error), ResultCode::FileCorrupted);
    EXPECT_EQ(error, "The geometry transforms section has an invalid transform record");
}

TEST(TransformChannels, DecodeTransformRecordsChecksTheRowShape)
{
    TransformChannelState state = TransformChannelState::Geometry();
    state.geometryAttributes = { { 5, 3, 0 }, { 7, 1, 1 } }; // rows of 18 words
    std::vector<uint32_t> row(18, 0);
    for (uint32_t i = 0; i < 12; ++i)
        row[i] = Bits(float(i + 1));
    // Only attribute 1 is on. Its slot follows the three words of attribute 0, at 12 + 2 + 3 = 17,
    // so the word placed there must be the single value returned.
    row[12] = 0b10;
    row[17] = 0xDEADBEEF;
    row[14] = 0x11; // slot of attribute 0, whose bit is clear
    TransformRecords records;
    records.attributeValues = { { 1, 2, 3 } }; // cleared on every decode
    ASSERT_TRUE(DecodeTransformRecords(row, state, 1, records));
    // The twelve words fill the first three elements of each group of four, and the fourth is
    // restored as 0, 0, 0 and 1.
    const TransformMatrix expected = { 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1 };
    EXPECT_TRUE(SameBits(records.transforms[0], expected));
    EXPECT_EQ(records.attributeMasks[0], 0b10u);
    EXPECT_EQ(records.attributeValues[0], std::vector<uint32_t>({ 0xDEADBEEF }));

    row[13] = 1; // bit 32: far above the two attributes
    EXPECT_FALSE(DecodeTransformRecords(row, state, 1, records));
    // Put back to a valid mask, so that the refusals below can come only from the number of words.
    row[13] = 0;
    // Fewer values than records need.
    EXPECT_FALSE(DecodeTransformRecords(std::span<const uint32_t>(row).first(17), state, 1, records));
    // Two records of 18 words need 36, and only 18 are given.
    EXPECT_FALSE(DecodeTransformRecords(row, state, 2, records));
}
