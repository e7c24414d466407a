// A watcher that cannot get its thread at initialisation does not fail the driver: the audio
// server's Initialize succeeds, the devices keep the decision made at load, audio works, and
// the failure is traced.

#include <gtest/gtest.h>

#include <aspl/Driver.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>

#include "DriverCalls.hpp"
#include "FakeDisk.hpp"
#include "RefusedThreads.hpp"
#include "SystemLog.hpp"
#include "plugin/LoopDriver.hpp"
#include "session/LocalHost.hpp"

namespace quendrel::test
{
namespace
{

TEST(StartFailureTest, InitialisationSucceedsAndTheLoadDecisionStands)
{
    struct Row
    {
        Presence AtLoad;
        std::size_t Devices;
    };
    for (const Row& row : {Row{Presence::Present, 4}, Row{Presence::Absent, 0}})
    {
        SCOPED_TRACE(static_cast<int>(row.AtLoad));
        FakeDisk disk;
        disk.SetApplications(row.AtLoad);
        LoopOptions options;
        options.Probe = disk.Probe();
        options.PollSeconds = 60;
        options.EnableTracing = true;
        halhost::LocalHost host;
        const LoopDriver driver = MakeLoopDriver(options);
        const AudioServerPlugInDriverRef ref = driver.Driver->GetReference();

        const int refusedBefore = RefusedThreadCount();
        RefuseThreads(true);
        const OSStatus status = (*ref)->Initialize(ref, host.Ref());
        RefuseThreads(false);
        EXPECT_EQ(kAudioHardwareNoError, status);
        EXPECT_GT(RefusedThreadCount(), refusedBefore) << "the watcher never asked for a thread";
        const auto lines = TakeSystemLogLines();
        EXPECT_TRUE(
            std::any_of(lines.begin(), lines.end(),
                        [](const std::string& line)
                        { return line.find("presence watcher not started") != std::string::npos; }))
            << "the failed start leaves no trace";
        EXPECT_EQ(row.Devices, DeviceList(ref).size());

        // The loop still works, published or not.
        std::vector<float> played(2 * 64);
        for (std::size_t i = 0; i < played.size(); ++i)
            played[i] = static_cast<float>(i) / 256.0f;  // within the Microphone's ±1.0
        {
            std::vector<float> mix = played;
            IoAtSampleTime feed(ref, driver.MicrophoneFeed->GetID(), 51, 64);
            feed.WriteMix(mix, 2048.0);
        }
        std::vector<float> heard(played.size(), 7.0f);
        IoAtSampleTime microphone(ref, driver.Microphone->GetID(), 52, 64);
        microphone.ReadInput(heard, 2048.0);
        EXPECT_EQ(played, heard);
    }
}

}  // namespace
}  // namespace quendrel::test
