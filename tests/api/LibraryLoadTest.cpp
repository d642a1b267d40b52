// The shared library as a host sees it: loaded with dlopen, C exports found,
// unloaded again.
#include "OrvaloQRVSDK.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(LibraryLoad, DlopenCallAndClose)
{
    void* library = dlopen(ORVALO_QRV_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using GetVersion = Orvalo::QRV::Version (*)();
    auto getVersion = reinterpret_cast<GetVersion>(dlsym(library, "Orvalo_QRV_GetVersion"));
    ASSERT_NE(getVersion, nullptr);
    Orvalo::QRV::Version version = getVersion();
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 0u);
    EXPECT_EQ(version.patch, 0u);
    EXPECT_EQ(version.build, 0u);
    EXPECT_EQ(dlclose(library), 0);
}
