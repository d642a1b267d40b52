// A host with its own counting operator new loads the libraries, calls into them
// and unloads them: each library allocates with its own jemalloc, so it must
// never reach the host's operator new, neither directly nor through code in a
// shared libstdc++ (streams, strings). Allocations libtbb makes for itself are
// its own business and not counted. The calls made here allocate: a compressor
// with its log function, messages and error objects, and Alembic exports that
// open and analyse archives.
#include "OrvaloQRVAlembic.h"
#include "OrvaloQRVSDK.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<size_t> gHostAllocations { 0 };
std::atomic<size_t> gLibraryAllocations { 0 };

bool FrameIn(void* frame, const char* objectName)
{
    Dl_info info;
    return dladdr(frame, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, objectName) != nullptr;
}

// Whose allocation is this: the first frame outside this program and outside
// libstdc++ names the code that asked for it.
bool RequestedByLibrary()
{
    void* frames[32];
    int count = backtrace(frames, 32);
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&RequestedByLibrary), &self) == 0)
        return false;
    for (int i = 0; i < count; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) != 0 && info.dli_fbase == self.dli_fbase)
            continue;
        if (FrameIn(frames[i], "libstdc++"))
            continue;
        return FrameIn(frames[i], "libOrvaloQRV");
    }
    return false;
}

void* CountedAllocate(size_t size, size_t alignment)
{
    gHostAllocations.fetch_add(1);
    if (RequestedByLibrary())
        gLibraryAllocations.fetch_add(1);
    size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* pointer = alignment <= alignof(std::max_align_t)
        ? std::malloc(size == 0 ? 1 : size)
        : std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "HostOperatorNewTest: %s\n", what);
    return 1;
}

void IgnoreLog(Orvalo::QRV::LogSeverity, const char*, void*) { }

// Creates and releases a compressor, logging, and gets and releases errors; null when
// everything behaved, else what did not.
const char* CallAllocatingExports(void* library)
{
    using namespace Orvalo::QRV;
    using Create = ResultCode (*)(
        const CompressionSettings*, const SequenceCompressorOptions*, Compression::SequenceCompressor**, Error**);
    using ToPlaybackInfo = ResultCode (*)(double, PlaybackInfo*, Error**);
    auto create = reinterpret_cast<Create>(dlsym(library, "Orvalo_QRV_Compression_CreateSequenceCompressor"));
    auto toPlaybackInfo
        = reinterpret_cast<ToPlaybackInfo>(dlsym(library, "Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame"));
    if (create == nullptr || toPlaybackInfo == nullptr)
        return "a compression export is missing";

    CompressionSettings settings;
    settings.flipU = true;
    SequenceCompressorOptions options;
    options.logCallback = &IgnoreLog;
    Compression::SequenceCompressor* compressor = nullptr;
    Error* error = nullptr;
    if (create(&settings, &options, &compressor, &error) != ResultCode::Success || compressor == nullptr)
        return "the compressor was not created";
    if (compressor->WriteFile("never-written.qrvm", &error) != ResultCode::ApiMisuse || error == nullptr)
        return "WriteFile before Finish was not refused";
    error->Release();
    compressor->Release();

    PlaybackInfo info {};
    if (toPlaybackInfo(0.0, &info, &error) != ResultCode::InvalidArguments || error == nullptr)
        return "a zero frame duration was not refused";
    error->Release();
    return nullptr;
}

// Exports an archive that opens and one that does not; null when both behaved.
const char* CallAlembicExport(void* library)
{
    using namespace Orvalo::QRV;
    using Compress = ResultCode (*)(
        const char*, const char*, const CompressionSettings*, int32_t, ProgressCallback, void*, Error**);
    auto compress = reinterpret_cast<Compress>(dlsym(library, "Orvalo_QRV_Alembic_CompressAlembicToSequenceFile"));
    if (compress == nullptr)
        return "the Alembic export is missing";
    const CompressionSettings settings;
    Error* error = nullptr;
    if (compress(ORVALO_QRV_SHARED_DIR "/alembic/fixtures/no_such_archive.abc", "never-written.qrvm", &settings, 0,
            nullptr, nullptr, &error)
            != ResultCode::IOError
        || error == nullptr)
        return "a missing archive was not refused";
    error->Release();
    // Opened and analysed; the export then ends with whatever the SDK's compressor can do,
    // and writes no file ("" sets none).
    compress(
        ORVALO_QRV_SHARED_DIR "/alembic/fixtures/anim_deform_24fps.abc", "", &settings, 0, nullptr, nullptr, &error);
    if (error != nullptr)
        error->Release();
    return nullptr;
}

} // namespace

void* operator new(size_t size) { return CountedAllocate(size, alignof(std::max_align_t)); }

void* operator new(size_t size, std::align_val_t alignment)
{
    return CountedAllocate(size, static_cast<size_t>(alignment));
}

void operator delete(void* pointer) noexcept { std::free(pointer); }

void operator delete(void* pointer, size_t) noexcept { std::free(pointer); }

void operator delete(void* pointer, std::align_val_t) noexcept { std::free(pointer); }

void operator delete(void* pointer, size_t, std::align_val_t) noexcept { std::free(pointer); }

int main()
{
    // Loads the unwinder before anything is counted.
    void* warmUp[4];
    backtrace(warmUp, 4);
    // The counter is live: an explicit call (which the compiler may not elide) counts.
    void* (*volatile hostNew)(size_t) = static_cast<void* (*)(size_t)>(&::operator new);
    size_t before = gHostAllocations.load();
    ::operator delete(hostNew(16));
    if (gHostAllocations.load() != before + 1)
        return Fail("the host's operator new is not the counting one");

    void* library = dlopen(ORVALO_QRV_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return Fail(dlerror());
    using GetVersion = Orvalo::QRV::Version (*)();
    auto getVersion = reinterpret_cast<GetVersion>(dlsym(library, "Orvalo_QRV_GetVersion"));
    if (getVersion == nullptr)
        return Fail("Orvalo_QRV_GetVersion not exported");
    if (getVersion().major != ORVALO_QRV_VERSION_MAJOR)
        return Fail("wrong version");
    if (const char* failure = CallAllocatingExports(library))
        return Fail(failure);
    if (dlclose(library) != 0)
        return Fail("dlclose failed");

    void* alembic = dlopen(ORVALO_QRV_ALEMBIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (alembic == nullptr)
        return Fail(dlerror());
    if (const char* failure = CallAlembicExport(alembic))
        return Fail(failure);
    if (dlclose(alembic) != 0)
        return Fail("dlclose of the Alembic library failed");
    if (size_t count = gLibraryAllocations.load(); count != 0) {
        std::fprintf(stderr, "HostOperatorNewTest: the libraries called the host's operator new %zu times\n", count);
        return 1;
    }
    std::printf("HostOperatorNewTest: host operator new untouched across dlopen, call and dlclose\n");
    return 0;
}
