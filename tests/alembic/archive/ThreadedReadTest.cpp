// Eight threads reading samples of one open archive at once get what one thread gets.
#include "alembic/support/AlembicTestSupport.h"

#include "archive/AbcGeom.h"

#include <gtest/gtest.h>

#include <thread>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::AbcGeom;

    struct MeshFrame {
        std::vector<uint8_t> positions;
        std::vector<uint8_t> faceIndices;
        ArraySampleKey key;
        Imath::M44d parent;
    };

    MeshFrame ReadFrame(const IPolyMesh& mesh, const IXform& parent, index_t index)
    {
        MeshFrame frame;
        const IPolyMeshSchema::Sample sample = mesh.getSchema().getValue(index);
        const Values positions = ValuesFromArraySample(*sample.getPositions());
        const Values indices = ValuesFromArraySample(*sample.getFaceIndices());
        frame.positions = positions.bytes;
        frame.faceIndices = indices.bytes;
        mesh.getSchema().getPositionsProperty().getKey(frame.key, index);
        frame.parent = parent.valid() ? parent.getSchema().getValue(index).getMatrix() : Imath::M44d();
        return frame;
    }

    TEST(AlembicArchiveThreads, EightThreadsReadSamplesOfOneArchive)
    {
        const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), FixturePath("anim_deform_24fps.abc"));
        const IObject geo = archive.getTop().getChild("geo");
        const IXform parent(geo, kWrapExisting);
        const IPolyMesh mesh(geo.getChild("grid"), kWrapExisting);
        const index_t samples = static_cast<index_t>(mesh.getSchema().getNumSamples());
        ASSERT_EQ(samples, 10);

        std::vector<MeshFrame> expected;
        for (index_t i = 0; i < samples; ++i) {
            expected.push_back(ReadFrame(mesh, parent, i));
        }

        constexpr int kThreads = 8;
        constexpr int kRounds = 20;
        std::vector<int> mismatches(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    const index_t index = (t * 3 + round) % samples;
                    try {
                        const MeshFrame frame = ReadFrame(mesh, parent, index);
                        const MeshFrame& want = expected[static_cast<size_t>(index)];
                        mismatches[static_cast<size_t>(t)] += frame.positions != want.positions
                            || frame.faceIndices != want.faceIndices || frame.key != want.key
                            || frame.parent != want.parent;
                        // Objects opened on this thread share the archive with the others.
                        const IObject top = archive.getTop();
                        mismatches[static_cast<size_t>(t)] += top.getNumChildren() != 1;
                    } catch (const std::exception&) {
                        ++mismatches[static_cast<size_t>(t)];
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
        }
    }

    TEST(AlembicArchiveThreads, ThreadsReadEveryFixtureAtOnce)
    {
        const std::vector<std::string> names = FixtureNames();
        std::vector<double> sums(names.size(), 0.0);
        std::vector<size_t> failures(names.size(), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i].find("medium") == std::string::npos) {
                failures[i] = ReadEverything(FixturePath(names[i]), sums[i]);
            }
        }
        std::vector<double> threadedSums(names.size(), 0.0);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i].find("medium") == std::string::npos) {
                threads.emplace_back(
                    [&, i] { EXPECT_EQ(ReadEverything(FixturePath(names[i]), threadedSums[i]), failures[i]); });
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(sums[i], threadedSums[i]) << names[i];
        }
    }

} // namespace
} // namespace OrvaloAlembicTest
