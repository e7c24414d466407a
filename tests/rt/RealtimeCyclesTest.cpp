// The audio path under the host, counted: the built bundle loaded as the audio server loads
// it, its four devices running on four real-time IO threads while the main thread turns the
// volume and mute controls, and on each IO thread, inside its cycles only (GetZeroTimeStamp up
// to End(Cycle): the host's cycle code and every IO operation of the plug-in), no heap
// allocation, no free and no lock but one mutex, the device's own IO lock, and the internal
// mutex of the kit's std::shared_mutex look-ups: libc++, macOS's C++ library, makes
// try_lock_shared and unlock_shared a short lock of a plain mutex (and a condition-variable
// signal) around the reader count. Those are told apart by where they are taken (inside libc++'s
// shared-mutex functions) and reported per cycle.
#include <gtest/gtest.h>

#include <mach/mach_time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CycleWindow.hpp"
#include "audio/TestSound.hpp"
#include "core/CfRef.hpp"
#include "io/Clocks.hpp"
#include "io/CycleGate.hpp"
#include "io/DeviceIo.hpp"
#include "io/PlaySource.hpp"
#include "io/RecordSink.hpp"
#include "product/QuendrelPlugin.hpp"
#include "session/Session.hpp"
#include "support/RtTally.hpp"
#include "support/TempFolder.hpp"
#include "tasks/IoDrive.hpp"
#include "tasks/PropertyOps.hpp"

namespace
{

namespace fs = std::filesystem;
using namespace halhost;
using namespace std::chrono_literals;

constexpr double kSeconds = 0.4;
constexpr long kLeastCycles = 4;  // a loaded machine may skip some; a run has ~37

// The volume and mute controls of the two visible devices, turned over and over.
struct Controls
{
    std::vector<AudioObjectID> Volumes;
    std::vector<AudioObjectID> Mutes;
};

Controls FindControls(const ObjectTree& tree)
{
    Controls controls;
    for (const DeviceNode& device : tree.Devices)
        for (const ControlNode& control : device.Controls)
        {
            if (control.Scalar)
                controls.Volumes.push_back(control.ID);
            if (control.BoolValue)
                controls.Mutes.push_back(control.ID);
        }
    return controls;
}

void TurnControls(const PropertyAccess& access, const Controls& controls, int step)
{
    const Float32 volume = (step % 5) * 0.25f;
    const UInt32 mute = step % 3 == 0 ? 1 : 0;
    for (AudioObjectID id : controls.Volumes)
        access.Write(id, Address(kAudioLevelControlPropertyScalarValue), &volume, sizeof volume);
    for (AudioObjectID id : controls.Mutes)
        access.Write(id, Address(kAudioBooleanControlPropertyValue), &mute, sizeof mute);
}

// Allocations and mutex locks of one driver call on this thread: shows that the replaced
// functions see the bundle's own calls, so zeros below mean something.
rttest::ThreadTally CountPathRead(const PropertyAccess& access)
{
    rttest::ThreadTally tally;
    rttest::OpenWindow(&tally);
    const auto [status, value] =
        access.CopyObject(kAudioObjectPlugInObject, Address(product::kAppPathProperty));
    rttest::CommitWindow();
    rttest::CloseWindow();
    const CfRef<CFTypeRef> owned(value);
    EXPECT_EQ(status, kAudioHardwareNoError);
    return tally;
}

TEST(RealtimeCycles, FourRunningDevicesAllocateNothingAndLockOnlyTheirIoLock)
{
    if (!rttest::Interposed() || std::strlen(QUENDREL_SANITIZER) != 0)
        GTEST_SKIP() << "the sanitizer runtime owns malloc and the pthread locks here";

    const quendrel::test::TempFolder state("rt-test");
    auto session = Session::Open(QUENDREL_BUNDLE_DIR, state.Path());
    const std::string companion = ExampleCompanion().string();
    ASSERT_TRUE(RegisterAppPath(*session, companion, 30s));
    std::vector<AudioObjectID> ids;
    for (const char* uid : {product::kMicrophoneFeed.UID, product::kMicrophone.UID,
                            product::kSpeaker.UID, product::kSpeakerTap.UID})
    {
        ids.push_back(session->WaitForObject(uid, 30s));
        ASSERT_NE(ids.back(), kAudioObjectUnknown) << uid;
    }
    ASSERT_TRUE(session->WaitIdle(30s));

    const rttest::ThreadTally control = CountPathRead(session->Access());
    ASSERT_GT(control.Allocations, 0) << "the replaced allocator does not see the bundle";
    ASSERT_GT(control.MutexLocks, 0) << "the replaced mutex lock does not see the bundle";
    ASSERT_GT(control.SharedMutexLocks, 0)
        << "the kit's shared-mutex look-up is not told apart by its caller";

    const ObjectTree tree = session->Tree();
    const Controls controls = FindControls(tree);
    ASSERT_EQ(controls.Volumes.size(), 2u);
    ASSERT_EQ(controls.Mutes.size(), 2u);

    rttest::CycleWindow window(session->Driver());
    CycleGeometry options;
    const auto frames = static_cast<std::uint64_t>(kSeconds * 48000.0);
    std::vector<std::unique_ptr<DeviceIo>> owned;
    std::uint32_t client = 1;
    for (AudioObjectID id : ids)
    {
        const DeviceNode* node = tree.FindDevice(id);
        ASSERT_NE(node, nullptr);
        owned.push_back(std::make_unique<DeviceIo>(window.Ref(), *node, options));
        if (node->HasOutput())
            owned.back()->AddClient(
                client++, std::make_shared<PlaySource>(MakeTestSound(48000.0, kSeconds, id, true)),
                nullptr);
        else
            owned.back()->AddClient(client++, nullptr,
                                    std::make_shared<RecordSink>(48000.0, frames + 8192));
    }
    std::vector<DeviceIo*> devices;
    for (auto& io : owned)
    {
        io->Start();
        devices.push_back(io.get());
    }
    const std::uint64_t now = mach_absolute_time();
    for (DeviceIo* io : devices)
        io->Prime(now, frames);

    CycleGate gate;
    session->SetCycleGate(&gate);
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread runner(
        [&]
        {
            RunRealTime(devices, Timebase{}, gate);
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_all();
        });
    int steps = 0;
    for (;;)
    {
        TurnControls(session->Access(), controls, steps++);
        std::unique_lock lock(mutex);
        // Paces the control changes; the run ends on its own frame count.
        if (finished.wait_for(lock, 2ms, [&] { return done; }))
            break;
    }
    runner.join();
    session->SetCycleGate(nullptr);
    for (DeviceIo* io : devices)
        io->Stop();
    ASSERT_TRUE(session->WaitIdle(30s));

    EXPECT_GT(steps, 1) << "the controls were not in use while IO ran";
    ASSERT_EQ(rttest::TallyCount(), 4) << "one IO thread per running device";
    std::set<std::uint32_t> seenDevices;
    std::set<void*> seenLocks;
    for (int i = 0; i < rttest::TallyCount(); ++i)
    {
        const rttest::ThreadTally& tally = rttest::TallyAt(i);
        SCOPED_TRACE("IO thread of device " + std::to_string(tally.Device));
        seenDevices.insert(tally.Device);
        const double perCycle = tally.Cycles > 0 ? static_cast<double>(tally.SharedMutexLocks) /
                                                       static_cast<double>(tally.Cycles)
                                                 : 0.0;
        std::printf(
            "IO thread of device %u: %ld cycles, %ld allocations, %ld frees, %ld locks "
            "of %d mutex(es), %ld other locks, %ld try-locks that never wait, %ld locks of "
            "the kit's shared-mutex internal mutex (%.1f per cycle)\n",
            tally.Device, tally.Cycles, tally.Allocations, tally.Frees, tally.MutexLocks,
            tally.MutexCount, tally.OtherLocks, tally.TryLocks, tally.SharedMutexLocks, perCycle);
        for (int c = 0; c < tally.SharedMutexCallerCount; ++c)
        {
            const std::string caller = rttest::SymbolAt(tally.SharedMutexCallers[c]);
            std::printf("  shared-mutex internal lock taken in %s\n", caller.c_str());
            EXPECT_NE(caller.find("std::__1::__shared_mutex_base::"), std::string::npos) << caller;
        }
        EXPECT_GE(tally.Cycles, kLeastCycles);
        EXPECT_EQ(tally.Allocations, 0);
        EXPECT_EQ(tally.Frees, 0);
        EXPECT_EQ(tally.OtherLocks, 0);
        // The kit's object look-ups, counted apart: at least one per driver call, so the
        // counter is seen to work.
        EXPECT_GE(tally.SharedMutexLocks, tally.Cycles);
        // The device's IO lock, and nothing else that blocks.
        EXPECT_EQ(tally.MutexCount, 1);
        if (tally.MutexCount > 0)
            seenLocks.insert(tally.Mutexes[0]);
    }
    EXPECT_EQ(seenDevices.size(), 4u);
    EXPECT_EQ(seenLocks.size(), 4u) << "each device has an IO lock of its own";
    // Before exit tears down the plug-in's statics under the control thread.
    Session::CloseAll();
}

// The plain-C driver, which has no kit and so no IO lock: in its cycles, with a client playing
// into its output and one recording its input, nothing is allocated, freed or locked at all.
// Virtual time on a thread of its own, so the cycle count is the frames asked for.
TEST(RealtimeCycles, ThePlainCDriverAllocatesAndLocksNothing)
{
    if (!rttest::Interposed() || std::strlen(QUENDREL_SANITIZER) != 0)
        GTEST_SKIP() << "the sanitizer runtime owns malloc and the pthread locks here";

    const quendrel::test::TempFolder state("rt-test");
    SessionOpening how;
    how.Clock.Kind = ClockKind::Virtual;
    auto session = Session::Open(PLAIN_C_BUNDLE_DIR, state.Path(), how);
    ASSERT_NE(session->Clock().Virtual, nullptr);
    const ObjectTree tree = session->Tree();
    ASSERT_EQ(tree.Devices.size(), 1u);
    const DeviceNode& node = tree.Devices[0];

    // The counters see this bundle: its client list allocates and locks (not on the IO path).
    rttest::ThreadTally control;
    rttest::OpenWindow(&control);
    AudioServerPlugInClientInfo info{99, 0, true, nullptr};
    const OSStatus added = (*session->Driver())->AddDeviceClient(session->Driver(), node.ID, &info);
    rttest::CommitWindow();
    rttest::CloseWindow();
    ASSERT_EQ(added, kAudioHardwareNoError);
    ASSERT_EQ((*session->Driver())->RemoveDeviceClient(session->Driver(), node.ID, &info),
              kAudioHardwareNoError);
    ASSERT_GT(control.Allocations, 0) << "the replaced allocator does not see the bundle";
    ASSERT_GT(control.MutexLocks, 0) << "the replaced mutex lock does not see the bundle";

    rttest::CycleWindow window(session->Driver());
    const std::uint64_t frames = 64 * 512;
    DeviceIo io(window.Ref(), node, CycleGeometry{});
    io.AddClient(1, std::make_shared<PlaySource>(MakeTestSound(48000.0, 0.5, 3, false)), nullptr);
    io.AddClient(2, nullptr, std::make_shared<RecordSink>(48000.0, frames + 8192));
    io.Start();
    io.Prime(mach_absolute_time(), frames);
    CycleGate gate;
    std::thread runner([&] { RunVirtualTime({&io}, *session->Clock().Virtual, gate); });
    runner.join();
    io.Stop();
    ASSERT_TRUE(session->WaitIdle(30s));

    ASSERT_EQ(rttest::TallyCount(), 1) << "one IO thread";
    const rttest::ThreadTally& tally = rttest::TallyAt(0);
    EXPECT_EQ(tally.Cycles, static_cast<long>(frames / 512));
    EXPECT_EQ(tally.Allocations, 0);
    EXPECT_EQ(tally.Frees, 0);
    EXPECT_EQ(tally.MutexLocks, 0);
    EXPECT_EQ(tally.TryLocks, 0);
    EXPECT_EQ(tally.OtherLocks, 0);
    EXPECT_EQ(tally.SharedMutexLocks, 0);
    Session::CloseAll();
}

}  // namespace
