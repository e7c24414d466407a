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
// Global because the fault hooks, which get no context, note the fault here.
std::atomic<CallRecord*> gRecord{&gPrivate};
// The calling thread's slot in gRecord, claimed at its first mark (a trivial thread-local:
// reading it is no call).
thread_local std::int32_t tSlot = -1;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

CallSlot& MySlot(CallRecord& record) noexcept
{
    if (tSlot < 0)
    {
        const std::uint32_t claimed = record.Claimed.fetch_add(1, std::memory_order_relaxed);
        tSlot = static_cast<std::int32_t>(claimed < CallRecord::kSlots ? claimed
                                                                       : CallRecord::kSlots - 1);
    }
    return record.Slots[tSlot];
}

extern "C" void OnCrashSignal(int signal)
{
    NoteFault(FaultKind::Signal, signal);
    // Die of it as the process would have.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

extern "C" void OnExit()
{
    NoteFault(FaultKind::Exit);
}

[[noreturn]] void OnTerminate()
{
    NoteFault(FaultKind::Terminate);
    std::abort();
}

}  // namespace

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
    return call >= DriverCall::AddDeviceClient;
}

void UseCallRecord(CallRecord* record) noexcept
{
    gRecord.store(record != nullptr ? record : &gPrivate);
}

CallRecord& CurrentCallRecord() noexcept
{
    return *gRecord.load(std::memory_order_relaxed);
}

CallMark::CallMark(DriverCall call,
                   std::uint32_t object,
                   std::uint64_t cycle,
                   std::uint32_t selector) noexcept
    : slot_(&MySlot(CurrentCallRecord()))
{
    constexpr auto relaxed = std::memory_order_relaxed;
    call_ = slot_->Call.load(relaxed);
    object_ = slot_->Object.load(relaxed);
    selector_ = slot_->Selector.load(relaxed);
    cycle_ = slot_->Cycle.load(relaxed);
    slot_->Object.store(object, relaxed);
    slot_->Selector.store(selector, relaxed);
    slot_->Cycle.store(cycle, relaxed);
    slot_->Call.store(static_cast<std::uint32_t>(call), relaxed);
    slot_->Sequence.fetch_add(1, std::memory_order_release);
}

CallMark::~CallMark()
{
    constexpr auto relaxed = std::memory_order_relaxed;
    // An exception leaving the call: noted, so a terminate it leads to names the call (a read
    // of the thread's exception count: no allocation, lock or system call).
    if (std::uncaught_exceptions() > 0)
    {
        slot_->ThrownObject.store(slot_->Object.load(relaxed), relaxed);
        slot_->ThrownSelector.store(slot_->Selector.load(relaxed), relaxed);
        slot_->ThrownCycle.store(slot_->Cycle.load(relaxed), relaxed);
        slot_->ThrownCall.store(slot_->Call.load(relaxed), std::memory_order_release);
    }
    slot_->Object.store(object_, relaxed);
    slot_->Selector.store(selector_, relaxed);
    slot_->Cycle.store(cycle_, relaxed);
    slot_->Call.store(call_, relaxed);
    slot_->Sequence.fetch_add(1, std::memory_order_release);
}

void NoteFault(FaultKind kind, int signal) noexcept
{
    CallRecord& record = CurrentCallRecord();
    std::uint32_t none = 0;
    if (!record.Fault.compare_exchange_strong(none, static_cast<std::uint32_t>(kind)))
        return;
    record.Signal.store(signal);
    record.FaultSlot.store(tSlot);
}

void HookFaults() noexcept
{
    if (gRecord.load() == &gPrivate)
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
    std::at_quick_exit(OnExit);
}

}  // namespace halhost
