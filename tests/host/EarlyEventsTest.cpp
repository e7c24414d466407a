// What the plug-in announces before a command listens (our plug-in publishes its devices on its
// own thread right after Initialize, often before the session is open) still reaches the first
// listener, before anything later. In-process, on our bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "product/QuendrelPlugin.hpp"
#include "session/Session.hpp"
#include "support/TempFolder.hpp"
#include "support/TestBundles.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(EarlyEventsTest, AnEventTakenUpBeforeTheListenerIsSetReachesItFirst)
{
    quendrel::test::TempFolder folder;
    const fs::path companion = test::CopyOfCompanion(folder.Path(), "Apps");
    auto session = Session::Open(test::QuendrelBundle(), folder / "state");
    const std::uint64_t before = session->PropertyNotifications(kAudioPlugInPropertyDeviceList);
    ASSERT_TRUE(RegisterAppPath(*session, companion.string(), 60s));
    // The devices came back and the host has acted on their announcement: no listener saw it.
    ASSERT_TRUE(session->WaitForPropertyNotification(kAudioPlugInPropertyDeviceList, before, 60s));

    std::mutex mutex;
    std::vector<AudioObjectPropertySelector> heard;
    session->SetEventListener(
        [&](const HostEvent& event, std::chrono::steady_clock::time_point)
        {
            std::lock_guard lock(mutex);
            for (const AudioObjectPropertyAddress& address : event.Addresses)
                heard.push_back(address.mSelector);
        });
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(heard.begin(), heard.end(), kAudioPlugInPropertyDeviceList),
                  heard.end())
            << "the device-list announcement made before the listener was lost";
    }
    session->SetEventListener({});
    // Before exit tears down the plug-in's statics under the control thread.
    Session::CloseAll();
}

}  // namespace
}  // namespace halhost
