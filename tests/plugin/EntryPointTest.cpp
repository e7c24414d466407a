// The factory as the audio server calls it: only the AudioServerPlugIn type is answered, one
// driver is built once, and a build that fails (memory running out) gives null instead of an
// exception, with the next call building afresh. One test, as the factory's static lives for
// the process and the order of calls is the point.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>
#include <standin/HostClock.h>

#include "DriverCalls.hpp"
#include "FailingAllocator.hpp"
#include "presence/DiskProbes.hpp"
#include "product/ProductTable.hpp"
#include "session/BundleLoader.hpp"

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

TEST(EntryPointTest, BuildsOneDriverForTheAudioServerTypeOnly)
{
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

    // Before initialisation: no path is confirmed, and the devices were published at load
    // exactly when the applications folder holds a companion app (on a build machine usually
    // none, or no such folder at all: withdrawn).
    EXPECT_EQ("", GetString(driver, kAudioObjectPlugInObject, product::kAppPathProperty));
    const bool companionInstalled =
        ScanApplications(product::kApplicationsFolder, product::kCompanionNamePrefix) ==
        Presence::Present;
    EXPECT_EQ(companionInstalled ? product::kDevices.size() : 0, DeviceList(driver).size());

    StandInSetHostClock(nullptr);
}

}  // namespace
}  // namespace quendrel::test
