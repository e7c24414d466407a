// The host interface as a plug-in calls it through its table, over the in-memory store: what
// reaches the storage and what is counted, refused calls, the property-change listener and
// queue, waiting for a condition after each call, and LocalHost's configuration changes
// performed or aborted on request.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CfRef.hpp"
#include "io/IoConduct.hpp"
#include "session/HostInterface.hpp"
#include "session/LocalHost.hpp"
#include "session/StateStore.hpp"

namespace halhost
{
namespace
{

using namespace std::chrono_literals;

// The host reference points straight at the table of function pointers, so one dereference gives
// it. The driver reference has one level more. What comes back is a reference into the host's
// table, not a copy, so it must not be used once that table is gone.
const AudioServerPlugInHostInterface& Table(const HostInterface& host)
{
    return *host.Ref();
}

// Asks the store itself rather than the interface, so a look from a test does not go through the
// storage calls that the host counts. A key that is not there gives nothing, which the tests use
// to show that a delete or a refusal left no value behind.
std::optional<std::string> Stored(const StateStore& store, const std::string& key)
{
    const CfRef<CFStringRef> cfKey = MakeCfString(key);
    const CfRef<CFPropertyListRef> value(store.Copy(cfKey.Get()));
    return CfStringText(value.Get());
}

TEST(HostInterfaceTest, TheInMemoryStoreKeepsDeepCopiesAndForgetsDeletedKeys)
{
    StateStore store;
    const CfRef<CFStringRef> key = MakeCfString("k");
    const CfRef<CFStringRef> item = MakeCfString("before");
    // A mutable array, so that the test can still change the value after handing it to the store.
    const CfRef<CFMutableArrayRef> value(
        CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(value.Get(), item.Get());
    ASSERT_TRUE(store.Write(key.Get(), value.Get()));
    // The caller's array now holds two items. A store that had only retained the array would show
    // both through the copy below, while one that copied it still shows one.
    CFArrayAppendValue(value.Get(), item.Get());
    const CfRef<CFPropertyListRef> copy(store.Copy(key.Get()));
    ASSERT_TRUE(copy);
    // The type is checked before the cast, because CFArrayGetCount may only be given an array.
    ASSERT_EQ(CFGetTypeID(copy.Get()), CFArrayGetTypeID());
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(copy.Get())), 1) << "a copy was stored";
    EXPECT_TRUE(store.Delete(key.Get()));
    EXPECT_FALSE(Stored(store, "k"));
    EXPECT_TRUE(store.Delete(key.Get())) << "an absent key is no failure";
    EXPECT_EQ(store.LastError(), std::nullopt);
}

TEST(HostInterfaceTest, StorageCallsReachTheStoreAndFailWhileWritesAreRefused)
{
    StateStore store;
    EventQueue events;
    HostInterface host(store, events);
    const AudioServerPlugInHostInterface& table = Table(host);
    const CfRef<CFStringRef> key = MakeCfString("paths");
    const CfRef<CFStringRef> one = MakeCfString("one");
    const CfRef<CFStringRef> two = MakeCfString("two");

    EXPECT_EQ(table.WriteToStorage(host.Ref(), key.Get(), one.Get()), kAudioHardwareNoError);
    host.FailStorageWrites(true);
    EXPECT_EQ(table.WriteToStorage(host.Ref(), key.Get(), two.Get()),
              kAudioHardwareUnspecifiedError);
    // Writes are allowed again before the copy and the delete, so both are expected to succeed and
    // the only failure counted is that of the second write.
    host.FailStorageWrites(false);
    CFPropertyListRef copied = nullptr;
    EXPECT_EQ(table.CopyFromStorage(host.Ref(), key.Get(), &copied), kAudioHardwareNoError);
    // A copied value belongs to the caller, so it goes straight into a CfRef, which releases it
    // when the test ends.
    const CfRef<CFPropertyListRef> owned(copied);
    EXPECT_EQ(CfStringText(owned.Get()), "one") << "the refused write stored nothing";
    EXPECT_EQ(table.DeleteFromStorage(host.Ref(), key.Get()), kAudioHardwareNoError);
    EXPECT_FALSE(Stored(store, "paths"));

    // The four calls are the first write, the refused write, the copy and the delete. A refused
    // write therefore counts as a call and as a failure, but not as a write. It is no refused call
    // either, since its arguments were in order.
    EXPECT_EQ(host.StorageCalls(), 4u);
    EXPECT_EQ(host.StorageWrites(), 1u);
    EXPECT_EQ(host.StorageFailures(), 1u);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

TEST(HostInterfaceTest, CallsWithMissingArgumentsAreRefusedAndCounted)
{
    StateStore store;
    EventQueue events;
    HostInterface host(store, events);
    const AudioServerPlugInHostInterface& table = Table(host);
    const AudioServerPlugInHostRef ref = host.Ref();
    const CfRef<CFStringRef> key = MakeCfString("k");
    CFPropertyListRef out = nullptr;
    const AudioObjectPropertyAddress two[2] = {};
    // Each entry is one call, made in the order written. The expected count is taken from the size
    // of this array, seven here, so a case added to the list needs no other change.
    const OSStatus statuses[] = {
        table.PropertiesChanged(ref, 1, 2, nullptr),
        // A count far beyond the array's length: refused before a byte past it is read.
        table.PropertiesChanged(ref, 1, 1u << 30, two),
        table.CopyFromStorage(ref, nullptr, &out),
        table.CopyFromStorage(ref, key.Get(), nullptr),
        table.WriteToStorage(ref, nullptr, key.Get()),
        table.WriteToStorage(ref, key.Get(), nullptr),
        table.DeleteFromStorage(ref, nullptr),
    };
    for (const OSStatus status : statuses)
        EXPECT_EQ(status, kAudioHardwareIllegalOperationError);
    EXPECT_EQ(host.RefusedCalls(), std::size(statuses));
    // A refusal has to leave no trace: no event in the queue and no value under the key that two
    // of the calls named.
    EXPECT_EQ(events.Waiting(), 0u);
    EXPECT_FALSE(Stored(store, "k"));
    // Without a host there is nobody to count it for, but it is still refused.
    EXPECT_EQ(table.DeleteFromStorage(nullptr, key.Get()), kAudioHardwareIllegalOperationError);
}

TEST(HostInterfaceTest, PropertyChangesReachTheListenerAndTheQueueAsAsked)
{
    // Each pass builds its own store, queue and host, so the second starts with an empty queue and
    // an empty list.
    for (const bool queue : {true, false})
    {
        SCOPED_TRACE(queue ? "queued" : "listener only");
        std::vector<std::pair<AudioObjectID, std::size_t>> heard;
        HostInterfaceHooks hooks;
        // The listener keeps references to locals of this pass. The list is declared before the
        // host, so it outlives the host that calls into it.
        hooks.PropertiesChanged = [&](AudioObjectID object, const auto& addresses)
        { heard.emplace_back(object, addresses.size()); };
        hooks.QueuePropertyChanges = queue;
        StateStore store;
        EventQueue events;
        HostInterface host(store, events, std::move(hooks));
        const AudioObjectPropertyAddress addresses[2] = {
            {kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0},
            {kAudioObjectPropertyOwnedObjects, kAudioObjectPropertyScopeGlobal, 0}};
        EXPECT_EQ(Table(host).PropertiesChanged(host.Ref(), 1, 2, addresses),
                  kAudioHardwareNoError);
        // One call with two addresses is heard once, as object 1 with a count of 2, and not once
        // for each address. The queue keeps the same grouping, with one event for the call.
        EXPECT_EQ(heard, (std::vector<std::pair<AudioObjectID, std::size_t>>{{1, 2}}));
        EXPECT_EQ(events.Waiting(), queue ? 1u : 0u);
        if (queue)
        {
            const std::optional<HostEvent> event = events.TryPop();
            ASSERT_TRUE(event);
            EXPECT_EQ(event->Addresses.size(), 2u);
            // Looking at the second address shows that the whole array reached the event, not just
            // its first entry.
            EXPECT_EQ(event->Addresses[1].mSelector, kAudioObjectPropertyOwnedObjects);
        }
    }
}

TEST(HostInterfaceTest, WaitUntilLooksAgainAfterEachCallOfThePlugIn)
{
    LocalHost host;
    const CfRef<CFStringRef> key = MakeCfString("k");
    // Nothing calls: the condition as it stands.
    EXPECT_FALSE(host.WaitUntil([&] { return host.IsStored("k"); }, 0ms));
    int looks = 0;
    std::thread plugIn(
        [&]
        {
            // Only the last value ends the wait. The waiting thread may see "a" or "b" or neither,
            // depending on how the two threads run.
            for (const char* text : {"a", "b", "c"})
            {
                const CfRef<CFStringRef> value = MakeCfString(text);
                Table(host.Interface()).WriteToStorage(host.Ref(), key.Get(), value.Get());
            }
        });
    // The failure guard is long; the condition ends the wait.
    EXPECT_TRUE(host.WaitUntil(
        [&]
        {
            ++looks;
            return host.StoredString("k") == "c";
        },
        60s));
    // The thread uses the host and the key of this test, so it has to be finished before they go
    // out of scope. A std::thread destroyed while still joinable would also end the whole process.
    plugIn.join();
    // One look is enough when all three writes were done before the wait began. The most is four:
    // the look at the start and one for each of the three writes.
    EXPECT_GE(looks, 1);
    EXPECT_LE(looks, 4) << "once at the start and at most once after each call";
}

// A driver table with only the configuration-change entries, recording them.
struct ChangeRecorder
{
    // Turns the reference that the host passes back into the recorder. This works only while Table
    // is the first member, since the reference is the address of the recorder itself.
    static ChangeRecorder& From(AudioServerPlugInDriverRef driver)
    {
        return *reinterpret_cast<ChangeRecorder*>(driver);
    }
    AudioServerPlugInDriverInterface* Table = &Functions;  // first: the reference points here
    // Entries that the constructor does not set stay null, so this driver suits only code that
    // calls the two configuration-change functions. Table points into this same object, so a
    // recorder has to be used where it was built: a copy would still point at the original's
    // functions.
    AudioServerPlugInDriverInterface Functions{};
    std::vector<std::string> Calls;

    ChangeRecorder()
    {
        // The table takes plain C function pointers, so the lambdas capture nothing and find their
        // recorder through the driver argument.
        Functions.PerformDeviceConfigurationChange =
            [](AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action, void*)
        {
            // The entry reads as the verb, the device and the action, so action 1 on device 7
            // becomes "perform 7 1".
            From(driver).Calls.push_back("perform " + std::to_string(device) + " " +
                                         std::to_string(action));
            return OSStatus{0};
        };
        Functions.AbortDeviceConfigurationChange =
            [](AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action, void*)
        {
            From(driver).Calls.push_back("abort " + std::to_string(device) + " " +
                                         std::to_string(action));
            return OSStatus{0};
        };
    }
    AudioServerPlugInDriverRef Ref() { return reinterpret_cast<AudioServerPlugInDriverRef>(this); }
};

// Each host function, called from inside an IO window (a driver call on the IO thread), is
// noted by name and nothing else; called outside one, it is not. The host's own work inside it
// is not counted as the plug-in's.
TEST(HostInterfaceTest, CallsFromInsideAnIoOperationAreNotedEachByName)
{
    StateStore store;
    EventQueue events;
    HostInterface host(store, events);
    const AudioServerPlugInHostInterface& table = Table(host);
    const AudioServerPlugInHostRef ref = host.Ref();
    const CfRef<CFStringRef> key = MakeCfString("k");
    const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceIsRunning,
                                             kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    // Pairs a host call with the one bit it should leave in the window's record.
    struct Case
    {
        HostCallBit Bit;
        std::function<void()> Call;
    };
    const std::vector<Case> cases = {
        {kHostCallPropertiesChanged, [&] { table.PropertiesChanged(ref, 2, 1, &address); }},
        {kHostCallConfigurationChange,
         [&] { table.RequestDeviceConfigurationChange(ref, 2, 7, nullptr); }},
        {kHostCallCopyFromStorage,
         [&]
         {
             CFPropertyListRef data = nullptr;
             table.CopyFromStorage(ref, key.Get(), &data);
             // CFRelease must not be given null. This case stands before the write in the list, so
             // nothing has been stored under the key when it runs.
             if (data != nullptr)
                 CFRelease(data);
         }},
        {kHostCallWriteToStorage, [&] { table.WriteToStorage(ref, key.Get(), key.Get()); }},
        {kHostCallDeleteFromStorage, [&] { table.DeleteFromStorage(ref, key.Get()); }},
    };
    for (const Case& c : cases)
    {
        void* kitLock = nullptr;
        ConductWindow window;
        window.Open(ConductWindow::Watch::Counted, &kitLock);
        EXPECT_TRUE(InsideIoWindow());
        c.Call();
        EXPECT_TRUE(InsideIoWindow()) << "counting goes on after the host call";
        const ConductCounts seen = window.Close();
        EXPECT_FALSE(InsideIoWindow());
        // Compared for equality rather than tested as a mask, so a call that also set the bit of
        // another function would fail here.
        EXPECT_EQ(seen.HostCalls, static_cast<std::uint32_t>(c.Bit));
        EXPECT_EQ(seen.Allocations + seen.Frees + seen.Locks, 0u)
            << "the host's own work is not the plug-in's";
        c.Call();  // outside a window: nothing to note, and nothing breaks
    }
    // A window counts what its own thread does inside it only.
    void* kitLock = nullptr;
    ConductWindow window;
    window.Open(ConductWindow::Watch::Counted, &kitLock);
    // Joined at once, so the call is over before the window closes. A count of zero then comes
    // from the call being on another thread, not from its coming too late.
    std::thread([&] { table.PropertiesChanged(ref, 2, 1, &address); }).join();
    EXPECT_EQ(window.Close().HostCalls, 0u);
}

TEST(HostInterfaceTest, LocalHostPerformsOrAbortsQueuedChangesInOrderOnRequest)
{
    LocalHost host;
    ChangeRecorder driver;
    const AudioServerPlugInHostInterface& table = Table(host.Interface());
    const AudioObjectPropertyAddress changed = {kAudioDevicePropertyNominalSampleRate,
                                                kAudioObjectPropertyScopeGlobal, 0};
    table.RequestDeviceConfigurationChange(host.Ref(), 7, 1, nullptr);
    table.PropertiesChanged(host.Ref(), 7, 1, &changed);  // not queued: nothing drains it
    table.RequestDeviceConfigurationChange(host.Ref(), 8, 2, nullptr);
    // Only the two configuration changes are pending; the property change sent between them does
    // not count as one.
    EXPECT_EQ(host.PendingConfigurationChanges(), 2u);
    EXPECT_TRUE(driver.Calls.empty()) << "nothing is performed inside the request";

    EXPECT_EQ(host.PerformConfigurationChanges(driver.Ref()), 2u);
    table.RequestDeviceConfigurationChange(host.Ref(), 9, 3, nullptr);
    // With true as the second argument the pending change is aborted instead of performed. The
    // call after it returns 0, which shows that an aborted change leaves the queue just as a
    // performed one does.
    EXPECT_EQ(host.PerformConfigurationChanges(driver.Ref(), true), 1u);
    EXPECT_EQ(host.PerformConfigurationChanges(driver.Ref()), 0u);
    EXPECT_EQ(driver.Calls, (std::vector<std::string>{"perform 7 1", "perform 8 2", "abort 9 3"}));
}

TEST(HostInterfaceTest, LocalHostsSharingAStoreSeeEachOthersValues)
{
    LocalHost first;
    ASSERT_TRUE(first.StoreString("paths", "/a/Quendrel.app"));
    // The second host is given the first one's storage, so it can read a value that it never
    // stored itself.
    LocalHost second({}, first.SharedStorage());
    EXPECT_EQ(second.StoredString("paths"), "/a/Quendrel.app");
    EXPECT_EQ(second.StorageCalls(), 0u) << "the owner's own stores are no plug-in calls";
}

}  // namespace
}  // namespace halhost

namespace halhost
{
namespace
{

// A host that is done with the interface ends it while a plug-in thread calls in a loop: the
// calls under way finish first, every later one is refused ('stop') without reaching the
// storage or the queue, which may then go while the thread still calls.
TEST(HostInterfaceTest, AnEndedInterfaceRefusesEveryCallWithoutTouchingWhatWent)
{
    // Both are held by pointer so that they can be destroyed in the middle of the test, while the
    // plug-in thread is still calling.
    auto store = std::make_unique<StateStore>();
    auto events = std::make_unique<EventQueue>();
    // Never freed, as a host keeps it while the plug-in is loaded.
    HostInterface* host = &HostInterface::Kept(*store, *events);
    const AudioServerPlugInHostInterface& table = Table(*host);
    AudioServerPlugInHostRef ref = host->Ref();
    const CfRef<CFStringRef> key = MakeCfString("k");
    const CfRef<CFStringRef> value = MakeCfString("v");
    // These are written on one thread and read on the other, hence atomic. Each round of the loop
    // adds five to the two counts together.
    std::atomic<std::uint64_t> admitted{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<bool> stop{false};
    std::thread plugIn(
        [&]
        {
            const AudioObjectPropertyAddress address{kAudioObjectPropertyName,
                                                     kAudioObjectPropertyScopeGlobal,
                                                     kAudioObjectPropertyElementMain};
            while (!stop.load())
            {
                CFPropertyListRef data = nullptr;
                const OSStatus statuses[] = {
                    table.CopyFromStorage(ref, key.Get(), &data),
                    table.WriteToStorage(ref, key.Get(), value.Get()),
                    table.PropertiesChanged(ref, kAudioObjectPlugInObject, 1, &address),
                    table.RequestDeviceConfigurationChange(ref, 2, 0, nullptr),
                    table.DeleteFromStorage(ref, key.Get()),
                };
                // Every round ends by deleting the key, so the copy that opens the next one
                // normally finds nothing and there is nothing to release.
                if (data != nullptr)
                    CFRelease(data);
                for (const OSStatus status : statuses)
                {
                    // This status marks a call turned away by an ended interface. Any other
                    // status, even an error, counts as admitted, because the call got past that
                    // check.
                    if (status == kAudioHardwareNotRunningError)
                        ++refused;
                    else
                        ++admitted;
                }
            }
        });
    // A hundred admitted calls are twenty rounds of five, so the interface is ended while the
    // thread is busy calling. The counts move after the calls of a round, so the condition may be
    // seen to hold only at a call of the next one.
    ASSERT_TRUE(host->WaitUntil([&] { return admitted.load() >= 100; }, 60s));
    // This has to come before the two resets: calls still under way use the store and the queue
    // until End returns.
    host->End();
    // Read only after End, so it is the final figure that the later count is compared with.
    const std::uint64_t storageCalls = host->StorageCalls();
    events.reset();
    store.reset();
    const std::uint64_t refusedBefore = refused.load();
    // Counted calls, not time: a thousand more calls, every one refused.
    while (refused.load() < refusedBefore + 1000)
        std::this_thread::yield();
    stop.store(true);
    plugIn.join();
    EXPECT_EQ(host->StorageCalls(), storageCalls) << "no storage call after End";
    // Starts out as a real value, so that finding null afterwards shows that the refused call
    // cleared it. The pointer is only borrowed from the CfRef, so nothing is lost when it is
    // overwritten.
    CFPropertyListRef data = value.Get();
    EXPECT_EQ(table.CopyFromStorage(ref, key.Get(), &data), kAudioHardwareNotRunningError);
    EXPECT_EQ(data, nullptr) << "a refused copy hands nothing over";
}

}  // namespace
}  // namespace halhost
