// AppPresenceWatcher with fake probes: decisions, the path registry, the thread's life, and
// what happens when probes or callbacks throw. Decided by counts, gates and a clock the test
// moves, never by timing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WatcherFakes.hpp"
#include "presence/AppPresenceWatcher.hpp"

namespace quendrel
{
namespace
{

using test::CallbackLog;
using test::FakeProbes;
using test::FakeWatcherClock;
using test::kFailureGuard;
using test::ProbeThrow;

constexpr Presence P = Presence::Present;
constexpr Presence A = Presence::Absent;
constexpr Presence I = Presence::Inconclusive;
constexpr Presence D = Presence::Denied;

const std::string kP1 = "/Users/a/Quendrel 1.app";
const std::string kP2 = "/Users/a/Quendrel 2.app";
const std::string kP3 = "/Users/a/Quendrel 3.app";
const std::string kP4 = "/Users/a/Quendrel 4.app";
const std::string kP5 = "/Users/a/Quendrel 5.app";

// A watcher over fake probes and a callback log. Opens the gates before the watcher goes,
// so a failing test cannot leave it stuck in a probe.
class Rig
{
public:
    // `pollSeconds`: the watcher's own interval unless given.
    explicit Rig(std::optional<std::uint32_t> pollSeconds = std::nullopt, bool withProbes = true)
    {
        AppPresenceWatcher::Options options;
        options.Clock = &clock;
        if (withProbes)
            options.Probe = probes.Probe();
        if (pollSeconds)
            options.PollSeconds = *pollSeconds;
        options.OnVisibleChanged = log.VisibleCallback();
        options.OnPathsChanged = log.PathsCallback();
        watcher = std::make_unique<AppPresenceWatcher>(std::move(options));
    }
    ~Rig()
    {
        probes.ApplicationsGate.Open();
        probes.BundleGate.Open();
        watcher.reset();
    }

    // Starts, and waits for the first check to reach Applications.
    bool Begin(const std::string& stored = "")
    {
        watcher->Start(stored);
        return probes.WaitForApplicationsCalls(1);
    }

    // Asks for one more check by registering a bundle that is missing (dropped at once, so
    // it changes nothing), and waits for that check to reach Applications.
    bool NextCheck()
    {
        const int before = probes.ApplicationsCalls();
        const std::string trigger = "/triggers/T" + std::to_string(++triggers_) + ".app";
        probes.Edit([&] { probes.BundleScript[trigger] = {A}; });
        watcher->RegisterPath(trigger);
        return probes.WaitForApplicationsCalls(before + 1);
    }

    // Waits for the check in progress or just made to end, moves the clock to the deadline
    // the watcher then waits for, and waits for the check that follows to reach Applications.
    bool NextPoll()
    {
        const int before = probes.ApplicationsCalls();
        const auto deadline = clock.WaitForWaiting();
        if (!deadline)
            return false;
        clock.Advance(*deadline - clock.Now());
        return probes.WaitForApplicationsCalls(before + 1);
    }

    // Bundle calls other than those for triggers.
    std::vector<std::string> PathProbes() const
    {
        std::vector<std::string> calls;
        for (const std::string& path : probes.BundleCalls())
        {
            if (path.rfind("/triggers/", 0) != 0)
                calls.push_back(path);
        }
        return calls;
    }

    FakeWatcherClock clock;
    FakeProbes probes;
    CallbackLog log;
    std::unique_ptr<AppPresenceWatcher> watcher;

private:
    int triggers_ = 0;
};

std::string Describe(const std::vector<Presence>& results)
{
    std::string text;
    for (const Presence r : results)
        text += "PAID"[static_cast<int>(r)];
    return text;
}

// Runs fn on another thread; true when it returned within the failure guard.
template <typename Fn>
bool ReturnsWhileStuck(Fn fn)
{
    auto done = std::async(std::launch::async, fn);
    return done.wait_for(kFailureGuard) == std::future_status::ready;
}

TEST(AppPresenceWatcherTest, ChecksFollowTheHysteresis)
{
    struct Row
    {
        std::vector<Presence> applications;  // one per check
        std::vector<bool> changes;           // OnVisibleChanged calls
    };
    const Row rows[] = {
        {{A}, {false}},
        {{P, A, A}, {false}},
        {{P, A, I, A}, {}},
        {{A, I, A}, {false, true}},
        {{A, A, P, P}, {false, true}},
        {{P, P, P}, {}},
        {{I, A, A, I}, {false, true}},
    };
    for (const Row& row : rows)
    {
        Rig rig;
        rig.probes.ApplicationsScript = row.applications;
        ASSERT_TRUE(rig.Begin());
        for (std::size_t i = 1; i < row.applications.size(); ++i)
            ASSERT_TRUE(rig.NextPoll());
        rig.watcher->Stop();
        EXPECT_EQ(row.changes, rig.log.Visible()) << Describe(row.applications);
        EXPECT_EQ(static_cast<int>(row.applications.size()), rig.probes.ApplicationsCalls());
        const bool last = row.changes.empty() ? true : row.changes.back();
        EXPECT_EQ(last, rig.watcher->Visible()) << Describe(row.applications);
    }
}

TEST(AppPresenceWatcherTest, WithoutProbesTheFirstCheckHidesAndARegistrationShows)
{
    Rig rig(60, false);
    rig.watcher->Start("");
    ASSERT_TRUE(rig.log.WaitForVisible(1));
    EXPECT_EQ(std::vector<bool>{false}, rig.log.Visible());

    rig.watcher->RegisterPath(kP1);  // taken in as Inconclusive
    ASSERT_TRUE(rig.log.WaitForVisible(2));
    rig.watcher->Stop();
    EXPECT_EQ((std::vector<bool>{false, true}), rig.log.Visible());
    EXPECT_EQ(std::vector<std::string>{kP1}, rig.log.Paths());
    EXPECT_EQ(kP1, rig.watcher->PathsText());
}

TEST(AppPresenceWatcherTest, ARegisteredPathKeepsTheDevicesShownUntilItGoes)
{
    Rig rig;
    rig.probes.ApplicationsScript = {A};
    rig.probes.BundleScript[kP1] = {P, A};
    ASSERT_TRUE(rig.Begin(kP1));
    ASSERT_TRUE(rig.NextCheck());
    EXPECT_TRUE(rig.log.Visible().empty());  // one Absent after a decision is not enough
    ASSERT_TRUE(rig.NextCheck());
    rig.watcher->Stop();
    EXPECT_EQ(std::vector<bool>{false}, rig.log.Visible());
    EXPECT_EQ((std::vector<std::string>{kP1, kP1, kP1}), rig.PathProbes());
    EXPECT_TRUE(rig.log.Paths().empty());  // stored paths are no news
}

TEST(AppPresenceWatcherTest, PresentApplicationsSkipRegisteredPaths)
{
    Rig rig;
    rig.probes.ApplicationsScript = {P};
    ASSERT_TRUE(rig.Begin(kP1 + "\n" + kP2));
    rig.watcher->Stop();
    EXPECT_TRUE(rig.probes.BundleCalls().empty());
    EXPECT_EQ(kP1 + "\n" + kP2, rig.watcher->PathsText());
}

TEST(AppPresenceWatcherTest, PendingPathsAreProbedOnceAndAllButAbsentAreKept)
{
    Rig rig;
    rig.probes.ApplicationsScript = {A};
    rig.probes.BundleScript = {{kP1, {A}}, {kP2, {I}}, {kP3, {D}}};
    for (const std::string& path : {kP1, kP2, kP3})
        rig.watcher->RegisterPath(path);
    ASSERT_TRUE(rig.Begin());
    ASSERT_TRUE(rig.NextCheck());
    rig.watcher->Stop();

    // First check: the three pending paths, none twice. Second: kP2 again, never the
    // denied kP3.
    EXPECT_EQ((std::vector<std::string>{kP1, kP2, kP3, kP2}), rig.PathProbes());
    EXPECT_EQ(kP3 + "\n" + kP2, rig.watcher->PathsText());
    EXPECT_EQ(std::vector<std::string>{kP3 + "\n" + kP2}, rig.log.Paths());
    EXPECT_TRUE(rig.log.Visible().empty());  // doubt and denial keep the devices shown
}

TEST(AppPresenceWatcherTest, PendingPathsAreDeduplicatedAndCapped)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> registered;
        std::vector<std::string> probed;
        std::string pathsText;
    };
    const Row rows[] = {
        {"twice", {kP1, kP1, kP2}, {kP1, kP2}, kP2 + "\n" + kP1},
        {"five keep the last four",
         {kP1, kP2, kP3, kP4, kP5},
         {kP2, kP3, kP4, kP5},
         kP5 + "\n" + kP4 + "\n" + kP3 + "\n" + kP2},
        {"unacceptable ones ignored",
         {kP1, "relative/Quendrel.app", "/u/.Trash/Quendrel.app", "/a/b\n/c.app", kP2, kP1},
         {kP1, kP2},
         kP2 + "\n" + kP1},
    };
    for (const Row& row : rows)
    {
        Rig rig;
        rig.probes.BundleDefault = I;
        for (const std::string& path : row.registered)
            rig.watcher->RegisterPath(path);
        ASSERT_TRUE(rig.Begin());
        rig.watcher->Stop();
        EXPECT_EQ(row.probed, rig.probes.BundleCalls()) << row.what;
        EXPECT_EQ(row.pathsText, rig.watcher->PathsText()) << row.what;
    }
}

// The order hal-soak relies on: a check held in its look at the default folder has taken in
// every registration and not yet looked at a confirmed path.
TEST(AppPresenceWatcherTest, EachCheckTakesRegistrationsThenTheFolderThenTheConfirmedPaths)
{
    Rig rig;
    rig.probes.ApplicationsScript = {A};
    rig.probes.BundleScript = {{kP1, {I, P}}, {kP2, {I}}, {kP3, {I}}};
    rig.watcher->RegisterPath(kP3);
    ASSERT_TRUE(rig.Begin(kP1 + "\n" + kP2));
    ASSERT_TRUE(rig.NextCheck());
    rig.watcher->Stop();

    // First check: kP3 taken in, the folder, then the confirmed paths newest first, kP3
    // counting with the answer it just gave. Second: the trigger, the folder, the confirmed
    // paths up to kP1's Present.
    const std::string folder = FakeProbes::kApplicationsLook;
    const std::string trigger = "/triggers/T1.app";
    EXPECT_EQ((std::vector<std::string>{kP3, folder, kP1, kP2, trigger, folder, kP3, kP1}),
              rig.probes.Looks());
    EXPECT_EQ(kP3 + "\n" + kP1 + "\n" + kP2, rig.watcher->PathsText());
}

TEST(AppPresenceWatcherTest, AStuckCheckHoldsUpNoCallerAndARegistrationChecksAgain)
{
    Rig rig;
    rig.probes.BundleDefault = I;
    rig.probes.ApplicationsGate.Close();
    rig.watcher->Start(kP1);
    ASSERT_TRUE(rig.probes.ApplicationsGate.WaitForArrivals(1));

    EXPECT_TRUE(ReturnsWhileStuck([&] { EXPECT_EQ(kP1, rig.watcher->PathsText()); }));
    EXPECT_TRUE(ReturnsWhileStuck([&] { EXPECT_TRUE(rig.watcher->Visible()); }));
    EXPECT_TRUE(ReturnsWhileStuck([&] { rig.watcher->RegisterPath(kP2); }));
    EXPECT_EQ(1, rig.probes.ApplicationsCalls());

    rig.probes.ApplicationsGate.Open();
    ASSERT_TRUE(rig.probes.WaitForApplicationsCalls(2));  // the registration's own check
    rig.watcher->Stop();
    EXPECT_EQ((std::vector<std::string>{kP1, kP2, kP1}), rig.probes.BundleCalls());
    EXPECT_EQ(kP2 + "\n" + kP1, rig.watcher->PathsText());
}

TEST(AppPresenceWatcherTest, DestructionWaitsForTheCheckInProgress)
{
    for (const bool viaStop : {false, true})
    {
        Rig rig;
        std::atomic<bool> finished{false};
        std::atomic<bool> finishedBeforeCallback{false};
        rig.log.OnVisible = [&](bool) { finishedBeforeCallback = finished.load(); };
        rig.probes.ApplicationsGate.Close();
        rig.watcher->Start("");
        ASSERT_TRUE(rig.probes.ApplicationsGate.WaitForArrivals(1));

        std::thread finisher(
            [&]
            {
                if (viaStop)
                    rig.watcher->Stop();
                else
                    rig.watcher.reset();
                finished = true;
            });
        rig.probes.ApplicationsGate.Open();
        finisher.join();

        // The held check ran to its end, callback included, before the watcher was done;
        // no further check followed.
        EXPECT_EQ(std::vector<bool>{false}, rig.log.Visible());
        EXPECT_FALSE(finishedBeforeCallback);
        EXPECT_EQ(1, rig.probes.ApplicationsCalls());
    }
}

TEST(AppPresenceWatcherTest, StartIsIgnoredWhenStartedOrStopped)
{
    {
        Rig rig;
        ASSERT_TRUE(rig.Begin(kP1));
        rig.watcher->Start(kP2);
        rig.watcher->Stop();
        EXPECT_EQ(kP1, rig.watcher->PathsText());
        EXPECT_EQ(1, rig.probes.ApplicationsCalls());
    }
    {
        Rig rig;
        rig.watcher->Stop();
        rig.watcher->Start(kP1);
        EXPECT_EQ("", rig.watcher->PathsText());
    }
}

TEST(AppPresenceWatcherTest, PollSecondsZeroRunsNoThread)
{
    Rig rig(0);
    rig.probes.ApplicationsScript = {A};
    rig.watcher->RegisterPath(kP2);
    rig.watcher->Start(kP1);
    rig.watcher->RegisterPath(kP3);
    EXPECT_EQ(kP1, rig.watcher->PathsText());
    EXPECT_FALSE(rig.watcher->LookAtApplications());
    EXPECT_EQ(std::vector<bool>{false}, rig.log.Visible());
    EXPECT_EQ(1, rig.probes.ApplicationsCalls());
    EXPECT_TRUE(rig.probes.BundleCalls().empty());  // registered paths stay pending
}

// The next check comes exactly one interval after the end of the last, on the clock alone:
// neither sooner, nor on a wake-up before the deadline. The watcher's own interval is a minute.
TEST(AppPresenceWatcherTest, PollsEveryInterval)
{
    const std::chrono::seconds interval(60);
    const std::chrono::nanoseconds tick(1);
    Rig rig;
    rig.probes.ApplicationsScript = {P};
    ASSERT_TRUE(rig.Begin());
    for (int check = 1; check <= 3; ++check)
    {
        SCOPED_TRACE(check);
        const auto deadline = rig.clock.WaitForWaiting(2 * check - 1);
        ASSERT_TRUE(deadline.has_value());
        EXPECT_EQ(rig.clock.Now() + interval, *deadline);
        EXPECT_EQ(check, rig.probes.ApplicationsCalls());

        // Woken a tick early, it waits on for the same deadline and looks at nothing.
        rig.clock.Advance(interval - tick);
        const auto again = rig.clock.WaitForWaiting(2 * check);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*deadline, *again);
        EXPECT_EQ(check, rig.probes.ApplicationsCalls());

        rig.clock.Advance(tick);
        ASSERT_TRUE(rig.probes.WaitForApplicationsCalls(check + 1));
    }
}

// A registration checks at once, and the interval runs anew from the end of that check.
TEST(AppPresenceWatcherTest, ARegistrationChecksAtOnceAndRestartsTheInterval)
{
    const std::chrono::seconds interval(60);
    const std::chrono::seconds before(20);
    Rig rig;
    rig.probes.ApplicationsScript = {A};
    rig.probes.BundleScript[kP1] = {I};
    ASSERT_TRUE(rig.Begin());
    ASSERT_TRUE(rig.clock.WaitForWaiting(1).has_value());
    rig.clock.Advance(before);
    ASSERT_TRUE(rig.clock.WaitForWaiting(2).has_value());

    rig.watcher->RegisterPath(kP1);
    ASSERT_TRUE(rig.probes.WaitForApplicationsCalls(2));
    const auto deadline = rig.clock.WaitForWaiting(3);
    ASSERT_TRUE(deadline.has_value());
    EXPECT_EQ(rig.clock.Now() + interval, *deadline);
    EXPECT_EQ(std::vector<std::string>{kP1}, rig.probes.BundleCalls());  // taken in once

    ASSERT_TRUE(rig.NextPoll());
    rig.watcher->Stop();
    EXPECT_EQ(3, rig.probes.ApplicationsCalls());
    EXPECT_EQ((std::vector<std::string>{kP1, kP1}), rig.probes.BundleCalls());
    EXPECT_EQ(FakeWatcherClock::TimePoint{} + before + interval, rig.clock.Now());
}

TEST(AppPresenceWatcherTest, LookAtApplicationsDecidesOnlyOnPresentOrAbsent)
{
    struct Row
    {
        std::vector<Presence> applications;
        std::vector<bool> returned;
        std::vector<bool> changes;
        int calls;
    };
    const Row rows[] = {
        {{A}, {false}, {false}, 1},
        {{P, A, A}, {true, true, false}, {false}, 3},
        {{A, P, P}, {false, true, true}, {false, true}, 3},
        {{I, A}, {true, false}, {false}, 2},   // doubt is no first decision
        {{A, I}, {false, false}, {false}, 2},  // nor does it show
        {{D, A}, {true, true}, {}, 1},         // denied once, never asked again
    };
    for (const Row& row : rows)
    {
        Rig rig;
        rig.probes.ApplicationsScript = row.applications;
        std::vector<bool> returned;
        for (std::size_t i = 0; i < row.applications.size(); ++i)
            returned.push_back(rig.watcher->LookAtApplications());
        EXPECT_EQ(row.returned, returned) << Describe(row.applications);
        EXPECT_EQ(row.changes, rig.log.Visible()) << Describe(row.applications);
        EXPECT_EQ(row.calls, rig.probes.ApplicationsCalls()) << Describe(row.applications);
        // The callback ran right here, on the looking thread.
        if (!row.changes.empty())
        {
            EXPECT_EQ(std::this_thread::get_id(), rig.log.VisibleThread());
        }
    }
}

TEST(AppPresenceWatcherTest, DeniedApplicationsAreNeverAskedAgain)
{
    Rig rig;
    rig.probes.ApplicationsScript = {D, A};
    ASSERT_TRUE(rig.Begin());
    rig.watcher->RegisterPath("/triggers/T.app");
    ASSERT_TRUE(rig.probes.WaitForBundleCalls(1));
    rig.watcher->Stop();
    EXPECT_TRUE(rig.watcher->LookAtApplications());
    EXPECT_EQ(1, rig.probes.ApplicationsCalls());
    EXPECT_TRUE(rig.log.Visible().empty());
}

TEST(AppPresenceWatcherTest, CallbacksRunOnTheWatcherThreadAndMayCallBack)
{
    Rig rig;
    rig.probes.ApplicationsScript = {A};
    std::atomic<bool> visibleInside{true};
    std::string textInside = "unset";
    rig.log.OnVisible = [&](bool)
    {
        visibleInside = rig.watcher->Visible();
        textInside = rig.watcher->PathsText();
        rig.watcher->RegisterPath("/triggers/FromCallback.app");
    };
    ASSERT_TRUE(rig.Begin());
    ASSERT_TRUE(rig.probes.WaitForApplicationsCalls(2));  // the callback's registration
    rig.watcher->Stop();
    EXPECT_EQ(std::vector<bool>{false}, rig.log.Visible());
    EXPECT_FALSE(visibleInside);
    EXPECT_EQ("", textInside);
    EXPECT_NE(std::this_thread::get_id(), rig.log.VisibleThread());
    EXPECT_EQ(rig.probes.LastThread(), rig.log.VisibleThread());
}

TEST(AppPresenceWatcherTest, AThrowingApplicationsProbeCountsAsInconclusive)
{
    Rig rig;
    rig.probes.ApplicationsScript = {A};
    rig.probes.ApplicationsThrowOn = {1};
    ASSERT_TRUE(rig.Begin());
    ASSERT_TRUE(rig.NextCheck());            // the thread lives on
    EXPECT_TRUE(rig.log.Visible().empty());  // the first check was no first Absent
    ASSERT_TRUE(rig.NextCheck());
    rig.watcher->Stop();
    EXPECT_EQ(std::vector<bool>{false}, rig.log.Visible());
}

TEST(AppPresenceWatcherTest, AThrowingBundleProbeCountsAsInconclusive)
{
    Rig rig;
    rig.probes.ApplicationsScript = {A};
    rig.probes.BundleThrowsFor = {kP1};
    rig.watcher->RegisterPath(kP1);
    ASSERT_TRUE(rig.Begin());
    ASSERT_TRUE(rig.NextCheck());
    rig.watcher->Stop();
    // Taken in as Inconclusive, it keeps the devices shown and is probed at each check.
    EXPECT_EQ(kP1, rig.watcher->PathsText());
    EXPECT_EQ(std::vector<std::string>{kP1}, rig.log.Paths());
    EXPECT_EQ((std::vector<std::string>{kP1, kP1}), rig.PathProbes());
    EXPECT_TRUE(rig.log.Visible().empty());
    EXPECT_TRUE(rig.watcher->Visible());
}

TEST(AppPresenceWatcherTest, AThrowingVisibilityCallbackIsReportedAgain)
{
    Rig rig;
    rig.probes.ApplicationsScript = {A};
    int calls = 0;
    rig.log.OnVisible = [&](bool)
    {
        if (++calls == 1)
            throw ProbeThrow();
    };
    ASSERT_TRUE(rig.Begin());
    // The hide threw half-way; the check counts as Inconclusive, which shows again.
    ASSERT_TRUE(rig.log.WaitForVisible(2));
    EXPECT_EQ((std::vector<bool>{false, true}), rig.log.Visible());
    EXPECT_TRUE(rig.watcher->Visible());
    ASSERT_TRUE(rig.NextCheck());
    ASSERT_TRUE(rig.NextCheck());
    rig.watcher->Stop();
    EXPECT_EQ((std::vector<bool>{false, true, false}), rig.log.Visible());
}

TEST(AppPresenceWatcherTest, AThrowingShowIsRetriedByTheNextDecision)
{
    Rig rig;
    rig.probes.ApplicationsScript = {A, P};
    int calls = 0;
    rig.log.OnVisible = [&](bool visible)
    {
        if (visible && ++calls == 1)
            throw ProbeThrow();
    };
    ASSERT_TRUE(rig.Begin());
    ASSERT_TRUE(rig.NextCheck());  // shows, but the callback throws; shown again at once
    ASSERT_TRUE(rig.log.WaitForVisible(3));
    rig.watcher->Stop();
    EXPECT_EQ((std::vector<bool>{false, true, true}), rig.log.Visible());
    EXPECT_TRUE(rig.watcher->Visible());
}

TEST(AppPresenceWatcherTest, AThrowingPathsCallbackKeepsThePathAndTheThread)
{
    Rig rig;
    rig.probes.ApplicationsScript = {A};
    // Present when taken in, then gone: one Absent after a decision keeps the devices shown.
    rig.probes.BundleScript[kP1] = {P, A};
    rig.log.OnPaths = [](const std::string&) { throw ProbeThrow(); };
    rig.watcher->RegisterPath(kP1);
    rig.watcher->Start("");
    ASSERT_TRUE(rig.log.WaitForPaths(1));
    ASSERT_TRUE(rig.NextCheck());  // the thread lives on
    rig.watcher->Stop();
    // The throw ended the first check before Applications; it counted as Inconclusive.
    EXPECT_EQ(1, rig.probes.ApplicationsCalls());
    EXPECT_EQ(kP1, rig.watcher->PathsText());
    EXPECT_TRUE(rig.log.Visible().empty());
    EXPECT_TRUE(rig.watcher->Visible());
}

TEST(AppPresenceWatcherTest, LookAtApplicationsSurvivesAThrowingProbe)
{
    Rig rig;
    rig.probes.ApplicationsThrowOn = {1};
    bool visible = false;
    EXPECT_NO_THROW(visible = rig.watcher->LookAtApplications());
    EXPECT_TRUE(visible);
    EXPECT_FALSE(rig.watcher->LookAtApplications());  // the next look decides as usual
}

}  // namespace
}  // namespace quendrel
