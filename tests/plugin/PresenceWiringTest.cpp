// The presence watcher wired into a driver built by MakeLoopDriver with injected probes: the
// device list follows the decisions, 'qdlp' registers and shows paths, and confirmed paths
// reach the plug-in storage and come back from it in a fresh driver.

#include <gtest/gtest.h>

#include <aspl/Driver.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include "CompanionApp.hpp"
#include "DriverCalls.hpp"
#include "FakeDisk.hpp"
#include "SystemLog.hpp"
#include "plugin/LoopDriver.hpp"
#include "presence/AppPresenceWatcher.hpp"
#include "product/ProductTable.hpp"
#include "session/LocalHost.hpp"

namespace quendrel::test
{
namespace
{

const std::string kMicrophone = product::kMicrophone.UID;
const std::string kFeed = product::kMicrophoneFeed.UID;
const std::string kSpeaker = product::kSpeaker.UID;
const std::string kTap = product::kSpeakerTap.UID;
// The device list is compared with this vector element by element, so the order counts as well as
// the content: each microphone or speaker is followed by its partner.
const std::vector<std::string> kAll = {kMicrophone, kFeed, kSpeaker, kTap};

const std::string kCompanion = "/Volumes/Work/Quendrel.app";

// A poll interval of 0 gives a driver without a watcher thread, and 3600 keeps periodic looks out
// of a test's lifetime, so that only the looks a test causes itself are counted. Each test
// declares its disk before the driver, because the driver goes on calling the probes taken from
// it.
LoopOptions WatchedOptions(const FakeDisk& disk, std::uint32_t pollSeconds)
{
    LoopOptions options;
    options.WatchCompanionApp = true;
    options.Probe = disk.Probe();
    options.PollSeconds = pollSeconds;
    return options;
}

// The reference belongs to the aspl driver object, so it is good only as long as driver.Driver is
// held.
AudioServerPlugInDriverRef Ref(const LoopDriver& driver)
{
    return driver.Driver->GetReference();
}

// Initialize is not called here: MakeLoopDriver has already taken the decision when it returns.
// Only Absent withdraws the four devices; a look that is refused or settles nothing leaves them
// published.
TEST(PresenceWiringTest, TheFirstLookDecidesBeforeTheAudioServerSeesTheDevices)
{
    struct Row
    {
        Presence Applications;
        std::size_t Devices;
    };
    const Row rows[] = {{Presence::Absent, 0},
                        {Presence::Present, 4},
                        {Presence::Inconclusive, 4},
                        {Presence::Denied, 4}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.Applications));
        FakeDisk disk;
        disk.SetApplications(row.Applications);
        const LoopDriver driver = MakeLoopDriver(WatchedOptions(disk, 60));
        ASSERT_NE(nullptr, driver.Watcher);
        // One look, made while the driver is built. The watcher asks for its thread in Initialize,
        // so no second look can add to the count.
        EXPECT_EQ(1, disk.ApplicationsCalls());
        EXPECT_EQ(row.Devices, DeviceList(Ref(driver)).size());
        EXPECT_TRUE(disk.BundleCalls().empty()) << "registered paths play no part at load";
    }
}

// The disk probes look in the given folder: a companion there shows the devices at load, an
// empty folder withdraws them; the incomplete fake is never asked.
TEST(PresenceWiringTest, AnIncompleteProbeIsReplacedByTheDiskProbes)
{
    const CompanionApp companion;
    const TempFolder empty;
    struct Row
    {
        std::string Folder;
        std::size_t Devices;
    };
    // The folder to search is the one that holds the companion bundle, hence the parent of its
    // path.
    const Row rows[] = {
        {std::filesystem::path(companion.Path()).parent_path().string(), 4},
        {empty.Path().string(), 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Folder);
        FakeDisk disk;
        // The fake would answer Present for both rows, so if it were asked, the empty folder would
        // show 4 devices where 0 are expected.
        disk.SetApplications(Presence::Present);
        LoopOptions options = WatchedOptions(disk, 60);
        // One missing function is enough to make the probe incomplete. The applications function
        // is still set, yet the zero call count below shows that it is dropped too: the probes are
        // replaced as a pair.
        options.Probe.Bundle = nullptr;
        options.ApplicationsFolder = row.Folder;
        const LoopDriver driver = MakeLoopDriver(options);
        EXPECT_EQ(row.Devices, DeviceList(Ref(driver)).size());
        EXPECT_EQ(0, disk.ApplicationsCalls());
    }
}

// Follows one path through its whole life: queued by a write, probed and stored once the watcher
// runs, then read back from the storage by a second driver that was never told about it.
TEST(PresenceWiringTest, AWrittenPathIsConfirmedShownStoredAndLoadedAgain)
{
    // No applications answer is set, so the test relies on the fake's default withdrawing the
    // devices at load. When they appear later, the bundle probe must be the cause.
    FakeDisk disk;
    disk.SetBundle(kCompanion, Presence::Present);
    // Declared outside the block, since its storage has to outlive the first driver and be handed
    // to the second host.
    halhost::LocalHost host;
    {
        // The block ends this driver before the fresh one is built, so nothing but the storage
        // carries the path across.
        const LoopDriver driver = MakeLoopDriver(WatchedOptions(disk, 3600));
        const AudioServerPlugInDriverRef ref = Ref(driver);
        EXPECT_TRUE(DeviceList(ref).empty());

        // Before the watcher runs, the path is only queued.
        EXPECT_EQ(kAudioHardwareNoError, SetAppPath(ref, kAudioObjectPlugInObject, kCompanion));
        EXPECT_EQ("", GetString(ref, kAudioObjectPlugInObject, product::kAppPathProperty));

        ASSERT_EQ(kAudioHardwareNoError, (*ref)->Initialize(ref, host.Ref()));
        // Probing, storing and publishing happen on the watcher's thread after Initialize has
        // returned, so the test waits for each result and does not read it at once.
        ASSERT_TRUE(
            host.WaitUntil([&] { return host.StoredString(product::kAppPathsKey) == kCompanion; }));
        ASSERT_TRUE(host.WaitUntil([&] { return DeviceList(ref).size() == 4; }));
        EXPECT_EQ(kAll, DeviceUIDs(ref));
        EXPECT_EQ(kCompanion, GetString(ref, kAudioObjectPlugInObject, product::kAppPathProperty));
        EXPECT_EQ(kCompanion,
                  GetString(ref, driver.MicrophoneFeed->GetID(), product::kAppPathProperty));
    }

    // A fresh driver with the same storage: withdrawn at load, shown once the stored path is
    // probed after initialisation.
    FakeDisk freshDisk;
    // A new fake starts with an empty call record, which lets the last check count only the fresh
    // driver's probes.
    freshDisk.SetBundle(kCompanion, Presence::Present);
    halhost::LocalHost freshHost({}, host.SharedStorage());
    const LoopDriver driver = MakeLoopDriver(WatchedOptions(freshDisk, 3600));
    const AudioServerPlugInDriverRef ref = Ref(driver);
    EXPECT_TRUE(DeviceList(ref).empty());
    ASSERT_EQ(kAudioHardwareNoError, (*ref)->Initialize(ref, freshHost.Ref()));
    // Read without a wait, unlike the device list: the stored paths are already in the list when
    // Initialize returns, while showing the devices needs a probe first.
    EXPECT_EQ(kCompanion, GetString(ref, kAudioObjectPlugInObject, product::kAppPathProperty));
    ASSERT_TRUE(freshHost.WaitUntil([&] { return DeviceList(ref).size() == 4; }));
    EXPECT_EQ(kAll, DeviceUIDs(ref));
    // Exactly one probe: the stored path is checked once after initialisation, and the next poll
    // is an hour away.
    EXPECT_EQ(std::vector<std::string>{kCompanion}, freshDisk.BundleCalls());
}

// The hook reads the property back from inside the notification, so it records what a client would
// see at that very moment. Everything it captures is declared before the host and the driver and
// is therefore destroyed after them.
TEST(PresenceWiringTest, AConfirmedPathIsAnnouncedOnBothObjectsThatCarryTheProperty)
{
    FakeDisk disk;
    disk.SetBundle(kCompanion, Presence::Present);
    AudioServerPlugInDriverRef ref = nullptr;  // set before the driver can notify
    std::mutex mutex;
    std::vector<AudioObjectID> announced;  // objects told that 'qdlp' changed
    std::vector<std::string> seen;         // what 'qdlp' read when each announcement came
    halhost::HostInterfaceHooks hooks;
    hooks.PropertiesChanged =
        [&](AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses)
    {
        for (const auto& address : addresses)
            if (address.mSelector == product::kAppPathProperty)
            {
                // The driver is read before the mutex is taken, so the test never holds its own
                // lock while it calls into the driver.
                const std::string text = GetString(ref, object, product::kAppPathProperty);
                std::lock_guard lock(mutex);
                announced.push_back(object);
                seen.push_back(text);
            }
    };
    // The host first: the driver's watcher thread calls into it until the driver is gone.
    halhost::LocalHost host(std::move(hooks));
    const LoopDriver driver = MakeLoopDriver(WatchedOptions(disk, 3600));
    ref = Ref(driver);
    const AudioObjectID feed = driver.MicrophoneFeed->GetID();
    ASSERT_EQ(kAudioHardwareNoError, (*ref)->Initialize(ref, host.Ref()));
    // Written after Initialize this time, so the path reaches a watcher that is already running.
    EXPECT_EQ(kAudioHardwareNoError, SetAppPath(ref, kAudioObjectPlugInObject, kCompanion));
    ASSERT_TRUE(host.WaitUntil(
        [&]
        {
            std::lock_guard lock(mutex);
            return announced.size() >= 2;
        }));
    // Held for the comparisons, and released before the driver is destroyed because it is declared
    // after it. A hook call that comes during shutdown can therefore still take the mutex.
    std::lock_guard lock(mutex);
    // The plug-in object is told first, then the feed. The outer parentheses keep the macro from
    // splitting the braced list at its comma.
    EXPECT_EQ((std::vector<AudioObjectID>{kAudioObjectPlugInObject, feed}), announced);
    EXPECT_EQ((std::vector<std::string>{kCompanion, kCompanion}), seen)
        << "announced only once the list holds the path";
    EXPECT_EQ(kCompanion, host.StoredString(product::kAppPathsKey)) << "and after it is stored";
}

// A refused write still returns kAudioHardwareNoError, so the status tells a caller nothing. The
// refusal shows only in what is probed, stored and read back.
TEST(PresenceWiringTest, WritesThatAreNotOneBundlePathRegisterNothing)
{
    FakeDisk disk;
    disk.SetApplications(Presence::Present);
    const std::string good = "/Users/a/Quendrel.app";
    // Inconclusive is enough for a path to be taken in: the probe need not confirm the bundle.
    disk.SetBundle(good, Presence::Inconclusive);
    halhost::LocalHost host;
    const LoopDriver driver = MakeLoopDriver(WatchedOptions(disk, 3600));
    const AudioServerPlugInDriverRef ref = Ref(driver);
    ASSERT_EQ(kAudioHardwareNoError, (*ref)->Initialize(ref, host.Ref()));

    const int number = 7;
    // A valid Core Foundation object of the wrong type, so the setter has to check the type and
    // not just for null. The test keeps its own reference and releases it after the write.
    const CFNumberRef notAString = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &number);
    EXPECT_EQ(kAudioHardwareNoError,
              SetReference(ref, kAudioObjectPlugInObject, product::kAppPathProperty, notAString));
    CFRelease(notAString);
    EXPECT_EQ(kAudioHardwareNoError,
              SetReference(ref, kAudioObjectPlugInObject, product::kAppPathProperty, nullptr));
    // The text ends in .app as a good path does. The newline inside makes it two lines of the
    // stored form, which would slip in two entries through one write.
    EXPECT_EQ(kAudioHardwareNoError, SetAppPath(ref, driver.MicrophoneFeed->GetID(),
                                                std::string(product::kApplicationsFolder) +
                                                    "/Quendrel.app\n/Users/a/Quendrel.app"));

    // A good path afterwards is the only one probed and taken in (even as Inconclusive).
    EXPECT_EQ(kAudioHardwareNoError, SetAppPath(ref, driver.MicrophoneFeed->GetID(), good));
    // The stored text must equal the good path exactly. Had an earlier write been taken in, its
    // path would stand on another line and this wait would fail.
    ASSERT_TRUE(host.WaitUntil([&] { return host.StoredString(product::kAppPathsKey) == good; }));
    EXPECT_EQ(std::vector<std::string>{good}, disk.BundleCalls());
    EXPECT_EQ(good, GetString(ref, kAudioObjectPlugInObject, product::kAppPathProperty));
}

// Nothing here fails the driver or reaches the audio server, but each leaves a trace line.
TEST(PresenceWiringTest, RefusedProbesAndFailedStorageWritesAreTraced)
{
    // The text itself is acceptable, so the path gets as far as the probe and is refused there by
    // the system, not by the path rule.
    const std::string refused = "/Users/b/Quendrel.app";
    FakeDisk disk;
    disk.SetApplications(Presence::Denied);
    disk.SetBundle(refused, Presence::Denied);
    disk.SetBundle(kCompanion, Presence::Present);
    halhost::LocalHost host;
    // Set before Initialize, so that the very first attempt to store the paths already fails.
    host.FailStorageWrites(true);
    LoopOptions options = WatchedOptions(disk, 3600);
    options.EnableTracing = true;
    // Drops lines left by earlier tests in this process. It has to come before MakeLoopDriver,
    // because the refused scan is traced while the driver is being built.
    TakeSystemLogLines();
    const LoopDriver driver = MakeLoopDriver(options);
    const AudioServerPlugInDriverRef ref = Ref(driver);
    ASSERT_EQ(kAudioHardwareNoError, (*ref)->Initialize(ref, host.Ref()));
    EXPECT_EQ(kAudioHardwareNoError, SetAppPath(ref, kAudioObjectPlugInObject, refused));
    EXPECT_EQ(kAudioHardwareNoError, SetAppPath(ref, kAudioObjectPlugInObject, kCompanion));
    // The stored-paths read at initialisation, then a write for each check that took in a
    // path: the two registrations may reach one check or two (the refused path is kept too),
    // so the wait is for the companion at the head of the list as well.
    ASSERT_TRUE(host.WaitUntil(
        [&]
        {
            return host.StorageCalls() >= 2 &&
                   GetString(ref, kAudioObjectPlugInObject, product::kAppPathProperty)
                           .find(kCompanion) == 0;
        }));
    // The wait can end while the watcher is still at work, so it is stopped before the log is
    // taken.
    driver.Watcher->Stop();
    // The failed write costs only the storage: the path stays at the head of the list in memory.
    EXPECT_EQ(0u,
              GetString(ref, kAudioObjectPlugInObject, product::kAppPathProperty).find(kCompanion));
    EXPECT_FALSE(host.IsStored(product::kAppPathsKey));

    // Taking the lines empties the buffer, so they are taken once and all the checks below search
    // this copy.
    const auto lines = TakeSystemLogLines();
    // Matches part of a line, so whatever is logged around the text does not matter.
    const auto logged = [&](const std::string& text)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line)
                           { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged(std::string("presence scan of \"") + product::kApplicationsFolder +
                       "\" refused by the system"));
    EXPECT_TRUE(logged("presence probe of \"" + refused + "\" refused by the system"));
    EXPECT_FALSE(logged("presence probe of \"" + kCompanion + "\" refused"));
    EXPECT_TRUE(logged(std::string("storing the companion's paths under \"") +
                       product::kAppPathsKey + "\" failed"));
}

// Clients may hold the plug-in object longer than the watcher exists. Writes are then accepted
// without effect, and reads give an empty string, not an error or a null.
TEST(PresenceWiringTest, ThePropertyOutlivesTheWatcherQuietly)
{
    FakeDisk disk;
    disk.SetApplications(Presence::Present);
    LoopDriver driver = MakeLoopDriver(WatchedOptions(disk, 0));
    // The watcher goes with its last owner, the driver's handler; the plug-in object stays.
    const std::weak_ptr<AppPresenceWatcher> watcher = driver.Watcher;
    driver.Watcher.reset();
    driver.Driver.reset();
    // If another owner kept the watcher alive, the calls below would reach it and prove nothing,
    // so the test stops here.
    ASSERT_TRUE(watcher.expired());

    const AudioObjectPropertyAddress address = Address(product::kAppPathProperty);
    const CFStringRef path =
        CFStringCreateWithCString(kCFAllocatorDefault, kCompanion.c_str(), kCFStringEncodingUTF8);
    // Called on the plug-in object directly, since the driver reference went with driver.Driver.
    // The property's data is the CFStringRef itself, so the size passed is that of the pointer.
    EXPECT_EQ(kAudioHardwareNoError,
              driver.Plugin->SetPropertyData(kAudioObjectPlugInObject, 0, &address, 0, nullptr,
                                             sizeof(path), &path));
    CFRelease(path);
    CFStringRef text = nullptr;
    UInt32 size = 0;
    EXPECT_EQ(kAudioHardwareNoError,
              driver.Plugin->GetPropertyData(kAudioObjectPlugInObject, 0, &address, 0, nullptr,
                                             sizeof(text), &size, &text));
    // Must stop the test on null, because CFRelease does not accept a null reference.
    ASSERT_NE(nullptr, text);
    // The "?" stands for a failed conversion, which would otherwise look like the expected empty
    // text.
    EXPECT_EQ("", halhost::CfStringText(text).value_or("?"));
    // The getter hands its caller a reference, so the test has to release it.
    CFRelease(text);
}

// Each decision the watcher takes, with the device list as the host reads it after each change.
class VisibilityOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the driver is built, so its load decision publishes all four devices and each
        // test starts from the full list.
        disk_.SetApplications(Presence::Present);
        // No watcher thread: every decision comes from LookAtApplications on this thread.
        driver_ = std::make_unique<LoopDriver>(MakeLoopDriver(WatchedOptions(disk_, 0)));
        ref_ = driver_->Driver->GetReference();
        halhost::HostInterfaceHooks hooks;
        hooks.PropertiesChanged =
            [this](AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses)
        {
            for (const auto& address : addresses)
            {
                // The list is read inside the notification, which captures every intermediate
                // state and not just the final one.
                if (object == kAudioObjectPlugInObject &&
                    address.mSelector == kAudioPlugInPropertyDeviceList)
                    lists_.push_back(DeviceUIDs(ref_));
            }
        };
        host_.emplace(std::move(hooks));
        ASSERT_EQ(kAudioHardwareNoError, (*ref_)->Initialize(ref_, host_->Ref()));
    }
    // Members are destroyed in reverse order, so lists_ would go before driver_. Resetting the
    // driver here keeps the hook's target alive during its shutdown.
    void TearDown() override { driver_.reset(); }

    // The device lists seen since the last call.
    std::vector<std::vector<std::string>> Decide(Presence applications)
    {
        disk_.SetApplications(applications);
        // Runs the whole decision on this thread. The hook needs no lock for lists_, and its
        // entries are complete when this call returns.
        driver_->Watcher->LookAtApplications();
        return std::exchange(lists_, {});
    }

    FakeDisk disk_;
    std::optional<halhost::LocalHost> host_;
    std::unique_ptr<LoopDriver> driver_;
    AudioServerPlugInDriverRef ref_ = nullptr;
    std::vector<std::vector<std::string>> lists_;
};

// After load, hiding takes two Absent looks in a row, while a single Present brings the devices
// back. A look that confirms the current state announces nothing.
TEST_F(VisibilityOrderTest, DevicesLeaveAndReturnInOrderOnlyWhenTheDecisionChanges)
{
    using Lists = std::vector<std::vector<std::string>>;
    EXPECT_EQ(Lists{}, Decide(Presence::Present));
    EXPECT_EQ(Lists{}, Decide(Presence::Absent))
        << "one Absent after the first decision hides nothing";
    // The second Absent withdraws the devices one by one from the front, with one announcement
    // each, so the lists shrink from 3 entries to 2, 1 and 0.
    EXPECT_EQ((Lists{{kFeed, kSpeaker, kTap}, {kSpeaker, kTap}, {kTap}, {}}),
              Decide(Presence::Absent));
    EXPECT_EQ(Lists{}, Decide(Presence::Absent));
    // They return in the same order, microphone first, and the lists grow from 1 entry to 4.
    EXPECT_EQ((Lists{{kMicrophone},
                     {kMicrophone, kFeed},
                     {kMicrophone, kFeed, kSpeaker},
                     {kMicrophone, kFeed, kSpeaker, kTap}}),
              Decide(Presence::Present));
    EXPECT_EQ(Lists{}, Decide(Presence::Present));
}

}  // namespace
}  // namespace quendrel::test
