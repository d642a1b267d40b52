// Truncated and byte-flipped copies of every fixture read through the importer's mesh readers:
// every read ends in a result or an exception with a message, never a crash, an overread or a
// runaway allocation (run under AddressSanitizer).
#include "../ImporterTestSupport.h"

#include "alembic/support/AlembicTestSupport.h"

#include "importer/mesh/ArrayDimensionProduct.h"
#include "importer/mesh/ReadMeshSample.h"
#include "importer/mesh/SetupMeshReader.h"
#include "importer/scene/WorldTransform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::AbcGeom;
    using namespace AlembicImporter;

    // Damaged headers may claim billions of samples; a few show every read path.
    constexpr size_t kSamplesPerMesh = 12;
    // The custom attribute layout refuses params of more components.
    constexpr uint32_t kMaxComponents = 64;

    // The tallies feed the closing message of the test and no expectation reads them. A read that
    // throws adds to reads and to exceptions, so a read that returned true is one that shows in
    // neither of the other two.
    struct Counts {
        size_t reads = 0;
        size_t refused = 0; // false results with a message
        size_t exceptions = 0;
    };

    // Turns an exception from the body into a count, so the caller goes on with its next step.
    // Guards nest, and the innermost one catches: a bad sample costs that sample, not the mesh or
    // the archive. Something thrown that is not a std::exception passes through and fails the
    // test.
    template <class Body> void Guard(Counts& counts, Body&& body)
    {
        try {
            body();
        } catch (const std::exception& error) {
            EXPECT_NE(error.what()[0], '\0');
            ++counts.exceptions;
        }
    }

    // Every int32 and float32 arbitrary param as a custom param, as the layout would take it.
    void AddCustomParams(const IPolyMeshSchema& schema, MeshReader& reader, Counts& counts)
    {
        const ICompoundProperty& params = schema.getArbGeomParams();
        // A mesh without arbitrary params hands back an invalid compound, so validity is asked
        // before the number of properties. The header is read outside the guard: if that throws,
        // the whole mesh is given up in the guard around ImportMesh.
        for (size_t i = 0; params.valid() && i < params.getNumProperties(); ++i) {
            const std::string name = params.getPropertyHeader(i).getName();
            Guard(counts, [&] {
                // The last argument runs from 10 to 59 and then starts again, so param 50 gets 10
                // like param 0.
                CustomParam param = MakeCustomParam(params, name, static_cast<uint32_t>(10 + i % 50));
                // A param fills one of the two handles, and asking an invalid one for its type
                // would throw.
                const PlainOldDataType pod = param.scalarValues.valid() ? param.scalarValues.getDataType().getPod()
                                                                        : param.arrayValues.getDataType().getPod();
                if ((pod == kInt32POD || pod == kFloat32POD) && param.components >= 1
                    && param.components <= kMaxComponents) {
                    reader.customParams.push_back(std::move(param));
                }
            });
        }
    }

    // Setup and the params run without a guard of their own, because nothing below can be read
    // without a reader; a throw there ends this mesh alone.
    void ImportMesh(const IObject& object, Counts& counts)
    {
        const IPolyMesh mesh(object, kWrapExisting);
        const IPolyMeshSchema& schema = mesh.getSchema();
        MeshReader reader = SetupMeshReader(schema);
        AddCustomParams(schema, reader, counts);
        std::vector<IXform> chain;
        // The chain starts at the nearest parent, the order WorldTransform multiplies in, and
        // leaves out objects that are not Xforms.
        for (IObject parent = object.getParent(); parent.valid(); parent = parent.getParent()) {
            if (IXform::matches(parent.getHeader())) {
                chain.emplace_back(parent, kWrapExisting);
            }
        }
        // The answer is dropped; what counts is that the question ends in a return or an
        // exception.
        Guard(counts, [&] { HasAnimatedParentXform(object); });
        const size_t samples = std::min(schema.getNumSamples(), kSamplesPerMesh);
        for (size_t s = 0; s < samples; ++s) {
            const index_t index = static_cast<index_t>(s);
            // Transform, array size and mesh data are guarded apart, so a damaged Xform does not
            // keep the same sample's positions from being read.
            Guard(counts, [&] {
                float matrix[16];
                ToFloatMatrix(WorldTransform(chain, index), matrix);
            });
            Guard(counts, [&] { ArrayDimensionProduct(schema.getPositionsProperty(), index); });
            Guard(counts, [&] {
                MeshSample sample;
                std::vector<std::string> names;
                ParamWarnings warnings;
                std::string error;
                // Counted before the call, so that a read that throws is counted as well.
                ++counts.reads;
                if (!ReadMeshSample(reader, index, sample, names, true, false, warnings, error)) {
                    EXPECT_FALSE(error.empty());
                    ++counts.refused;
                }
            });
        }
    }

    // An archive that cannot be opened gives one exception and no reads.
    Counts ImportEverything(const std::string& path)
    {
        Counts counts;
        Guard(counts, [&] {
            const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path, ErrorHandler::kThrowPolicy);
            size_t visited = 0;
            std::function<void(const IObject&)> walk = [&](const IObject& object) {
                // The counter belongs to the whole walk and not to one level, so it limits the
                // depth of the recursion too.
                if (++visited > 2000) {
                    return;
                }
                for (size_t i = 0; i < object.getNumChildren(); ++i) {
                    Guard(counts, [&] {
                        const IObject child = object.getChild(i);
                        if (IPolyMesh::matches(child.getHeader())) {
                            // The mesh has a guard inside the child's guard, so its children are
                            // still walked when the mesh itself fails.
                            Guard(counts, [&] { ImportMesh(child, counts); });
                        }
                        walk(child);
                    });
                }
            };
            walk(archive.getTop());
        });
        return counts;
    }

    std::vector<uint8_t> LoadBytes(const std::string& path)
    {
        std::ifstream stream(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    }

    class DamagedImport : public ::testing::TestWithParam<std::string> { };

    TEST_P(DamagedImport, TruncationsAndByteFlipsNeverCrash)
    {
        const std::vector<uint8_t> original = LoadBytes(FixturePath(GetParam()));
        // The size is the divisor when a cut length is drawn below, so an empty file has to end
        // the test here.
        ASSERT_FALSE(original.empty());
        // Process id and fixture name keep test processes that run side by side from overwriting
        // each other's file.
        const std::filesystem::path directory
            = std::filesystem::temp_directory_path() / ("qrv_import_" + std::to_string(::getpid()) + "_" + GetParam());
        std::filesystem::create_directories(directory);
        const std::string path = (directory / "damaged.abc").string();
        // The stream is a temporary that closes at the end of the statement, so all bytes are in
        // the file before it is opened for reading. Truncating drops the tail of a longer copy
        // written earlier.
        const auto write = [&](const std::vector<uint8_t>& bytes) {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        };

        WarningCapture capture; // damaged topology warns about small faces
        write(original);
        const Counts intact = ImportEverything(path);

        const bool large = original.size() > 100000;
        // A large fixture gets 9 damaged copies and a small one 144, which keeps the running time
        // bounded.
        const int truncations = large ? 3 : 24;
        const int flips = large ? 6 : 120;
        // The seed depends on the file size alone, so the same fixture draws the same numbers in
        // every run and a failure can be repeated.
        std::mt19937_64 random(0x1a9e + original.size());
        Counts damaged;
        for (int t = 0; t < truncations + flips; ++t) {
            std::vector<uint8_t> bytes = original;
            if (t < truncations) {
                // The remainder is below the full size, so the copy always loses at least one byte
                // and may be left with none.
                bytes.resize(static_cast<size_t>(random() % original.size()));
            } else {
                FlipBits(bytes, random);
            }
            write(bytes);
            const Counts counts = ImportEverything(path);
            damaged.reads += counts.reads;
            damaged.refused += counts.refused;
            damaged.exceptions += counts.exceptions;
        }
        std::filesystem::remove_all(directory);
        SUCCEED() << GetParam() << ": intact " << intact.reads << " reads, damaged " << damaged.reads << " reads, "
                  << damaged.refused << " refused, " << damaged.exceptions << " exceptions";
    }

    INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedImport, ::testing::ValuesIn(FixtureNames()), FixtureParamName());

} // namespace
} // namespace OrvaloAlembicTest
