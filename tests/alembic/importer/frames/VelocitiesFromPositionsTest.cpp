// Velocities made from neighbouring positions: the earlier sample minus the later one per frame
// time (players rely on that sign), the previous sample at the last frame, zeros when there is
// no neighbour to take.
#include "alembic/support/OgawaTestWriter.h"

#include "../ImporterTestSupport.h"

#include "importer/frames/VelocitiesFromPositions.h"

#include <gtest/gtest.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Alembic::Abc::IArchive;
    using Imath::V3f;

    // TestPolyMesh moves by +1 in x per sample.
    Alembic::AbcGeom::IPolyMeshSchema WrittenMesh(const std::string& file, uint32_t samples, IArchive& archive)
    {
        TestObject top;
        top.children = { TestPolyMesh("mesh", samples) };
        archive = IArchive(Alembic::AbcCoreOgawa::ReadArchive(), WriteTestFile(file, WriteTestArchive(top, {})),
            Alembic::Abc::ErrorHandler::kThrowPolicy);
        return FindMesh(archive, "/mesh").getSchema();
    }

    V3f FirstVelocity(const Alembic::AbcGeom::IPolyMeshSchema& schema, uint32_t frame, float secondsPerFrame)
    {
        MeshSample sample;
        EXPECT_TRUE(ReadPositionsAt(schema, frame, sample.positions));
        VelocitiesFromPositions(schema, frame, sample, secondsPerFrame);
        EXPECT_EQ(sample.velocities.size(), 3u);
        return sample.velocities.empty() ? V3f(0.0f) : sample.velocities[0];
    }

    TEST(VelocitiesFromPositions, EarlierMinusLaterPerFrameTime)
    {
        IArchive archive;
        const auto schema = WrittenMesh("velocities10.abc", 10, archive);
        // Moving +1 in x per frame at 0.04 s per frame: (-25, 0, 0), against the next sample and,
        // at the last frame, against the previous one.
        EXPECT_EQ(FirstVelocity(schema, 4, 0.04f), V3f(-25, 0, 0));
        EXPECT_EQ(FirstVelocity(schema, 9, 0.04f), V3f(-25, 0, 0));
        EXPECT_EQ(FirstVelocity(schema, 0, 0.04f), V3f(-25, 0, 0));
        // No frame time: the plain difference per frame.
        EXPECT_EQ(FirstVelocity(schema, 4, 0.0f), V3f(-1, 0, 0));

        // A mesh with a single sample gets zeros.
        IArchive still;
        const auto single = WrittenMesh("velocities1.abc", 1, still);
        EXPECT_EQ(FirstVelocity(single, 0, 0.04f), V3f(0, 0, 0));
        EXPECT_EQ(FirstVelocity(single, 3, 0.04f), V3f(0, 0, 0));

        // A neighbour of another point count gives zeros too; no positions, nothing.
        MeshSample other;
        other.positions.assign(4, V3f(0.0f));
        VelocitiesFromPositions(schema, 2, other, 0.04f);
        EXPECT_EQ(other.velocities, std::vector<V3f>(4, V3f(0.0f)));
        MeshSample none;
        VelocitiesFromPositions(schema, 2, none, 0.04f);
        EXPECT_TRUE(none.velocities.empty());
    }

} // namespace
} // namespace OrvaloAlembicTest
