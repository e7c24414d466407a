// The event queue holds what a plug-in reports within fixed bounds, however much it reports:
// repeats fold into the one waiting, distinct objects stop at the bound and are counted, a
// closed queue drops what waits, a waiter for "idle" is not held up by what came after it, and
// a burst is measured as a storm.
#include <gtest/gtest.h>

#include <thread>

#include "session/ControlThread.hpp"
#include "session/EventQueue.hpp"

namespace
{

using halhost::ControlThread;
using halhost::EventQueue;
using halhost::HostEvent;

HostEvent Change(AudioObjectID object, AudioObjectPropertySelector selector)
{
    HostEvent event;
    event.What = HostEvent::Kind::PropertiesChanged;
    event.Object = object;
    event.Addresses = {{selector, kAudioObjectPropertyScopeGlobal, 0}};
    return event;
}

TEST(EventQueueBoundsTest, WhatWaitsStaysWithinItsBoundsHoweverManyArrive)
{
    struct Case
    {
        const char* What;
        std::size_t Objects;    // distinct objects the reports name, in turn
        std::size_t Selectors;  // distinct selectors per object, in turn
        std::size_t Waiting;    // events waiting afterwards
        std::size_t Addresses;  // addresses the first waiting event holds
    };
    constexpr std::size_t kReports = 200'000;
    const Case cases[] = {
        {"one property again and again", 1, 1, 1, 1},
        {"a few properties of one object", 1, 5, 1, 5},
        {"more properties of one object than an event holds", 1, 1000, 1,
         EventQueue::kMostAddresses},
        {"more objects than the queue holds", 5000, 1, EventQueue::kMostWaiting, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        EventQueue queue;
        for (std::size_t i = 0; i < kReports; ++i)
            queue.Push(Change(
                static_cast<AudioObjectID>(2 + i % c.Objects),
                static_cast<AudioObjectPropertySelector>(100 + (i / c.Objects) % c.Selectors)));
        EXPECT_EQ(queue.Waiting(), c.Waiting);
        const auto counts = queue.Counts();
        EXPECT_EQ(counts.Pushed, kReports);
        EXPECT_EQ(counts.Coalesced + counts.Dropped + c.Waiting, kReports)
            << "every report folded, dropped or waiting";
        const std::optional<HostEvent> first = queue.TryPop();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->Addresses.size(), c.Addresses);
    }
}

TEST(EventQueueBoundsTest, AConfigurationChangeIsNeverFoldedIntoAnother)
{
    EventQueue queue;
    for (int i = 0; i < 3; ++i)
    {
        HostEvent request;
        request.What = HostEvent::Kind::ConfigurationChange;
        request.Object = 2;
        request.ChangeAction = static_cast<std::uint64_t>(i);
        queue.Push(request);
    }
    queue.Push(Change(2, 'lnam'));
    EXPECT_EQ(queue.Waiting(), 4u);
    for (std::uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(queue.TryPop()->ChangeAction, i) << "each request passed back as it came";
}

TEST(EventQueueBoundsTest, StoppingDropsWhatWaitsInsteadOfHandlingIt)
{
    EventQueue queue;
    std::mutex mutex;
    std::condition_variable changed;
    bool inHandler = false;
    bool release = false;
    std::size_t handled = 0;
    ControlThread control(queue,
                          [&](const HostEvent&)
                          {
                              std::unique_lock lock(mutex);
                              ++handled;
                              inHandler = true;
                              changed.notify_all();
                              changed.wait(lock, [&] { return release; });
                          });
    queue.Push(Change(2, 'lnam'));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inHandler; });
    }
    // While the first is being handled: one for each of many objects waits behind it.
    for (AudioObjectID object = 3; object < 503; ++object)
        queue.Push(Change(object, 'lnam'));
    EXPECT_EQ(queue.Waiting(), 500u);
    std::thread stopper([&] { control.Stop(); });
    // Stopping empties the queue at once, while the first is still being handled.
    while (queue.Waiting() != 0)
        std::this_thread::yield();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    stopper.join();
    EXPECT_EQ(handled, 1u) << "the waiting ones were dropped, not handled";
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_EQ(queue.Counts().Dropped, 500u);
    queue.Push(Change(2, 'lnam'));
    EXPECT_EQ(queue.Waiting(), 0u) << "a closed queue takes nothing more";
}

TEST(EventQueueBoundsTest, IdleComesOnceWhatCameBeforeTheWaitIsHandled)
{
    // The plug-in reports one property on and on; the waiter asks for what came before it,
    // which one handling covers, however long the reports go on.
    EventQueue queue;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> handled{0};
    ControlThread control(queue, [&](const HostEvent&) { handled.fetch_add(1); });
    std::thread storm(
        [&]
        {
            while (!stop.load())
                queue.Push(Change(2, 'lnam'));
        });
    while (queue.Pushed() < 10'000)
        std::this_thread::yield();
    EXPECT_TRUE(queue.WaitIdle(std::chrono::minutes(5)));
    stop = true;
    storm.join();
    control.Stop();
    EXPECT_GE(handled.load(), 1u);
    EXPECT_LT(handled.load(), queue.Counts().Pushed) << "repeats were folded";
}

TEST(EventQueueBoundsTest, ABurstIsAStormAndAFewReportsAreNot)
{
    EventQueue few;
    for (std::size_t i = 0; i < EventQueue::kStormCount; ++i)
        few.Push(Change(2, 'lnam'));
    EXPECT_FALSE(few.Counts().Storm()) << "no rate is measured over fewer than the bound";

    // Ten times the bound, back to back: however loaded the machine, they come within a
    // second of each other.
    EventQueue burst;
    for (std::size_t i = 0; i < 10 * EventQueue::kStormCount; ++i)
        burst.Push(Change(7, 'lnam'));
    const auto counts = burst.Counts();
    EXPECT_TRUE(counts.Storm()) << counts.PeakPerSecond;
    EXPECT_EQ(counts.PeakObject, 7u);
}

}  // namespace
