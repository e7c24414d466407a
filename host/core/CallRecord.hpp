// CallRecord: which call into the plug-in each thread of the host is in, kept where a supervising
// process can read it when this one hangs or dies (commands/Supervisor.hpp maps it shared before
// the plug-in loads). A mark is a few relaxed atomic stores into the calling thread's slot (no
// allocation, lock or system call: the IO threads make them around every driver call). The fault
// hooks (a crash signal, std::terminate, exit()) note the thread that met the fault, also with
// atomic stores alone. In a process nobody supervises the record is a private one, written the
// same way and read by nobody.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

namespace halhost
{

// The driver calls hal-host makes after load (the calls at load are PlugInCall's).
enum class DriverCall : std::uint32_t
{
    None = 0,
    HasProperty,
    IsPropertySettable,
    GetPropertyDataSize,
    GetPropertyData,
    SetPropertyData,
    AddDeviceClient,
    RemoveDeviceClient,
    StartIO,
    StopIO,
    GetZeroTimeStamp,
    WillDoIOOperation,
    BeginIOOperation,
    DoIOOperation,
    EndIOOperation,
    PerformDeviceConfigurationChange,
    AbortDeviceConfigurationChange,
};

// "DoIOOperation"; "a driver call" for a value outside the list.
const char* DriverCallName(DriverCall call) noexcept;
// Whether the call's object is a device (an IO call) rather than any object (a property call).
bool IsDeviceCall(DriverCall call) noexcept;

// One thread's call in progress. Sequence changes at every mark and at its end, so a reader
// that sees the same sequence twice knows the call has not returned in between.
struct CallSlot
{
    std::atomic<std::uint32_t> Call{0};
    std::atomic<std::uint32_t> Object{0};
    std::atomic<std::uint32_t> Selector{0};  // property calls
    std::atomic<std::uint64_t> Cycle{0};     // IO calls: the device's cycles run before it
    std::atomic<std::uint64_t> Sequence{0};
    // The last call an exception left (the call it came out of, for a terminate that follows);
    // None until one did.
    std::atomic<std::uint32_t> ThrownCall{0};
    std::atomic<std::uint32_t> ThrownObject{0};
    std::atomic<std::uint32_t> ThrownSelector{0};
    std::atomic<std::uint64_t> ThrownCycle{0};
};

// How a process that ended unasked ended, as its own hooks saw it.
enum class FaultKind : std::uint32_t
{
    None = 0,
    Signal,     // a crash signal (Signal holds which)
    Terminate,  // std::terminate: an uncaught exception, or a thrown one that may not leave
    Exit,       // exit() or quick_exit() called on some thread
};

// What became of a call at load (PlugInCall's) that ended the process.
enum class LoadFault : std::uint32_t
{
    None = 0,
    Hung,
    Crashed,
    Exited,
};

struct CallRecord
{
    static constexpr std::size_t kSlots = 64;  // threads beyond share the last slot
    std::atomic<std::uint32_t> Claimed{0};
    CallSlot Slots[kSlots];
    // Set by the command when it has done its work, with its exit code.
    std::atomic<std::int32_t> Finished{-1};
    std::atomic<std::uint32_t> Fault{0};  // FaultKind, the first one only
    std::atomic<std::int32_t> FaultSlot{-1};
    std::atomic<std::int32_t> Signal{0};
    // A call at load that ended the process (LoadFault, its crash signal if any, and the
    // sentence naming it), for a supervisor's report; written just before the process ends.
    std::atomic<std::uint32_t> AtLoad{0};
    std::atomic<std::int32_t> AtLoadSignal{0};
    char AtLoadText[192] = {};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The record marks go to from now on (alive for the rest of the process); before any call is
// marked. Null: the private one.
void UseCallRecord(CallRecord* record) noexcept;
inline CallRecord& CurrentCallRecord() noexcept;

namespace detail
{
// Behind CallMark, inline because the IO threads mark every driver call: the record in use
// and the calling thread's slot in it (-1 until its first mark claims one).
extern std::atomic<CallRecord*> gCallRecord;
extern thread_local constinit std::int32_t tCallSlot;
CallSlot& ClaimCallSlot(CallRecord& record) noexcept;
inline CallSlot& MyCallSlot() noexcept
{
    CallRecord& record = *gCallRecord.load(std::memory_order_relaxed);
    if (__builtin_expect(tCallSlot < 0, 0))
        return ClaimCallSlot(record);
    return record.Slots[tCallSlot];
}
// A slot's Sequence moves on. A slot has one writer, its thread (a load and a release store,
// no locked instruction); the last one, which the threads beyond kSlots share, takes a locked
// add so that no move is lost.
inline void NextSequence(CallRecord& record, CallSlot& slot) noexcept
{
    if (__builtin_expect(&slot == &record.Slots[CallRecord::kSlots - 1], 0))
        slot.Sequence.fetch_add(1, std::memory_order_release);
    else
        slot.Sequence.store(slot.Sequence.load(std::memory_order_relaxed) + 1,
                            std::memory_order_release);
}
}  // namespace detail

inline CallRecord& CurrentCallRecord() noexcept
{
    return *detail::gCallRecord.load(std::memory_order_relaxed);
}

// Marks the calling thread as in `call` for the mark's life (nested marks restore the outer one).
class CallMark
{
public:
    CallMark(DriverCall call,
             std::uint32_t object,
             std::uint64_t cycle = 0,
             std::uint32_t selector = 0) noexcept
        : slot_(&detail::MyCallSlot())
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        CallSlot& slot = *slot_;
        call_ = slot.Call.load(relaxed);
        object_ = slot.Object.load(relaxed);
        selector_ = slot.Selector.load(relaxed);
        cycle_ = slot.Cycle.load(relaxed);
        slot.Object.store(object, relaxed);
        slot.Selector.store(selector, relaxed);
        slot.Cycle.store(cycle, relaxed);
        slot.Call.store(static_cast<std::uint32_t>(call), relaxed);
        detail::NextSequence(CurrentCallRecord(), slot);
    }
    ~CallMark()
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        CallSlot& slot = *slot_;
        // An exception leaving the call: noted, so a terminate it leads to names the call (a
        // read of the thread's exception count, a library call but no allocation, lock or
        // system call; skipped when the caller saw the call return).
        if (!returned_ && __builtin_expect(std::uncaught_exceptions() > 0, 0))
            NoteThrown(slot);
        slot.Object.store(object_, relaxed);
        slot.Selector.store(selector_, relaxed);
        slot.Cycle.store(cycle_, relaxed);
        slot.Call.store(call_, relaxed);
        detail::NextSequence(CurrentCallRecord(), slot);
    }
    CallMark(const CallMark&) = delete;
    CallMark& operator=(const CallMark&) = delete;

    // The call returned: no exception can be leaving it when the mark ends.
    void Returned() noexcept { returned_ = true; }

private:
    static void NoteThrown(CallSlot& slot) noexcept;

    CallSlot* slot_;
    std::uint32_t call_, object_, selector_;
    std::uint64_t cycle_;
    bool returned_ = false;
};

// The driver's table for one call, marked for the life of the temporary:
// `MarkedDriver(DriverCall::StartIO, driver, device)->StartIO(driver, device, client)`.
class MarkedDriver
{
public:
    MarkedDriver(DriverCall call,
                 AudioServerPlugInDriverRef driver,
                 std::uint32_t object,
                 std::uint64_t cycle = 0,
                 std::uint32_t selector = 0) noexcept
        : mark_(call, object, cycle, selector), table_(*driver)
    {
    }
    AudioServerPlugInDriverInterface* operator->() const noexcept { return table_; }
    // The same call, its return noted (the IO threads' form: the mark's end then asks nothing):
    // `Driver(...).Call(&AudioServerPlugInDriverInterface::StartIO, driver, device, client)`.
    template <typename Function, typename... Args>
    auto Call(Function AudioServerPlugInDriverInterface::*function, Args&&... args)
    {
        const auto result = (table_->*function)(std::forward<Args>(args)...);
        mark_.Returned();
        return result;
    }

private:
    CallMark mark_;
    AudioServerPlugInDriverInterface* table_;
};

// Notes a fault met on the calling thread: the first one noted stays. Async-signal-safe.
void NoteFault(FaultKind kind, int signal = 0) noexcept;

// In a supervised process (a record in use; else nothing): hooks the crash signals, std::terminate
// and exit() so the fault and its thread are noted before the process goes (each hook then lets the
// process end as it would have). The exit hook is registered again on each call: call it after the
// plug-in is loaded, so it runs before the plug-in's own exit-time destructors.
void HookFaults() noexcept;

}  // namespace halhost
