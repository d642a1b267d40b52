// Many threads decoding frames of one reader at once get what one thread gets.
#include "SequenceFixture.h"

#include <atomic>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace SequenceFixture;

TEST(SequenceReaderThreads, SixteenThreadsDecodeRandomFramesAsOneThreadDoes)
{
    OrvaloQRVTest::TempDirectory directory;
    const std::string path = WriteFixtureFile(directory);
    ReaderHandle reader(OpenReader(path));
    ASSERT_NE(reader, nullptr);

    // One thread, every frame with and without expansion, in order.
    std::map<std::pair<int32_t, bool>, FrameContents> expected;
    for (int32_t number : kFrameNumbers) {
        for (bool expand : { false, true })
            expected[{ number, expand }] = Contents(*Decode(*reader, number, expand));
    }
    // A fresh reader, so that its cache starts empty and the threads race to fill it.
    reader.reset(OpenReader(path));
    ASSERT_NE(reader, nullptr);

    constexpr int kThreads = 16;
    constexpr int kFramesPerThread = 24;
    std::atomic<int> mismatches { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(uint32_t(t) * 7919u + 1u);
            std::vector<std::pair<DecodedFrame*, std::pair<int32_t, bool>>> held;
            for (int i = 0; i < kFramesPerThread; ++i) {
                const int32_t number = kFrameNumbers[random() % std::size(kFrameNumbers)];
                const bool expand = random() % 3 == 0;
                // A missing frame now and then, from the same threads.
                if (random() % 8 == 0) {
                    DecodedFrame* frame = nullptr;
                    if (reader->DecodeFrame(number + 1000, nullptr, &frame, nullptr) != ResultCode::NotFound)
                        ++failures;
                }
                DecodeOptions options {};
                options.expandGeometryAttributes = expand;
                DecodedFrame* frame = nullptr;
                if (reader->DecodeFrame(number, &options, &frame, nullptr) != ResultCode::Success) {
                    ++failures;
                    continue;
                }
                held.push_back({ frame, { number, expand } });
                // Release some frames early, others only at the end.
                if (random() % 2 == 0) {
                    if (!(Contents(*held.back().first) == expected.at(held.back().second)))
                        ++mismatches;
                    Orvalo_QRV_Decompression_ReleaseDecodedFrame(held.back().first);
                    held.pop_back();
                }
            }
            for (const auto& [frame, key] : held) {
                if (!(Contents(*frame) == expected.at(key)))
                    ++mismatches;
                Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
