// The factory as the audio server calls it: only the AudioServerPlugIn type is answered, one
// driver is built once, and a build that fails (memory running out) gives null instead of an
// exception, with the next call building afresh. One ordered test, as the factory's static
// lives for the process and the order of calls is the point; the devices published at load
// follow the applications folder, which each test lays out itself (ApplicationsRedirect), the
// second in a fresh process of its own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>
#include <standin/HostClock.h>

#include "ApplicationsRedirect.hpp"
#include "DriverCalls.hpp"
#include "FailingAllocator.hpp"
#include "product/ProductTable.hpp"
#include "session/BundleLoader.hpp"
#include "support/TempFolder.hpp"
#include "support/TestBundles.hpp"

namespace quendrel::test
{
namespace
{

std::atomic<int> g_clockReads{0};

std::uint64_t CountingClock(void*)
{
    g_clockReads.fetch_add(1);
    return 1000000;
}

// The product's UIDs, sorted.
std::vector<std::string> ProductUIDs()
{
    std::vector<std::string> uids;
    for (const product::DeviceEntry& device : product::kDevices)
        uids.emplace_back(device.UID);
    std::sort(uids.begin(), uids.end());
    return uids;
}

TEST(EntryPointTest, BuildsOneDriverForTheAudioServerTypeOnly)
{
    // An applications folder holding nothing.
    const TempFolder applications("quendrel-applications");
    RedirectApplications(applications.Path().string());

    const StandInHostClock clock = {&CountingClock, nullptr, 1, 1};
    StandInSetHostClock(&clock);

    // Loaded as the audio server loads it; the factory is not called yet.
    halhost::BundleInfo info;
    halhost::PlugInFactory factory = nullptr;
    try
    {
        info = halhost::ReadBundleInfo(QUENDREL_BUNDLE_DIR);
        factory = halhost::LoadFactory(info);
    }
    catch (const std::exception& e)
    {
        FAIL() << e.what();
    }
    EXPECT_EQ("QuendrelMicrophoneEntryPoint", info.FactorySymbol);
    EXPECT_EQ("D80B6AF4-E6C9-42E7-9812-F9495EDA2B55", info.FactoryUUID);

    // Another type, or none: null, and nothing was built (the build reads the host clock).
    const CFUUIDRef otherTypes[] = {kAudioServerPlugInDriverInterfaceUUID, IUnknownUUID, nullptr};
    for (const CFUUIDRef type : otherTypes)
        EXPECT_EQ(nullptr, factory(nullptr, type));
    EXPECT_EQ(0, g_clockReads.load());

    // Each allocation of the build in turn fails: every such call gives null, and the first
    // call whose allocations all succeed builds the driver.
    const CFUUIDRef type = kAudioServerPlugInTypeUUID;
    void* reference = nullptr;
    long failedBuilds = 0;
    for (long nth = 1; reference == nullptr && nth < 200000; ++nth)
    {
        FailAllocation(nth);
        reference = factory(nullptr, type);
        const bool failed = AllocationFailed();
        FailAllocation(0);
        if (reference == nullptr)
            ++failedBuilds;
        EXPECT_EQ(failed, reference == nullptr) << "allocation " << nth;
    }
    ASSERT_NE(nullptr, reference);
    EXPECT_GT(failedBuilds, 20) << "the build made suspiciously few allocations";

    // Later calls, with or without an allocator, give the same driver and build nothing.
    const int readsAfterBuild = g_clockReads.load();
    EXPECT_EQ(reference, factory(kCFAllocatorDefault, type));
    EXPECT_EQ(reference, factory(nullptr, type));
    EXPECT_EQ(readsAfterBuild, g_clockReads.load());

    auto* driver = static_cast<AudioServerPlugInDriverRef>(reference);
    void* queried = nullptr;
    EXPECT_EQ(S_OK,
              (*driver)->QueryInterface(
                  driver, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &queried));
    EXPECT_EQ(reference, queried);

    // Before initialisation: no path is confirmed, and with no companion in the applications
    // folder no device was published at load.
    EXPECT_EQ("", GetString(driver, kAudioObjectPlugInObject, product::kAppPathProperty));
    EXPECT_EQ(0u, DeviceList(driver).size());

    StandInSetHostClock(nullptr);
}

// The factory's first build in this process with the companion in the applications folder:
// 0 when it published exactly the product's devices at load, 1 when it published others, 2
// when it published none, 3 when it could not be loaded.
int FirstBuildWithTheCompanion()
{
    const TempFolder applications("quendrel-applications");
    halhost::test::CopyOfCompanion(applications.Path(), "");
    RedirectApplications(applications.Path().string());
    try
    {
        const halhost::PlugInFactory factory =
            halhost::LoadFactory(halhost::ReadBundleInfo(QUENDREL_BUNDLE_DIR));
        auto* driver =
            static_cast<AudioServerPlugInDriverRef>(factory(nullptr, kAudioServerPlugInTypeUUID));
        if (driver == nullptr)
            return 3;
        std::vector<std::string> uids = DeviceUIDs(driver);
        std::sort(uids.begin(), uids.end());
        if (uids.empty())
            return 2;
        return uids == ProductUIDs() ? 0 : 1;
    }
    catch (const std::exception&)
    {
        return 3;
    }
}

TEST(EntryPointTest, ACompanionInTheApplicationsFolderPublishesTheFourDevicesAtLoad)
{
    // A fresh process (the binary run again for this test alone): the factory builds once per
    // process, and this process may have built it already.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(_exit(FirstBuildWithTheCompanion()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quendrel::test
