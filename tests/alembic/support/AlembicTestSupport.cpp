// Fixture paths, value extraction and hashes for the archive reader tests.
#include "AlembicTestSupport.h"

#include "OgawaTestWriter.h"

#include "support/ParamDroppedArchives.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace OrvaloAlembicTest {

using namespace Alembic::Util;

std::string FixturePath(const std::string& name)
{
    return std::string(ORVALO_QRV_SHARED_DIR "/alembic/fixtures/") + name;
}

std::string TruthPath(const std::string& fixtureName)
{
    // Without a dot, rfind returns npos and substr keeps the whole name. Only the last dot counts,
    // so "a.b.abc" gives the stem "a.b".
    const std::string stem = fixtureName.substr(0, fixtureName.rfind('.'));
    return std::string(ORVALO_QRV_SHARED_DIR "/alembic/truth/") + stem + ".json";
}

std::vector<std::string> FixtureNames()
{
    std::vector<std::string> names;
    const std::filesystem::path folder(ORVALO_QRV_SHARED_DIR "/alembic/fixtures");
    // Constructing a directory_iterator on a missing folder throws, so an absent folder gives an
    // empty list instead.
    if (!std::filesystem::exists(folder)) {
        return names;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".abc") {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration has no specified order; sorting gives the tests built from this list the
    // same order on every machine.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ParamDroppedFixturePath(const std::string& name)
{
    std::ifstream in(FixturePath(name), std::ios::binary);
    std::vector<uint8_t> bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    // The lookup runs first, so the bytes are edited only for a name it knows. Both failures throw
    // before anything is written, and the edit touches the copy in memory, not the fixture.
    if (Orvalo::TestSupport::FindRefusedParam(name) == nullptr || !Orvalo::TestSupport::DropRefusedParam(name, bytes)) {
        throw std::runtime_error("no param to drop in " + name);
    }
    return WriteTestFile("param_dropped_" + name, bytes);
}

std::string FixtureTestName(const std::string& fixtureName)
{
    std::string name = fixtureName.substr(0, fixtureName.rfind('.'));
    for (char& c : name) {
        // The cast matters because isalnum is undefined for negative char values. "my-mesh.abc"
        // becomes "my_mesh".
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

Alembic::Abc::IArchive OpenArchive(const std::string& path)
{
    return Alembic::Abc::IArchive(Alembic::AbcCoreOgawa::ReadArchive(), path, Alembic::Abc::ErrorHandler::kThrowPolicy);
}

Alembic::Abc::IObject FindObject(const Alembic::Abc::IArchive& archive, const std::string& fullName)
{
    Alembic::Abc::IObject object = archive.getTop();
    // Starting at 1 skips the leading slash. For "/" the loop does not run and the top object
    // itself is returned.
    size_t begin = 1;
    while (begin < fullName.size()) {
        // On the last part find returns npos, which min clamps to the length. "/geo/grid" yields
        // [1, 4) "geo", then [5, 9) "grid", and begin = 10 ends the loop.
        const size_t end = std::min(fullName.find('/', begin), fullName.size());
        object = object.getChild(fullName.substr(begin, end - begin));
        begin = end + 1;
    }
    return object;
}

void FlipBits(std::vector<uint8_t>& bytes, std::mt19937_64& random)
{
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
        // The added 1 keeps the modulo below from dividing by zero on short input. With 95 bytes
        // the tail is 10, covering positions 85 to 94.
        const size_t tail = bytes.size() / 10 + 1;
        const size_t position = (random() & 1) ? bytes.size() - 1 - static_cast<size_t>(random() % tail)
                                               : static_cast<size_t>(random() % bytes.size());
        bytes[position] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
}

namespace {
    // Each value is read through memcpy, so the data need not be aligned for T. Numbers are
    // appended but the raw bytes are replaced, so one Values should be filled by a single call.
    template <class T> void AppendNumbers(Values& values, const void* data, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            T value;
            std::memcpy(&value, static_cast<const uint8_t*>(data) + i * sizeof(T), sizeof(T));
            values.numbers.push_back(static_cast<long double>(value));
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        values.bytes.assign(bytes, bytes + count * sizeof(T));
    }
} // namespace

// The count is in single values, not elements: three float triples are a count of 9. For strings,
// data must point to std::string objects rather than characters. A type without a case returns its
// pod with no values.
Values ValuesFromRaw(PlainOldDataType pod, const void* data, size_t count)
{
    Values values;
    values.pod = pod;
    switch (pod) {
    case kBooleanPOD:
    case kUint8POD:
        AppendNumbers<uint8_t>(values, data, count);
        break;
    case kInt8POD:
        AppendNumbers<int8_t>(values, data, count);
        break;
    case kUint16POD:
        AppendNumbers<uint16_t>(values, data, count);
        break;
    case kInt16POD:
        AppendNumbers<int16_t>(values, data, count);
        break;
    case kUint32POD:
        AppendNumbers<uint32_t>(values, data, count);
        break;
    case kInt32POD:
        AppendNumbers<int32_t>(values, data, count);
        break;
    case kUint64POD:
        AppendNumbers<uint64_t>(values, data, count);
        break;
    case kInt64POD:
        AppendNumbers<int64_t>(values, data, count);
        break;
    case kFloat32POD:
        AppendNumbers<float>(values, data, count);
        break;
    case kFloat64POD:
        AppendNumbers<double>(values, data, count);
        break;
    case kStringPOD: {
        const auto* strings = static_cast<const std::string*>(data);
        values.strings.assign(strings, strings + count);
        for (const std::string& text : values.strings) {
            // The zero after each string keeps the boundaries in the hashed bytes: "ab", "c" and
            // "a", "bc" would otherwise give the same sequence.
            values.bytes.insert(values.bytes.end(), text.begin(), text.end());
            values.bytes.push_back(0);
        }
        break;
    }
    default:
        break;
    }
    return values;
}

Values ValuesFromArraySample(const Alembic::AbcCoreAbstract::ArraySample& sample)
{
    // The sample's size counts elements, so it is multiplied by the extent: 4 points of extent 3
    // are 12 values.
    return ValuesFromRaw(
        sample.getDataType().getPod(), sample.getData(), sample.size() * sample.getDataType().getExtent());
}

Values ReadScalarValues(const Alembic::Abc::IScalarProperty& property, index_t index)
{
    const auto& dataType = property.getDataType();
    // Strings need constructed std::string objects to be assigned into; a raw byte buffer serves
    // only the plain number types below.
    if (dataType.getPod() == kStringPOD) {
        std::vector<std::string> strings(dataType.getExtent());
        property.get(strings.data(), index);
        return ValuesFromRaw(kStringPOD, strings.data(), strings.size());
    }
    std::vector<uint8_t> buffer(dataType.getNumBytes());
    property.get(buffer.data(), index);
    return ValuesFromRaw(dataType.getPod(), buffer.data(), dataType.getExtent());
}

namespace {
    // The rotation must lie between 1 and 63, since 0 would shift right by the full 64 bits, which
    // is undefined.
    uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

    uint64_t Mix(uint64_t k)
    {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ull;
        k ^= k >> 33;
        return k;
    }
} // namespace

Digest Murmur3Digest(const uint8_t* data, size_t size)
{
    const uint64_t c1 = 0x87c37b91114253d5ull;
    const uint64_t c2 = 0x4cf5ad432745937full;
    uint64_t h1 = 0;
    uint64_t h2 = 0;
    // Whole 16-byte blocks go through the loop and the remainder through the tail: 37 bytes make 2
    // blocks and 5 tail bytes.
    const size_t blocks = size / 16;
    for (size_t i = 0; i < blocks; ++i) {
        uint64_t k1;
        uint64_t k2;
        std::memcpy(&k1, data + i * 16, 8);
        std::memcpy(&k2, data + i * 16 + 8, 8);
        k1 *= c1;
        k1 = Rotl(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl(h1, 27);
        // The order matters: h1 takes in h2 from before this block, while h2 below takes in the h1
        // just updated.
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;
        k2 *= c2;
        k2 = Rotl(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = Rotl(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }
    const uint8_t* tail = data + blocks * 16;
    const size_t rest = size & 15;
    uint64_t k1 = 0;
    uint64_t k2 = 0;
    // Tail bytes from the ninth on form k2, lowest byte first. With 10 left, tail[9] is shifted by
    // 8 and tail[8] by 0. Widening to 64 bits first is needed for shifts of up to 48.
    for (size_t i = rest; i > 8; --i) {
        k2 ^= uint64_t { tail[i - 1] } << ((i - 9) * 8);
    }
    if (rest > 8) {
        k2 *= c2;
        k2 = Rotl(k2, 33);
        k2 *= c1;
        h2 ^= k2;
    }
    for (size_t i = std::min<size_t>(rest, 8); i > 0; --i) {
        k1 ^= uint64_t { tail[i - 1] } << ((i - 1) * 8);
    }
    if (rest > 0) {
        k1 *= c1;
        k1 = Rotl(k1, 31);
        k1 *= c2;
        h1 ^= k1;
    }
    // Mixing in the length separates inputs that differ only in trailing zero bytes, which leave
    // k1 and k2 unchanged.
    h1 ^= size;
    h2 ^= size;
    h1 += h2;
    h2 += h1;
    h1 = Mix(h1);
    h2 = Mix(h2);
    h1 += h2;
    h2 += h1;
    Digest digest;
    std::memcpy(digest.data(), &h1, 8);
    std::memcpy(digest.data() + 8, &h2, 8);
    return digest;
}

std::string DigestHex(const Digest& digest)
{
    std::string text;
    char pair[3];
    for (uint8_t byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

} // namespace OrvaloAlembicTest
