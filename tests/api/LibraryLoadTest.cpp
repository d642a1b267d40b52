// The shared library as a host sees it: loaded with dlopen, C exports and
// jemalloc's je_ functions found and called, unloaded again.
#include "OrvaloQRVSDK.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using JeMalloc = void* (*)(size_t);
using JeFree = void (*)(void*);
using JeMallocx = void* (*)(size_t, int);
using TestHook = void (*)();

// jemalloc's MALLOCX_ALIGN for a power of two: log2 of the alignment.
int MallocxAlign(size_t alignment)
{
    int log2 = 0;
    while ((size_t(1) << log2) < alignment)
        ++log2;
    return log2;
}

template <typename Function> Function Find(void* library, const char* name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

} // namespace

TEST(LibraryLoad, DlopenCallAndClose)
{
    void* library = dlopen(ORVALO_QRV_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using GetVersion = Orvalo::QRV::Version (*)();
    auto getVersion = Find<GetVersion>(library, "Orvalo_QRV_GetVersion");
    ASSERT_NE(getVersion, nullptr);
    Orvalo::QRV::Version version = getVersion();
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 0u);
    EXPECT_EQ(version.patch, 0u);
    EXPECT_EQ(version.build, 0u);
    EXPECT_EQ(dlclose(library), 0);
}

TEST(LibraryLoad, ExportsJemallocFunctionsAndTestHooks)
{
    void* library = dlopen(ORVALO_QRV_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto jeMalloc = Find<JeMalloc>(library, "je_malloc");
    auto jeFree = Find<JeFree>(library, "je_free");
    auto jeMallocx = Find<JeMallocx>(library, "je_mallocx");
    auto* arenaNewHook = static_cast<TestHook*>(dlsym(library, "je_test_hooks_arena_new_hook"));
    auto* libcHook = static_cast<TestHook*>(dlsym(library, "je_test_hooks_libc_hook"));
    ASSERT_NE(jeMalloc, nullptr);
    ASSERT_NE(jeFree, nullptr);
    ASSERT_NE(jeMallocx, nullptr);
    ASSERT_NE(arenaNewHook, nullptr);
    ASSERT_NE(libcHook, nullptr);
    // Hooks are for jemalloc's own tests: unset in a library.
    EXPECT_EQ(*arenaNewHook, nullptr);
    EXPECT_EQ(*libcHook, nullptr);
    // Unprefixed names stay the host's.
    EXPECT_EQ(dlsym(library, "mallocx"), nullptr);

    auto* bytes = static_cast<unsigned char*>(jeMalloc(1000));
    ASSERT_NE(bytes, nullptr);
    std::memset(bytes, 0xA5, 1000);
    EXPECT_EQ(bytes[999], 0xA5);
    jeFree(bytes);

    for (size_t alignment : { size_t(64), size_t(4096) }) {
        void* aligned = jeMallocx(100, MallocxAlign(alignment));
        ASSERT_NE(aligned, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % alignment, 0u) << alignment;
        jeFree(aligned);
    }
    EXPECT_EQ(dlclose(library), 0);
}

// jemalloc registers a thread-specific-data destructor for every thread that
// allocates; it runs when the thread exits, possibly after the host's dlclose.
// The library therefore stays mapped for the life of the process.
TEST(LibraryLoad, ThreadExitingAfterDlcloseDoesNotCrash)
{
    void* library = dlopen(ORVALO_QRV_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto jeMalloc = Find<JeMalloc>(library, "je_malloc");
    auto jeFree = Find<JeFree>(library, "je_free");
    ASSERT_NE(jeMalloc, nullptr);
    ASSERT_NE(jeFree, nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    bool allocated = false;
    bool closed = false;
    std::thread worker([&] {
        jeFree(jeMalloc(256));
        std::unique_lock lock(mutex);
        allocated = true;
        changed.notify_all();
        changed.wait(lock, [&] { return closed; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return allocated; });
    }
    EXPECT_EQ(dlclose(library), 0);
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    changed.notify_all();
    worker.join();

    void* stillLoaded = dlopen(ORVALO_QRV_SDK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(stillLoaded, nullptr);
    if (stillLoaded != nullptr)
        dlclose(stillLoaded);
}
