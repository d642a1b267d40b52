// The numbering of geometry names and parts, alone and from several threads at once.
#include "compression/engine/PartRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace OrvaloQRVTest {
namespace {

    using Orvalo::QRV::Compression::PartRegistry;

} // namespace

// Checks that names and parts are numbered from 0 in the order they are first interned, each kind
// with its own count, and that interning again returns the earlier number. The number is also the
// position in the copied lists, which is what ties the Intern calls to the Copy calls. The
// threaded test then races the same entries from eight threads and looks for duplicates or
// disagreeing numbers.
TEST(PartRegistryTest, NamesAndPartsKeepTheirFirstNumber)
{
    PartRegistry registry;
    EXPECT_EQ(registry.InternGeometryName("A"), 0u);
    EXPECT_EQ(registry.InternGeometryName("B"), 1u);
    EXPECT_EQ(registry.InternGeometryName("A"), 0u);
    // The empty string is a name like any other and takes the next number.
    EXPECT_EQ(registry.InternGeometryName(""), 2u);
    EXPECT_EQ(registry.CopyGeometryNames(), (std::vector<std::string> { "A", "B", "" }));
    EXPECT_EQ(registry.GeometryNameCount(), 3u);

    // An arbitrary start value, to show that a failed lookup leaves the output alone.
    uint32_t index = 77;
    EXPECT_FALSE(registry.FindGeometryName("C", index));
    EXPECT_EQ(index, 77u);
    EXPECT_TRUE(registry.FindGeometryName("B", index));
    EXPECT_EQ(index, 1u);

    EXPECT_EQ(registry.InternPart(2, 7), 0u);
    EXPECT_EQ(registry.InternPart(0, 7), 1u);
    EXPECT_EQ(registry.InternPart(2, 1), 2u);
    EXPECT_EQ(registry.InternPart(0, 5), 3u);
    // Geometry 5 is accepted although only three names are interned: parts are not checked against
    // the name list.
    EXPECT_EQ(registry.InternPart(5, 0), 4u);
    EXPECT_EQ(registry.InternPart(0, 7), 1u);
    EXPECT_EQ(registry.CopyPartGeometries(), (std::vector<uint32_t> { 2, 0, 2, 0, 5 }));
    EXPECT_EQ(
        registry.CopyParts(), (std::vector<PartRegistry::Part> { { 2, 7 }, { 0, 7 }, { 2, 1 }, { 0, 5 }, { 5, 0 } }));
}

// Eight threads released together intern the same new pairs and names; each gets one id,
// and the lists hold every entry once. Readers copy the lists meanwhile.
TEST(PartRegistryThreadTest, EightThreadsInterningOnePairGetOneId)
{
    constexpr int kThreads = 8;
    constexpr uint32_t kRounds = 200;
    PartRegistry registry;
    // Sized before the threads start, so each thread writes only to its own row and needs no lock.
    std::vector<std::vector<uint32_t>> partIds(kThreads, std::vector<uint32_t>(kRounds));
    std::vector<std::vector<uint32_t>> nameIds(kThreads, std::vector<uint32_t>(kRounds));
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all eight threads have arrived, so that they compete for the same new
            // entries.
            while (ready.load() < kThreads) { }
            for (uint32_t round = 0; round < kRounds; ++round) {
                partIds[t][round] = registry.InternPart(round, round * 3 + 1);
                nameIds[t][round] = registry.InternGeometryName("geometry " + std::to_string(round));
                // In rounds 0, 16, 32 and so on, a copy is taken while others append. Interning
                // each copied part again must return its position.
                if (round % 16 == 0) {
                    const std::vector<PartRegistry::Part> parts = registry.CopyParts();
                    for (size_t i = 0; i < parts.size(); ++i)
                        ASSERT_EQ(registry.InternPart(parts[i].first, parts[i].second), i);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const std::vector<PartRegistry::Part> parts = registry.CopyParts();
    const std::vector<std::string> names = registry.CopyGeometryNames();
    // 200 entries, not 1600: the eight threads' repeats must not add any.
    ASSERT_EQ(parts.size(), kRounds);
    ASSERT_EQ(names.size(), kRounds);
    for (uint32_t round = 0; round < kRounds; ++round) {
        const uint32_t id = partIds[0][round];
        for (int t = 1; t < kThreads; ++t) {
            EXPECT_EQ(partIds[t][round], id);
            EXPECT_EQ(nameIds[t][round], nameIds[0][round]);
        }
        // Follows the returned number back into the list; round 5, for example, must lead to the
        // pair (5, 16).
        EXPECT_EQ(parts[id], PartRegistry::Part(round, round * 3 + 1));
        EXPECT_EQ(names[nameIds[0][round]], "geometry " + std::to_string(round));
    }
}

} // namespace OrvaloQRVTest
