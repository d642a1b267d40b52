// Cached readers: a constant property is read once and shared by every copy on every thread, a
// failed read is tried again, and geometry param readers carry validity, name, scope and indices.
#include "../ImporterTestSupport.h"

#include "alembic/support/AlembicTestSupport.h"

#include "importer/params/CachedArrayReader.h"
#include "importer/params/GeomParamReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::AbcGeom;
    using namespace AlembicImporter;

    // Reads the whole file unaltered. A file that cannot be opened gives an empty vector, since
    // the first iterator then already equals the end.
    std::vector<char> LoadBytes(const std::string& path)
    {
        std::ifstream stream(path, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    }

    // The grid's UVs are constant over its ten samples; its positions move.
    struct Grid {
        // The order of the members matters: each is initialized from the one before, and schema
        // refers into mesh. A copy of a Grid would still refer to the mesh of the first one.
        IArchive archive = OpenFixture("anim_deform_24fps.abc");
        IPolyMesh mesh = FindMesh(archive, "/geo/grid");
        const IPolyMeshSchema& schema = mesh.getSchema();
    };

    TEST(CachedArrayReaderThreads, CopiesOnTwoThreadsShareOneRead)
    {
        Grid grid;
        const CachedArrayReader<IV2fArrayProperty> reader(grid.schema.getUVsParam().getValueProperty());
        ASSERT_TRUE(reader.isConstant());
        // Both copies are made before the first read, so they cannot have been handed a sample
        // already loaded; equal pointers later mean that they share the cache.
        const CachedArrayReader<IV2fArrayProperty> first = reader;
        const CachedArrayReader<IV2fArrayProperty> second = reader;
        V2fArraySamplePtr samples[2];
        // Each thread writes its own slot of the array, and the slots are read only after both
        // joins, so the test itself needs no lock.
        std::thread a([&] { samples[0] = first.GetSample(3); });
        std::thread b([&] { samples[1] = second.GetSample(7); });
        a.join();
        b.join();
        ASSERT_TRUE(samples[0]);
        // Compares the pointers, not the values: samples 3 and 7 must be the same array object.
        EXPECT_EQ(samples[0], samples[1]);
        EXPECT_EQ(reader.GetSample(0), samples[0]);
    }

    TEST(CachedArrayReader, ConstantReadOnceNotConstantReadPerSample)
    {
        Grid grid;
        CachedArrayReader<IV2fArrayProperty> uvs(grid.schema.getUVsParam().getValueProperty());
        const V2fArraySamplePtr atZero = uvs.GetSample(0);
        EXPECT_EQ(uvs.GetSample(5), atZero);

        const CachedArrayReader<IP3fArrayProperty> positions(grid.schema.getPositionsProperty());
        ASSERT_FALSE(positions.isConstant());
        const P3fArraySamplePtr p0 = positions.GetSample(0);
        const P3fArraySamplePtr p1 = positions.GetSample(1);
        EXPECT_NE(p0, p1);
        EXPECT_NE((*p0)[1], (*p1)[1]); // the grid moves between samples 0 and 1
        // Compares values here, as a reader of a moving property need not return the same object
        // twice.
        EXPECT_EQ((*positions.GetSample(0))[1], (*p0)[1]);

        // Moving hands the cache over; the source still names its property.
        const CachedArrayReader<IV2fArrayProperty> moved(std::move(uvs));
        EXPECT_EQ(moved.GetSample(9), atZero);
        EXPECT_TRUE(uvs.valid()); // NOLINT(bugprone-use-after-move)
    }

    TEST(CachedArrayReader, FailedConstantReadIsTriedAgain)
    {
        // The test damages its file, so it works on a copy of the fixture; the process id keeps
        // runs at the same time out of each other's directory.
        const std::filesystem::path directory
            = std::filesystem::temp_directory_path() / ("qrv_cached_" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        const std::string path = (directory / "grid.abc").string();
        const std::vector<char> bytes = LoadBytes(FixturePath("anim_deform_24fps.abc"));
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before the archive opens it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        {
            // Opened while the file is whole, under a policy that turns read errors into
            // exceptions. The enclosing block closes the archive before the directory is removed.
            const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path, ErrorHandler::kThrowPolicy);
            const IPolyMesh mesh = FindMesh(archive, "/geo/grid");
            const CachedArrayReader<IV2fArrayProperty> reader(mesh.getSchema().getUVsParam().getValueProperty());
            const CachedArrayReader<IV2fArrayProperty> copy = reader;

            // No sample has been read yet. An earlier GetSample would have filled the cache, and
            // the reads below would succeed from it.
            std::filesystem::resize_file(path, 64);
            EXPECT_THROW(reader.GetSample(0), std::exception);
            EXPECT_THROW(copy.GetSample(0), std::exception);

            // The file is restored under the archive that is still open. The copy reads first, and
            // the original must then return the copy's sample: a failure stays in neither, a
            // success reaches both.
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            const V2fArraySamplePtr sample = copy.GetSample(2);
            ASSERT_TRUE(sample);
            EXPECT_EQ(sample->size(), 120u);
            EXPECT_EQ(reader.GetSample(0), sample);
        }
        std::filesystem::remove_all(directory);
    }

    TEST(CachedArrayReader, EmptyReader)
    {
        const CachedArrayReader<IInt32ArrayProperty> empty;
        EXPECT_FALSE(empty.valid());
        EXPECT_FALSE(empty.isConstant());
        EXPECT_THROW(empty.GetSample(0), std::exception);
    }

    TEST(GeomParamReader, ValidityNameScopeAndIndices)
    {
        const GeomParamReader<IV2fGeomParam> none;
        EXPECT_FALSE(none.valid());
        EXPECT_TRUE(none.name.empty());
        EXPECT_EQ(none.scope.scope, 127u);
        EXPECT_TRUE(none.scope.geoScope.empty());
        EXPECT_FALSE(none.values.valid());
        EXPECT_FALSE(none.indices.valid());

        // An invalid param keeps the default state.
        const GeomParamReader<IN3fGeomParam> invalid { IN3fGeomParam() };
        EXPECT_FALSE(invalid.valid());
        EXPECT_EQ(invalid.scope.scope, 127u);

        const IArchive cube = OpenFixture("static_tri_cube.abc");
        const GeomParamReader<IV2fGeomParam> plain(FindMesh(cube, "/cube").getSchema().getUVsParam());
        EXPECT_TRUE(plain.valid());
        EXPECT_EQ(plain.name, "uv");
        // 4 is the scope that goes with the text "fvr"; the 3 expected further down goes with
        // "vtx".
        EXPECT_EQ(plain.scope.scope, 4u);
        EXPECT_EQ(plain.scope.geoScope, "fvr");
        EXPECT_TRUE(plain.values.isConstant());
        EXPECT_FALSE(plain.indices.valid()); // not indexed: an invalid index property
        EXPECT_FALSE(plain.indices.isConstant());

        const IArchive quads = OpenFixture("static_quads_ngons.abc");
        const GeomParamReader<IV2fGeomParam> indexed(FindMesh(quads, "/ngons").getSchema().getUVsParam());
        EXPECT_TRUE(indexed.valid());
        EXPECT_EQ(indexed.scope.scope, 3u); // from the compound's metadata
        EXPECT_TRUE(indexed.indices.valid());
        EXPECT_TRUE(indexed.indices.isConstant());
        EXPECT_EQ(indexed.indices.GetSample(0)->size(), 15u);
    }

} // namespace
} // namespace OrvaloAlembicTest
