// Vertex welder on threads: one result on one thread and on many, and welds
// run as iterations of a parallel loop (each nesting the welder's own loops)
// agree with welds run alone.
#include "WeldTestSupport.h"

#include "platform/Parallel.h"

#include <gtest/gtest.h>

using namespace WeldTestSupport;
using Orvalo::Platform::ParallelFor;
using Orvalo::Platform::ScopedParallelismLimit;

TEST(VertexWelderParallel, OneThreadAndAllThreadsGiveOneResult)
{
    const WeldMeshInput mesh = RandomWeldMesh({ 100000, 524288, 3, { 3, 2 }, 31 });
    const WeldRemap all = Weld(mesh);
    ASSERT_EQ(all.indices.size(), mesh.indices.size());
    for (size_t threads : { 1u, 3u }) {
        ScopedParallelismLimit limit(threads);
        const WeldRemap limited = Weld(mesh);
        EXPECT_EQ(limited.indices, all.indices) << threads << " threads";
        EXPECT_EQ(limited.sourceVertices, all.sourceVertices) << threads << " threads";
    }
}

TEST(VertexWelderParallel, WeldsInsideAParallelLoopMatchWeldsAlone)
{
    // The large mesh compacts and numbers in parallel, the medium ones
    // serially but hash, match and remap in several chunks, the small one in one.
    const std::vector<WeldMeshInput> meshes = {
        RandomWeldMesh({ 60000, 524288, 2, { 3, 2 }, 41 }),
        RandomWeldMesh({ 40000, 120000, 2, { 3, 2 }, 42 }),
        RandomWeldMesh({ 40000, 120000, 3, { 2, 1, 3 }, 43 }),
        RandomWeldMesh({ 300, 900, 1, { 3 }, 44 }),
    };
    std::vector<WeldRemap> alone;
    for (const WeldMeshInput& mesh : meshes)
        alone.push_back(Weld(mesh));

    const size_t rounds = 2;
    std::vector<WeldRemap> looped(meshes.size() * rounds);
    ParallelFor(looped.size(), [&](size_t i) { looped[i] = Weld(meshes[i % meshes.size()]); });
    for (size_t i = 0; i < looped.size(); ++i) {
        EXPECT_EQ(looped[i].indices, alone[i % meshes.size()].indices) << "weld " << i;
        EXPECT_EQ(looped[i].sourceVertices, alone[i % meshes.size()].sourceVertices) << "weld " << i;
    }
}
