// Tangent baking when memory runs out: inside the tangent-space generator the failure is
// reported with its text and code and the frame gets no tangents; elsewhere std::bad_alloc
// comes out as from every allocation. Built on its own because it replaces the global
// operator new of the whole program.
#include "compression/RawFrameFixture.h"
#include "compression/preparation/TangentBaking.h"
#include "support/AllocationCountdown.h"
#include "support/ReplacedOperatorNew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

OrvaloQRVTest::AllocationCountdown gCountdown;

} // namespace

void* AllocateForTest(size_t size)
{
    if (gCountdown.Fails())
        throw std::bad_alloc();
    return MallocOrThrow(size);
}

namespace {

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using namespace Orvalo::QRV::Compression::Testing;

RawFrame SmallGrid()
{
    RawFrame frame;
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0 });
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_NORMAL, 3, { 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1 });
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, { 0, 0, 1, 0, 1, 1, 0, 1 });
    SetTriangles(frame, { { 0, 1, 2 }, { 0, 2, 3 } });
    return frame;
}

// Every allocation of the call fails in turn.
TEST(TangentAllocationFailure, GeneratorFailureIsReported)
{
    int64_t reported = 0;
    int64_t thrown = 0;
    for (int64_t failAfter = 0;; ++failAfter) {
        ASSERT_LT(failAfter, 10000);
        RawFrame frame = SmallGrid();
        std::string error;
        ResultCode result = ResultCode::Success;
        bool threw = false;
        gCountdown.Arm(failAfter);
        try {
            result = GenerateTangents(frame, error);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool injected = gCountdown.Disarm();
        if (!injected) {
            ASSERT_EQ(result, ResultCode::Success);
            ASSERT_EQ(frame.attributes.size(), 4u);
            break;
        }
        if (threw) {
            ++thrown;
            continue;
        }
        // The stable sorts ask for their buffer without throwing and do without one.
        if (result == ResultCode::Success) {
            EXPECT_EQ(frame.attributes.size(), 4u) << failAfter;
            continue;
        }
        ++reported;
        EXPECT_EQ(result, ResultCode::GeneralFailure) << failAfter;
        EXPECT_EQ(error, "MikkTSpace failed to generate tangents.") << failAfter;
        EXPECT_EQ(frame.attributes.size(), 3u) << failAfter;
        EXPECT_EQ(frame.attributeData.size(), 3u) << failAfter;
    }
    EXPECT_GT(reported, 0);
    EXPECT_GT(thrown, 0);
}

} // namespace
