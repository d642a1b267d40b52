// Many threads decoding and welding frames of one reader at once get what one
// thread gets, while they race to fill and replace the weld caches.
#include "SequenceFixture.h"

#include <atomic>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace SequenceFixture;

DecodedFrame* WeldOrNull(const DecodedFrame& frame)
{
    DecodedFrame* welded = nullptr;
    return Orvalo_QRV_Decompression_WeldDecodedFrame(&frame, &welded, nullptr) == ResultCode::Success ? welded
                                                                                                      : nullptr;
}

TEST(DecodedFrameWeldThreads, TwelveThreadsWeldFramesOfOneReaderAsOneThreadDoes)
{
    OrvaloQRVTest::TempDirectory directory;
    const std::string path = WriteFixtureFile(directory);
    std::map<std::pair<int32_t, bool>, FrameContents> expected;
    {
        ReaderHandle reader(OpenReader(path));
        ASSERT_NE(reader, nullptr);
        for (int32_t number : kFrameNumbers) {
            for (bool expand : { false, true }) {
                const FrameHandle source = Decode(*reader, number, expand);
                ASSERT_NE(source, nullptr);
                const FrameHandle welded(WeldOrNull(*source));
                ASSERT_NE(welded, nullptr);
                expected[{ number, expand }] = Contents(*welded);
            }
        }
    }
    // A fresh reader, so that its decoded meshes start without a weld.
    ReaderHandle reader(OpenReader(path));
    ASSERT_NE(reader, nullptr);

    constexpr int kThreads = 12;
    constexpr int kFramesPerThread = 16;
    std::atomic<int> mismatches { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(uint32_t(t) * 104729u + 3u);
            for (int i = 0; i < kFramesPerThread; ++i) {
                const int32_t number = kFrameNumbers[random() % std::size(kFrameNumbers)];
                const bool expand = random() % 3 == 0;
                DecodeOptions options {};
                options.expandGeometryAttributes = expand;
                DecodedFrame* source = nullptr;
                if (reader->DecodeFrame(number, &options, &source, nullptr) != ResultCode::Success) {
                    ++failures;
                    continue;
                }
                DecodedFrame* welded = WeldOrNull(*source);
                // Now and then the source goes first, or the welded frame is welded again.
                const bool sourceFirst = random() % 2 == 0;
                if (sourceFirst)
                    Orvalo_QRV_Decompression_ReleaseDecodedFrame(source);
                if (welded == nullptr) {
                    ++failures;
                } else {
                    if (!(Contents(*welded) == expected.at({ number, expand })))
                        ++mismatches;
                    if (random() % 4 == 0) {
                        DecodedFrame* again = WeldOrNull(*welded);
                        if (again == nullptr || !(Contents(*again) == expected.at({ number, expand })))
                            ++mismatches;
                        Orvalo_QRV_Decompression_ReleaseDecodedFrame(again);
                    }
                }
                Orvalo_QRV_Decompression_ReleaseDecodedFrame(welded);
                if (!sourceFirst)
                    Orvalo_QRV_Decompression_ReleaseDecodedFrame(source);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
