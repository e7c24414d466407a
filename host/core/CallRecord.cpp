/*
 * Keeps the account of which call into the plug-in a process was in when it died. A thread's first
 * mark claims its slot here, and later marks find it through tCallSlot. UseCallRecord has to come
 * before HookFaults, which installs nothing while the private record is in use. The hooks for
 * signals, terminate and exit all end in NoteFault, whose compare-exchange lets the first of them
 * win when one fault sets off another.
 */
#include "core/CallRecord.hpp"

#include <signal.h>

#include <cstdlib>
#include <exception>
#include <iterator>

namespace halhost
{
namespace
{

CallRecord gPrivate;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

extern "C" void OnCrashSignal(int signal)
{
    NoteFault(FaultKind::Signal, signal);
    // Die of it as the process would have.
    ::signal(signal, SIG_DFL);
    // SA_NODEFER leaves the signal unblocked inside its own handler, so this ends the process at
    // once, with the signal as its status.
    raise(signal);
}

extern "C" void OnExit()
{
    NoteFault(FaultKind::Exit);
}

[[noreturn]] void OnTerminate()
{
    // Noted before the abort, which raises SIGABRT: that hook then finds Fault taken and leaves
    // Terminate standing.
    NoteFault(FaultKind::Terminate);
    std::abort();
}

}  // namespace

// Global because the fault hooks, which get no context, note the fault here.
std::atomic<CallRecord*> detail::gCallRecord{&gPrivate};
// A trivial thread-local: reading it is no call.
thread_local constinit std::int32_t detail::tCallSlot = -1;

CallSlot& detail::ClaimCallSlot(CallRecord& record) noexcept
{
    // The add alone makes the numbers distinct, so relaxed is enough. The 64th thread (claimed 63)
    // gets the last slot and the 65th (claimed 64) is put there too.
    const std::uint32_t claimed = record.Claimed.fetch_add(1, std::memory_order_relaxed);
    tCallSlot =
        static_cast<std::int32_t>(claimed < CallRecord::kSlots ? claimed : CallRecord::kSlots - 1);
    return record.Slots[tCallSlot];
}

const char* DriverCallName(DriverCall call) noexcept
{
    switch (call)
    {
        case DriverCall::HasProperty:
            return "HasProperty";
        case DriverCall::IsPropertySettable:
            return "IsPropertySettable";
        case DriverCall::GetPropertyDataSize:
            return "GetPropertyDataSize";
        case DriverCall::GetPropertyData:
            return "GetPropertyData";
        case DriverCall::SetPropertyData:
            return "SetPropertyData";
        case DriverCall::AddDeviceClient:
            return "AddDeviceClient";
        case DriverCall::RemoveDeviceClient:
            return "RemoveDeviceClient";
        case DriverCall::StartIO:
            return "StartIO";
        case DriverCall::StopIO:
            return "StopIO";
        case DriverCall::GetZeroTimeStamp:
            return "GetZeroTimeStamp";
        case DriverCall::WillDoIOOperation:
            return "WillDoIOOperation";
        case DriverCall::BeginIOOperation:
            return "BeginIOOperation";
        case DriverCall::DoIOOperation:
            return "DoIOOperation";
        case DriverCall::EndIOOperation:
            return "EndIOOperation";
        case DriverCall::PerformDeviceConfigurationChange:
            return "PerformDeviceConfigurationChange";
        case DriverCall::AbortDeviceConfigurationChange:
            return "AbortDeviceConfigurationChange";
        case DriverCall::None:
            break;
    }
    return "a driver call";
}

bool IsDeviceCall(DriverCall call) noexcept
{
    // Rests on the enum's order, with the property calls before AddDeviceClient: SetPropertyData
    // (5) gives false, AddDeviceClient (6) true. A property call appended at the end would count
    // as a device call.
    return call >= DriverCall::AddDeviceClient;
}

void UseCallRecord(CallRecord* record) noexcept
{
    detail::gCallRecord.store(record != nullptr ? record : &gPrivate);
}

void CallMark::NoteThrown(CallSlot& slot) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    slot.ThrownObject.store(slot.Object.load(relaxed), relaxed);
    slot.ThrownSelector.store(slot.Selector.load(relaxed), relaxed);
    slot.ThrownCycle.store(slot.Cycle.load(relaxed), relaxed);
    // Stored last and with release, so a reader that acquires this value also sees the object,
    // selector and cycle that belong to it.
    slot.ThrownCall.store(slot.Call.load(relaxed), std::memory_order_release);
}

void NoteFault(FaultKind kind, int signal) noexcept
{
    CallRecord& record = CurrentCallRecord();
    std::uint32_t none = 0;
    if (!record.Fault.compare_exchange_strong(none, static_cast<std::uint32_t>(kind)))
        return;
    record.Signal.store(signal);
    // Stays -1 for a thread that never marked a call.
    record.FaultSlot.store(detail::tCallSlot);
}

void HookFaults() noexcept
{
    if (detail::gCallRecord.load() == &gPrivate)
        return;  // nobody would read what the hooks note
    struct sigaction action
    {
    };
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    for (int signal : kCrashSignals)
        sigaction(signal, &action, nullptr);
    std::set_terminate(OnTerminate);
    std::atexit(OnExit);
    // quick_exit runs a handler list of its own, not atexit's, so the hook is registered in both.
    std::at_quick_exit(OnExit);
}

}  // namespace halhost
