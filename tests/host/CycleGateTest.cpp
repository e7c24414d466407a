// The cycle gate: control work never overlaps a cycle, and runs at once when nothing runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "io/CycleGate.hpp"

namespace halhost
{
namespace
{

TEST(CycleGateTest, WorkRunsAtOnceWhenNoRunnerIsInside)
{
    CycleGate gate;
    bool ran = false;
    gate.RunBetweenCycles([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(CycleGateTest, WorkRunsOnlyBetweenCyclesOfEveryRunner)
{
    CycleGate gate;
    std::atomic<int> inCycle{0};
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    auto runner = [&]
    {
        gate.Enter();
        while (!stop.load())
        {
            ++inCycle;
            cycles.fetch_add(1);
            --inCycle;
            gate.CheckPoint();
        }
        gate.Leave();
    };
    std::thread a(runner);
    std::thread b(runner);
    int overlaps = 0;
    for (int i = 0; i < 200; ++i)
        gate.RunBetweenCycles(
            [&]
            {
                const int before = cycles.load();
                overlaps += inCycle.load() != 0;
                // Nothing cycles while the work runs.
                overlaps += cycles.load() != before;
            });
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(overlaps, 0);
}

}  // namespace
}  // namespace halhost
