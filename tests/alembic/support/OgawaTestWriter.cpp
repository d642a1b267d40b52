// The test Ogawa writer: nodes appended in order, children before their parents, the root group
// last.
#include "OgawaTestWriter.h"

#include "AlembicTestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace OrvaloAlembicTest {

using namespace Alembic::Util;

namespace {

    // The top bit of a child entry tells data from a group; the other bits are the file offset.
    // The bit alone, with offset 0, stands for empty data.
    constexpr uint64_t kDataBit = 0x8000000000000000ull;
    // The largest finite double divided by 32, which Alembic stores as the time per cycle to mark
    // acyclic sampling.
    constexpr double kAcyclicTimePerCycle = 1.7976931348623157e308 / 32.0;

    // The type T fixes how many bytes are written, so callers that lay out the file name it
    // explicitly. The memcpy allows any offset, aligned or not.
    template <class T> void Put(std::vector<uint8_t>& out, T value)
    {
        const size_t at = out.size();
        out.resize(at + sizeof(T));
        std::memcpy(out.data() + at, &value, sizeof(T));
    }

    template <class T> std::vector<uint8_t> ValueBytes(const std::vector<T>& values)
    {
        std::vector<uint8_t> out;
        for (T value : values) {
            Put(out, value);
        }
        return out;
    }

    // Holds the growing file image. Data and Group append a node and return the entry its parent
    // must store, so a parent can only be written once its children's entries are known.
    class NodeWriter {
    public:
        // The first 16 bytes are kept for the file header, which WriteTestArchive fills in last.
        // They also ensure that no node starts at offset 0, leaving 0 free to mean an empty group.
        NodeWriter()
            : bytes(16, 0)
        {
        }

        // The returned offset points at the 8-byte length, not at the payload. A 4-byte payload
        // written first lies at 16, and the next node starts at 28.
        uint64_t Data(const std::vector<uint8_t>& payload)
        {
            if (payload.empty()) {
                return kDataBit;
            }
            const uint64_t offset = bytes.size();
            Put<uint64_t>(bytes, payload.size());
            bytes.insert(bytes.end(), payload.begin(), payload.end());
            return offset | kDataBit;
        }

        // A group is a child count followed by one 8-byte entry per child, so six children take 56
        // bytes. An empty group takes no space.
        uint64_t Group(const std::vector<uint64_t>& children)
        {
            if (children.empty()) {
                return 0;
            }
            const uint64_t offset = bytes.size();
            Put<uint64_t>(bytes, children.size());
            for (uint64_t child : children) {
                Put<uint64_t>(bytes, child);
            }
            return offset;
        }

        std::vector<uint8_t> bytes;
    };

    // Sizes in a header: 1, 2 or 4 bytes, by the largest number written.
    uint32_t SizeHint(uint64_t largest) { return largest <= 0xFF ? 0 : largest <= 0xFFFF ? 1 : 2; }

    // The hint must come from the largest number in the same header, because the casts drop higher
    // bits. A largest value of 300 gives hint 1, and then even small numbers there take two bytes.
    void PutSized(std::vector<uint8_t>& out, uint32_t hint, uint64_t value)
    {
        if (hint == 0) {
            Put<uint8_t>(out, static_cast<uint8_t>(value));
        } else if (hint == 1) {
            Put<uint16_t>(out, static_cast<uint16_t>(value));
        } else {
            Put<uint32_t>(out, static_cast<uint32_t>(value));
        }
    }

    // The 16-byte digest covers the payload alone and comes before it, so 12 bytes of values
    // become 28 bytes of data.
    std::vector<uint8_t> SampleData(const std::vector<uint8_t>& payload)
    {
        const Digest digest = Murmur3Digest(payload.data(), payload.size());
        std::vector<uint8_t> data(digest.begin(), digest.end());
        data.insert(data.end(), payload.begin(), payload.end());
        return data;
    }

    // Declared ahead because compounds nest: WriteCompound and WriteProperty call each other.
    uint64_t WriteProperty(NodeWriter& writer, const TestProperty& property, std::vector<uint8_t>& headers);

    // The group of a compound: its sub-properties, then their headers.
    uint64_t WriteCompound(NodeWriter& writer, const std::vector<TestProperty>& properties)
    {
        std::vector<uint64_t> children;
        std::vector<uint8_t> headers;
        // Each call adds one child entry and one header, so the nth header describes the nth
        // child. Changing one order without the other would pair names with the wrong data.
        for (const TestProperty& property : properties) {
            children.push_back(WriteProperty(writer, property, headers));
        }
        if (children.empty()) {
            return 0;
        }
        // The headers go last because they are complete only after the loop, and a reader looks
        // for them in the group's final entry.
        children.push_back(writer.Data(headers));
        return writer.Group(children);
    }

    // Returns the entry of the property's own group and appends its header to the parent's list.
    // Sub-properties of a compound use a separate list made in WriteCompound.
    uint64_t WriteProperty(NodeWriter& writer, const TestProperty& property, std::vector<uint8_t>& headers)
    {
        uint64_t group = 0;
        const uint64_t stored = property.samples.size();
        // A declared count of 0 means as many samples as are stored. A larger one describes
        // samples that repeat the last stored value.
        const uint64_t declared = property.declaredSamples != 0 ? property.declaredSamples : stored;
        if (property.kind == TestProperty::kCompound) {
            group = WriteCompound(writer, property.properties);
        } else {
            std::vector<uint64_t> children;
            for (const std::vector<uint8_t>& payload : property.samples) {
                // An empty sample carries no digest; it is just the empty data entry. It still
                // takes its place, so later samples keep their index.
                children.push_back(payload.empty() ? kDataBit : writer.Data(SampleData(payload)));
                if (property.kind == TestProperty::kArray) {
                    children.push_back(kDataBit); // dimensions from the payload size
                }
            }
            group = writer.Group(children);
        }

        uint32_t info = 0;
        // One hint serves all the sized numbers of the header, so the largest of them decides. The
        // change indices written below fit as well, provided the declared count is not less than
        // the stored one.
        const uint64_t largest = std::max<uint64_t>({ declared, uint64_t { property.name.size() },
            uint64_t { property.metadata.size() }, uint64_t { property.timeSampling } });
        const uint32_t hint = SizeHint(largest);
        // The info word packs the kind in bits 0-1, the hint in 2-3, the pod in 4-7, flags from 8,
        // the extent in 12-19 and the metadata index from 20. A constant float array of extent 3
        // with short metadata and time sampling 0 gives 0x0FF038A2.
        info |= hint << 2;
        if (!property.metadata.empty()) {
            // Index 0xFF says that the metadata text follows the name in this header instead of
            // being looked up in the archive's shared table, which this writer leaves empty.
            info |= 0xFFu << 20;
        }
        const bool simple = property.kind != TestProperty::kCompound;
        if (simple) {
            info |= property.kind == TestProperty::kScalar ? 1u : 2u;
            info |= uint32_t { property.pod } << 4;
            info |= uint32_t { property.extent } << 12;
            // The flag announces the time sampling index written further down; without it a reader
            // assumes index 0.
            if (property.timeSampling != 0) {
                info |= 0x100;
            }
            if (stored <= 1) {
                info |= 0x800; // constant
            } else {
                info |= 0x200; // every stored sample after the first changed
            }
        }
        Put<uint32_t>(headers, info);
        // The numbers carry no tags, so a reader relies on this order and on the info bits to know
        // which are present. A compound has only its name and metadata.
        if (simple) {
            PutSized(headers, hint, declared);
            // These are the first and last changed indices. With 4 samples stored and 6 declared
            // they are 1 and 3, so samples 4 and 5 repeat sample 3.
            if (stored > 1) {
                PutSized(headers, hint, 1);
                PutSized(headers, hint, stored - 1);
            }
            if (property.timeSampling != 0) {
                PutSized(headers, hint, property.timeSampling);
            }
        }
        PutSized(headers, hint, property.name.size());
        headers.insert(headers.end(), property.name.begin(), property.name.end());
        if (!property.metadata.empty()) {
            PutSized(headers, hint, property.metadata.size());
            headers.insert(headers.end(), property.metadata.begin(), property.metadata.end());
        }
        return group;
    }

    // The group of an object: its properties, its children, then the children's headers and
    // the 32 bytes of hashes a reader ignores.
    uint64_t WriteObject(NodeWriter& writer, const TestObject& object)
    {
        // The property compound is always the first entry, even when it is 0, so child object i
        // sits at entry i + 1.
        std::vector<uint64_t> children { WriteCompound(writer, object.properties) };
        std::vector<uint8_t> headers;
        for (const TestObject& child : object.children) {
            children.push_back(WriteObject(writer, child));
            // Object headers have no size hint: name and metadata lengths always take four bytes.
            Put<uint32_t>(headers, static_cast<uint32_t>(child.name.size()));
            headers.insert(headers.end(), child.name.begin(), child.name.end());
            // One byte selects the metadata: 0 means none, and 0xFF means that a length and the
            // text follow.
            if (child.metadata.empty()) {
                Put<uint8_t>(headers, 0);
            } else {
                Put<uint8_t>(headers, 0xFF);
                Put<uint32_t>(headers, static_cast<uint32_t>(child.metadata.size()));
                headers.insert(headers.end(), child.metadata.begin(), child.metadata.end());
            }
        }
        // This padding also keeps the header data from being empty, so even an object with no
        // properties or children gets a real group.
        headers.resize(headers.size() + 32, 0);
        children.push_back(writer.Data(headers));
        return writer.Group(children);
    }

    // Entries follow one another without an overall count, so the number of stored times is needed
    // to find the next one. An entry with one stored time takes 24 bytes.
    void PutSampling(std::vector<uint8_t>& out, const TestTimeSampling& sampling)
    {
        Put<uint32_t>(out, 0);
        Put<double>(out, sampling.acyclic ? kAcyclicTimePerCycle : sampling.timePerCycle);
        Put<uint32_t>(out, static_cast<uint32_t>(sampling.storedTimes.size()));
        for (double time : sampling.storedTimes) {
            Put<double>(out, time);
        }
    }

} // namespace

// The samples are left empty and the declared count at its default; callers add samples or
// sub-properties afterwards.
TestProperty MakeTestProperty(TestProperty::Kind kind, const std::string& name, const std::string& metadata,
    PlainOldDataType pod, uint8_t extent, uint32_t timeSampling)
{
    TestProperty property;
    property.kind = kind;
    property.name = name;
    property.metadata = metadata;
    property.pod = pod;
    property.extent = extent;
    property.timeSampling = timeSampling;
    return property;
}

std::vector<uint8_t> WriteTestArchive(const TestObject& top, const std::vector<TestTimeSampling>& samplings)
{
    NodeWriter writer;
    std::vector<uint8_t> version;
    Put<int32_t>(version, 0);
    std::vector<uint8_t> libraryVersion;
    Put<int32_t>(libraryVersion, 10812);
    std::vector<uint8_t> timeSamplings;
    // A default sampling always takes index 0, so the caller's list starts at 1: a property with
    // timeSampling 1 uses samplings[0].
    PutSampling(timeSamplings, TestTimeSampling {});
    for (const TestTimeSampling& sampling : samplings) {
        PutSampling(timeSamplings, sampling);
    }
    const uint64_t v0 = writer.Data(version);
    const uint64_t v1 = writer.Data(libraryVersion);
    const uint64_t topGroup = WriteObject(writer, top);
    const uint64_t samplingsEntry = writer.Data(timeSamplings);
    // A reader finds these six entries by position, not by their order in the file. The two empty
    // data entries hold the places of the archive metadata and the shared metadata table and
    // cannot be left out.
    const uint64_t root = writer.Group({ v0, v1, topGroup, kDataBit, samplingsEntry, kDataBit });
    // The buffer is moved out, so the writer must not be used from here on. Only the reserved
    // header remains to be filled.
    std::vector<uint8_t> bytes = std::move(writer.bytes);
    std::memcpy(bytes.data(), "Ogawa", 5);
    // In an Ogawa header this byte marks a file whose writing was finished. The next two hold the
    // format version, high byte first.
    bytes[5] = 0xFF;
    bytes[6] = 0;
    bytes[7] = 1;
    // The root offset is known only after every other node is written. It is a group entry, so it
    // has no data bit.
    std::memcpy(bytes.data() + 8, &root, 8);
    return bytes;
}

namespace {

    // One folder per test process, so that builds testing at once never share a file; removed
    // when the process ends.
    class TestFolder {
    public:
        TestFolder()
            : path(std::filesystem::temp_directory_path()
                / ("orvalo-qrv-alembic-tests-" + std::to_string(static_cast<long>(getpid()))))
        {
            std::filesystem::create_directories(path);
        }
        ~TestFolder()
        {
            // The error_code overload reports failure without throwing, which matters because an
            // exception leaving a destructor ends the process.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        const std::filesystem::path path;
    };

} // namespace

std::string WriteTestFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // Created at the first call and destroyed at normal process exit, so returned paths stay
    // usable for the whole run but not after it.
    static const TestFolder folderOwner;
    const std::filesystem::path& folder = folderOwner.path;
    const std::filesystem::path path = folder / name;
    // Writing the same name again in one process replaces the earlier file, so tests that need
    // both must use different names.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream closes as the function returns, so its buffered bytes are written out before the
    // caller opens the path.
    return path.string();
}

std::vector<uint8_t> FloatBytes(const std::vector<float>& values) { return ValueBytes(values); }
std::vector<uint8_t> Int32Bytes(const std::vector<int32_t>& values) { return ValueBytes(values); }
std::vector<uint8_t> Int8Bytes(const std::vector<int8_t>& values) { return ValueBytes(values); }
std::vector<uint8_t> DoubleBytes(const std::vector<double>& values) { return ValueBytes(values); }

namespace {

    // An Xform of one op with `width` values per sample, one sample per channel entry.
    TestObject OpXform(const std::string& name, uint8_t op, uint8_t width,
        const std::vector<std::vector<double>>& channels, uint32_t timeSampling)
    {
        const auto samples = static_cast<uint32_t>(channels.size());
        TestProperty inherits = MakeTestProperty(TestProperty::kScalar, ".inherits", "", kBooleanPOD, 1, timeSampling);
        TestProperty ops = MakeTestProperty(TestProperty::kScalar, ".ops", "", kUint8POD, 1, 0);
        TestProperty values = MakeTestProperty(TestProperty::kScalar, ".vals", "", kFloat64POD, width, timeSampling);
        // Each sample must hold exactly `width` values, because that number becomes the extent of
        // the property.
        for (const std::vector<double>& sample : channels) {
            values.samples.push_back(DoubleBytes(sample));
        }
        // The flag and the ops repeat: stored once, declared for every sample.
        inherits.samples.push_back({ 1 });
        // With no channels this is 0, which WriteProperty takes as the stored count, so the flag
        // and the ops still declare one sample while the values have none.
        inherits.declaredSamples = samples;
        ops.samples.push_back({ op });
        ops.declaredSamples = samples;
        TestProperty xform = MakeTestProperty(TestProperty::kCompound, ".xform", "schema=AbcGeom_Xform_v3");
        xform.properties = { inherits, ops, values };
        TestObject object;
        object.name = name;
        // The part of the title after the colon must match the name of the compound above, and the
        // schema must match that compound's own metadata.
        object.metadata = "schema=AbcGeom_Xform_v3;schemaObjTitle=AbcGeom_Xform_v3:.xform";
        object.properties.push_back(xform);
        return object;
    }

} // namespace

TestObject TestPolyMesh(const std::string& name, uint32_t samples, uint32_t timeSampling)
{
    std::vector<std::vector<float>> positions;
    for (uint32_t s = 0; s < samples; ++s) {
        const float x = static_cast<float>(s);
        // The triangle slides one unit along x per sample: sample 2 has the corners (2, 0, 0), (3,
        // 0, 0) and (2, 1, 0). A test can tell the sample from the position.
        positions.push_back({ x, 0, 0, x + 1, 0, 0, x, 1, 0 });
    }
    return TestMesh(name, positions, { 3 }, { 0, 1, 2 }, {}, timeSampling);
}

TestObject TestXform(const std::string& name, uint32_t samples, uint32_t timeSampling)
{
    std::vector<std::array<double, 3>> translations;
    for (uint32_t s = 0; s < samples; ++s) {
        // Sample s moves s units along y, so the value read back shows which sample it came from.
        translations.push_back({ 0.0, static_cast<double>(s), 0.0 });
    }
    return TestTranslateXform(name, translations, timeSampling);
}

TestObject TestTranslateXform(
    const std::string& name, const std::vector<std::array<double, 3>>& translations, uint32_t timeSampling)
{
    std::vector<std::vector<double>> channels;
    for (const std::array<double, 3>& translation : translations) {
        channels.push_back({ translation[0], translation[1], translation[2] });
    }
    return OpXform(name, 0x10, 3, channels, timeSampling); // translate
}

TestObject TestMesh(const std::string& name, const std::vector<std::vector<float>>& positions,
    const std::vector<int32_t>& counts, const std::vector<int32_t>& indices,
    const std::vector<TestProperty>& geomProperties, uint32_t timeSampling)
{
    TestProperty points = MakeTestProperty(
        TestProperty::kArray, "P", "geoScope=vtx;interpretation=point", kFloat32POD, 3, timeSampling);
    // One entry per sample, each a flat list of coordinates: with extent 3, nine floats are three
    // points.
    for (const std::vector<float>& sample : positions) {
        points.samples.push_back(FloatBytes(sample));
    }
    TestProperty faceIndices = MakeTestProperty(TestProperty::kArray, ".faceIndices", "", kInt32POD, 1, timeSampling);
    // The topology is stored once with no larger declared count, so it is constant while the
    // positions may have many samples.
    faceIndices.samples.push_back(Int32Bytes(indices));
    TestProperty faceCounts = MakeTestProperty(TestProperty::kArray, ".faceCounts", "", kInt32POD, 1, timeSampling);
    faceCounts.samples.push_back(Int32Bytes(counts));
    TestProperty geom = MakeTestProperty(
        TestProperty::kCompound, ".geom", "schema=AbcGeom_PolyMesh_v1;schemaBaseType=AbcGeom_GeomBase_v1");
    geom.properties = { points, faceIndices, faceCounts };
    // Extra properties such as params become siblings of the positions inside the geometry
    // compound, where the mesh schema looks for them.
    geom.properties.insert(geom.properties.end(), geomProperties.begin(), geomProperties.end());
    TestObject object;
    object.name = name;
    object.metadata
        = "schema=AbcGeom_PolyMesh_v1;schemaBaseType=AbcGeom_GeomBase_v1;schemaObjTitle=AbcGeom_PolyMesh_v1:.geom";
    object.properties.push_back(geom);
    return object;
}

TestProperty TestArray(const std::string& name, const std::string& metadata, PlainOldDataType pod, uint8_t extent,
    const std::vector<std::vector<uint8_t>>& samples, uint32_t timeSampling)
{
    TestProperty property = MakeTestProperty(TestProperty::kArray, name, metadata, pod, extent, timeSampling);
    // The samples are taken as raw bytes, so the caller must encode them to suit the pod and
    // extent, for example with FloatBytes for a float type.
    property.samples = samples;
    return property;
}

TestObject TestOpXform(
    const std::string& name, uint8_t op, const std::vector<std::vector<double>>& channels, uint32_t timeSampling)
{
    // The first sample sets the width for all, so the others must have the same length. No samples
    // give width 0.
    const auto width = static_cast<uint8_t>(channels.empty() ? 0 : channels.front().size());
    return OpXform(name, op, width, channels, timeSampling);
}

TestObject TestFaceSet(const std::string& name, const std::vector<int32_t>& faces)
{
    TestProperty list = MakeTestProperty(TestProperty::kArray, ".faces", "", kInt32POD, 1);
    // An empty face list still adds a sample: it is written as an empty data entry, not as a
    // property without samples.
    list.samples.push_back(Int32Bytes(faces));
    TestProperty faceset = MakeTestProperty(TestProperty::kCompound, ".faceset", "schema=AbcGeom_FaceSet_v1");
    faceset.properties = { list };
    TestObject object;
    object.name = name;
    object.metadata = "schema=AbcGeom_FaceSet_v1;schemaObjTitle=AbcGeom_FaceSet_v1:.faceset";
    object.properties.push_back(faceset);
    return object;
}

TestProperty TestVisibility(const std::vector<int8_t>& values, uint32_t timeSampling)
{
    TestProperty visible = MakeTestProperty(TestProperty::kScalar, "visible", "", kInt8POD, 1, timeSampling);
    for (int8_t value : values) {
        // Each value becomes its own one-byte sample; an empty list leaves a property that has no
        // samples.
        visible.samples.push_back(Int8Bytes({ value }));
    }
    return visible;
}

} // namespace OrvaloAlembicTest
