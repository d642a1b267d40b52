// What smoothing normals by angle allocates when many triangles share one edge: memory in
// proportion to the triangles, not to their square. Built on its own because it replaces the
// global operator new of the whole program to count.
#include "importer/frames/ImporterNormals.h"
#include "support/ReplacedOperatorNew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gCounting { false };
std::atomic<uint64_t> gBytes { 0 };

} // namespace

void* AllocateForTest(size_t size)
{
    if (gCounting.load(std::memory_order_relaxed))
        gBytes.fetch_add(size, std::memory_order_relaxed);
    return MallocOrThrow(size);
}

namespace {

using namespace AlembicImporter;

// A fan of k triangles in one plane, all on the edge from vertex 0 to vertex 1.
FrameAssembly EdgeFan(uint32_t k)
{
    FrameAssembly assembly;
    assembly.positions = { Imath::V3f(0.0f, 0.0f, 0.0f), Imath::V3f(1.0f, 0.0f, 0.0f) };
    for (uint32_t i = 0; i < k; ++i) {
        assembly.positions.emplace_back(0.5f, 1.0f + float(i), 0.0f);
        assembly.indices.insert(assembly.indices.end(), { 0u, 1u, 2u + i });
    }
    return assembly;
}

TEST(SmoothingAllocations, TrianglesSharingOneEdgeCostMemoryInProportionToTheirCount)
{
    for (uint32_t k : { 1024u, 4096u }) {
        FrameAssembly assembly = EdgeFan(k);
        gBytes = 0;
        gCounting = true;
        SmoothNormalsByAngle(assembly, 0.9f);
        gCounting = false;
        // One group: every triangle agrees with the others over the shared edge.
        EXPECT_EQ(assembly.smoothingGroups, std::vector<uint32_t>(k, 0u));
        // The face normals, the sorted edges and the walk's lists take well under 128 bytes
        // a triangle; a walk that pushed every triangle once per neighbour would take k^2 / 2
        // entries.
        EXPECT_LT(gBytes.load(), uint64_t { 128 } * k) << k << " triangles";
    }
}

} // namespace
