// The call record a supervisor reads when the plug-in hangs or dies: what a mark writes into its
// thread's slot while a driver call runs, what it leaves behind when an exception comes out of
// the call (and only then), and that the slot the threads beyond the record's size share loses
// no move of its sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/CallRecord.hpp"

namespace
{

using halhost::CallRecord;
using halhost::CallSlot;
using halhost::DriverCall;
using halhost::MarkedDriver;

// What the driver saw of its own thread's slot while it ran.
struct Seen
{
    std::uint32_t Call = 0, Object = 0;
    std::uint64_t Cycle = 0, Sequence = 0;
};
Seen gSeen;

CallSlot& MySlot()
{
    return halhost::detail::MyCallSlot();
}

OSStatus NoteSlot(AudioServerPlugInDriverRef, AudioObjectID, UInt32)
{
    const CallSlot& slot = MySlot();
    gSeen = {slot.Call.load(), slot.Object.load(), slot.Cycle.load(), slot.Sequence.load()};
    return 0;
}

OSStatus Throw(AudioServerPlugInDriverRef, AudioObjectID, UInt32)
{
    throw std::runtime_error("out of the driver call");
}

OSStatus Return(AudioServerPlugInDriverRef, AudioObjectID, UInt32)
{
    return 0;
}

// A driver table whose StartIO is `startIO` and StopIO returns.
struct Driver
{
    explicit Driver(decltype(AudioServerPlugInDriverInterface::StartIO) startIO)
    {
        table.StartIO = startIO;
        table.StopIO = Return;
    }
    AudioServerPlugInDriverInterface table{};
    AudioServerPlugInDriverInterface* pointer = &table;
    AudioServerPlugInDriverRef Ref() { return &pointer; }
};

// Each case on a record of its own, put back after it.
class CallRecordTest : public testing::Test
{
protected:
    void SetUp() override { halhost::UseCallRecord(&record_); }
    void TearDown() override { halhost::UseCallRecord(nullptr); }

    CallRecord record_;
};

TEST_F(CallRecordTest, AMarkNamesTheCallWhileItRunsAndRestoresTheOuterOneAfter)
{
    Driver driver(NoteSlot);
    AudioServerPlugInDriverRef ref = driver.Ref();
    const std::uint64_t before = MySlot().Sequence.load();
    {
        const halhost::CallMark outer(DriverCall::GetPropertyData, 7);
        // Both forms of the call, one after the other: the same slot, the same record.
        MarkedDriver(DriverCall::StartIO, ref, 5, 42)->StartIO(ref, 5, 1);
        EXPECT_EQ(gSeen.Call, static_cast<std::uint32_t>(DriverCall::StartIO));
        EXPECT_EQ(gSeen.Object, 5u);
        EXPECT_EQ(gSeen.Cycle, 42u);
        EXPECT_EQ(gSeen.Sequence, before + 2);
        MarkedDriver(DriverCall::StartIO, ref, 6, 43)
            .Call(&AudioServerPlugInDriverInterface::StartIO, ref, 6, 1);
        EXPECT_EQ(gSeen.Object, 6u);
        EXPECT_EQ(gSeen.Cycle, 43u);
        EXPECT_EQ(gSeen.Sequence, before + 4);
        EXPECT_EQ(MySlot().Call.load(), static_cast<std::uint32_t>(DriverCall::GetPropertyData));
        EXPECT_EQ(MySlot().Object.load(), 7u);
    }
    EXPECT_EQ(MySlot().Call.load(), 0u);
    EXPECT_EQ(MySlot().Sequence.load(), before + 6);
    EXPECT_EQ(MySlot().ThrownCall.load(), 0u);
}

TEST_F(CallRecordTest, AnExceptionOutOfTheCallIsNotedWithTheCallItCameOutOf)
{
    Driver driver(Throw);
    AudioServerPlugInDriverRef ref = driver.Ref();
    struct Form
    {
        const char* Name;
        bool ViaCall;
        std::uint32_t Object;
    };
    for (const Form& form : {Form{"->", false, 11}, Form{"Call", true, 12}})
    {
        SCOPED_TRACE(form.Name);
        EXPECT_THROW(
            {
                MarkedDriver marked(DriverCall::DoIOOperation, ref, form.Object, 99);
                if (form.ViaCall)
                    marked.Call(&AudioServerPlugInDriverInterface::StartIO, ref, form.Object, 1);
                else
                    marked->StartIO(ref, form.Object, 1);
            },
            std::runtime_error);
        EXPECT_EQ(MySlot().ThrownCall.load(),
                  static_cast<std::uint32_t>(DriverCall::DoIOOperation));
        EXPECT_EQ(MySlot().ThrownObject.load(), form.Object);
        EXPECT_EQ(MySlot().ThrownCycle.load(), 99u);
        EXPECT_EQ(MySlot().Call.load(), 0u);  // the mark ended all the same
    }
}

TEST_F(CallRecordTest, ACallThatReturnsWhileAnotherExceptionUnwindsIsNotNotedAsThrown)
{
    Driver driver(Return);
    AudioServerPlugInDriverRef ref = driver.Ref();
    // A driver call made from a destructor on the way out of an exception of the host's own.
    struct CallsOnUnwind
    {
        AudioServerPlugInDriverRef Ref;
        ~CallsOnUnwind()
        {
            MarkedDriver(DriverCall::StopIO, Ref, 3)
                .Call(&AudioServerPlugInDriverInterface::StopIO, Ref, 3, 1);
        }
    };
    EXPECT_THROW(
        {
            const CallsOnUnwind calls{ref};
            throw std::logic_error("the host's own");
        },
        std::logic_error);
    EXPECT_EQ(MySlot().ThrownCall.load(), 0u);
}

TEST_F(CallRecordTest, TheSlotThreadsBeyondTheRecordShareLosesNoMoveOfItsSequence)
{
    // Each thread claims a slot of this record at its first mark; the last slot is shared by
    // every thread from the kSlots-th on.
    constexpr std::size_t kThreads = CallRecord::kSlots + 8;
    constexpr int kCalls = 2000;
    Driver driver(Return);
    AudioServerPlugInDriverRef ref = driver.Ref();
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [ref]
            {
                for (int i = 0; i < kCalls; ++i)
                    MarkedDriver(DriverCall::StartIO, ref, 1)
                        .Call(&AudioServerPlugInDriverInterface::StartIO, ref, 1, 1);
            });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(record_.Claimed.load(), kThreads);
    std::uint64_t moves = 0;
    for (const CallSlot& slot : record_.Slots)
        moves += slot.Sequence.load();
    EXPECT_EQ(moves, std::uint64_t{2} * kCalls * kThreads);
    EXPECT_EQ(record_.Slots[CallRecord::kSlots - 1].Sequence.load(),
              std::uint64_t{2} * kCalls * (kThreads - CallRecord::kSlots + 1));
}

}  // namespace
