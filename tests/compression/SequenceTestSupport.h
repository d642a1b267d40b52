// Helpers for tests that compress whole sequences: generated frames, compressors with a
// chosen machine and thread count, a gate that holds workers back, and the bytes of the
// files they write.
#pragma once

#include "CompressorTestSupport.h"
#include "FrameIntakeSupport.h"
#include "compression/api/SequenceCompressorImpl.h"
#include "file/format/FileHeader.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OrvaloQRVTest {

// A grid of cells x cells quads on the z = 0 plane, waving with the frame number, with a
// normal, a texture coordinate and two materials; one socket "root" that moves.
inline TestFrame GridFrame(int32_t frameNumber, uint32_t cells = 8)
{
    TestFrame frame;
    frame.frameNumber = frameNumber;
    const uint32_t side = cells + 1;
    std::vector<float> positions, normals, texcoords;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const float fx = float(x) / float(cells);
            const float fy = float(y) / float(cells);
            const float z = 0.1f * std::sin(6.0f * fx + 0.3f * float(frameNumber)) * std::cos(4.0f * fy);
            positions.insert(positions.end(), { fx, fy, z });
            normals.insert(normals.end(), { 0.0f, 0.0f, 1.0f });
            texcoords.insert(texcoords.end(), { fx, fy });
        }
    }
    for (uint32_t y = 0; y < cells; ++y) {
        for (uint32_t x = 0; x < cells; ++x) {
            const uint32_t v = y * side + x;
            frame.indices.insert(frame.indices.end(), { v, v + 1, v + side, v + 1, v + side + 1, v + side });
            const uint32_t material = x < cells / 2 ? 0 : 1;
            frame.materialIds.insert(frame.materialIds.end(), { material, material });
        }
    }
    frame.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions));
    frame.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, normals));
    frame.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, texcoords));
    TransformMatrix moved = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f * float(frameNumber), 0, 0, 1 };
    frame.sockets.push_back(TestSocket("root", moved));
    return frame;
}

// The same frame's sockets without any geometry.
inline TestFrame EmptyFrame(int32_t frameNumber)
{
    TestFrame frame;
    frame.frameNumber = frameNumber;
    TransformMatrix moved = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f * float(frameNumber), 0, 0, 1 };
    frame.sockets.push_back(TestSocket("root", moved));
    return frame;
}

// A compressor made through the export, on a machine of the test's choosing, its engine
// reachable for hooks and inspection. Released with the object unless released before.
struct TestCompressor {
    SequenceCompressorImpl* impl = nullptr;
    LogCapture log;

    explicit TestCompressor(uint32_t threadCount, const CompressionSettings& settings = {},
        uint32_t hardwareThreads = 8, uint64_t freeMemory = uint64_t(16) << 30, uint32_t expectedFrames = 0)
    {
        SequenceCompressorOptions options = log.Options();
        options.threadCount = threadCount;
        options.expectedFrameCount = expectedFrames;
        SequenceCompressor* created = nullptr;
        if (Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &created, nullptr)
            != ResultCode::Success)
            return;
        impl = static_cast<SequenceCompressorImpl*>(created);
        impl->compressor.testHooks.machineResources = [=] {
            return Orvalo::Platform::MachineResources { freeMemory, hardwareThreads };
        };
    }
    ~TestCompressor() { Release(); }
    TestCompressor(const TestCompressor&) = delete;
    TestCompressor& operator=(const TestCompressor&) = delete;

    GeometrySequenceCompressor& Engine() { return impl->compressor; }

    Outcome Add(TestFrame& frame)
    {
        const FrameData data = frame.View();
        Error* error = StaleError();
        const ResultCode code = impl->AddFrame(&data, &error);
        return TakeOutcome(code, error);
    }
    Outcome SetOutputFile(const std::string& path)
    {
        Error* error = StaleError();
        const ResultCode code = impl->SetOutputFile(path.c_str(), &error);
        return TakeOutcome(code, error);
    }
    Outcome Finish()
    {
        Error* error = StaleError();
        const ResultCode code = impl->Finish(&error);
        return TakeOutcome(code, error);
    }
    Outcome WriteFile(const std::string& path)
    {
        Error* error = StaleError();
        const ResultCode code = impl->WriteFile(path.c_str(), &error);
        return TakeOutcome(code, error);
    }
    void Release()
    {
        if (impl != nullptr)
            impl->Release();
        impl = nullptr;
    }

    // Counters the workers change, read under the engine's lock.
    uint32_t QueuedJobs()
    {
        std::lock_guard lock(Engine().stateMutex);
        return Engine().queuedJobs;
    }
    uint32_t UnstreamedCount()
    {
        std::lock_guard lock(Engine().stateMutex);
        return Engine().unstreamedCount;
    }
    bool HasFirstError()
    {
        std::lock_guard lock(Engine().stateMutex);
        return Engine().firstErrorCode != ResultCode::Success;
    }
};

// Holds the threads that reach it until it is opened.
class Gate {
public:
    void Wait()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void Open()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Waits until `count` threads have reached the gate.
    void AwaitWaiting(uint32_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting >= count; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    uint32_t waiting = 0;
};

// Holds the preparation of frame 0 at the gate.
inline void HoldPreparationAt(Orvalo::QRV::Compression::GeometrySequenceCompressor& engine, Gate& gate)
{
    engine.testHooks.beforePrepare = [&gate](int32_t number, std::string&) {
        if (number == 0)
            gate.Wait();
        return ResultCode::Success;
    };
}

// Polls until the condition holds or the time is up; true when it held.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(30000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file with its random identifier and the checksum that covers it zeroed: what two
// writes of the same sequence must share byte for byte.
inline std::vector<uint8_t> WithoutFileIdentity(std::vector<uint8_t> bytes)
{
    using namespace Orvalo::QRV::Encoding;
    if (bytes.size() >= kFileHeaderSize) {
        std::fill(bytes.begin() + 24, bytes.begin() + 40, uint8_t(0));
        std::fill(bytes.begin() + kHeaderChecksumOffset, bytes.begin() + kHeaderChecksumOffset + kHeaderChecksumSize,
            uint8_t(0));
    }
    return bytes;
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

} // namespace OrvaloQRVTest
