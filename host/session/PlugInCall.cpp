#include "session/PlugInCall.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/CallRecord.hpp"
#include "core/HostError.hpp"
#include "core/SignalName.hpp"
#include "core/WriteAll.hpp"

namespace halhost
{
namespace
{

// Global because the crash handler and the exit hook, which get no context, must name the call
// in progress (a string literal).
std::atomic<const char*> gCall{nullptr};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Async-signal-safe: write(2) of string pieces.
void Say(const char* text)
{
    WriteAll(STDERR_FILENO, text, std::strlen(text));
}

// Notes a call at load that ends the process, for a supervisor's report. Async-signal-safe.
void NoteAtLoad(LoadFault fault, int signal, const char* const* pieces, std::size_t count)
{
    CallRecord& record = CurrentCallRecord();
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i)
        for (const char* c = pieces[i]; *c != '\0' && at + 1 < sizeof record.AtLoadText; ++c)
            record.AtLoadText[at++] = *c;
    record.AtLoadText[at] = '\0';
    record.AtLoadSignal.store(signal);
    record.AtLoad.store(static_cast<std::uint32_t>(fault));
}

[[noreturn]] void Leave(const char* what,
                        const char* happened,
                        ExitCode code,
                        LoadFault fault,
                        int signal = 0)
{
    const char* const pieces[] = {"the plug-in ", happened, " in ", what};
    NoteAtLoad(fault, signal, pieces, std::size(pieces));
    Say("hal-host: the plug-in ");
    Say(happened);
    Say(" in ");
    Say(what);
    Say("; the state folder is as it was\n");
    // The process ends as hal-host decided: a supervisor passes the code on.
    CurrentCallRecord().Finished.store(static_cast<int>(code));
    _exit(static_cast<int>(code));
}

extern "C" void OnCrashInCall(int signal)
{
    const char* what = gCall.load();
    if (what == nullptr)
    {
        // Not ours to explain: die of it as the process would have.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    char happened[32] = "crashed (";
    std::strcat(happened, SignalName(signal));
    std::strcat(happened, ")");
    Leave(what, happened, ExitCode::PlugInEnded, LoadFault::Crashed, signal);
}

extern "C" void OnExitInCall()
{
    if (const char* what = gCall.load(); what != nullptr)
        Leave(what, "called exit()", ExitCode::PlugInEnded, LoadFault::Exited);
}

// Installs the crash handlers for one call and restores the previous ones after.
class CrashScope
{
public:
    CrashScope()
    {
        struct sigaction action
        {
        };
        action.sa_handler = OnCrashInCall;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_NODEFER;
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
            sigaction(kCrashSignals[i], &action, &old_[i]);
    }
    ~CrashScope()
    {
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
            sigaction(kCrashSignals[i], &old_[i], nullptr);
    }
    CrashScope(const CrashScope&) = delete;
    CrashScope& operator=(const CrashScope&) = delete;

private:
    struct sigaction old_[std::size(kCrashSignals)];
};

// What the worker and the waiting caller share.
struct Outcome
{
    std::mutex Mutex;
    std::condition_variable Done;
    bool Returned = false;
    std::exception_ptr Error;
};

std::string SecondsText(std::chrono::milliseconds bound)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(bound.count()) / 1000.0);
    return text;
}

}  // namespace

void CallPlugIn(std::chrono::milliseconds bound,
                const char* what,
                const std::function<void()>& call,
                const std::atomic<std::uint64_t>* progress)
{
    if (bound.count() <= 0)
    {
        call();
        return;
    }
    // Registered after the bundle's library was loaded, so it runs before the plug-in's own
    // exit-time destructors.
    static const bool hooked = []
    { return std::atexit(OnExitInCall) == 0 && std::at_quick_exit(OnExitInCall) == 0; }();
    (void)hooked;
    CrashScope crashes;
    gCall.store(what);
    auto outcome = std::make_shared<Outcome>();
    std::thread worker(
        [outcome, &call]
        {
            std::exception_ptr error;
            try
            {
                call();
            }
            catch (...)
            {
                error = std::current_exception();
            }
            std::lock_guard lock(outcome->Mutex);
            outcome->Returned = true;
            outcome->Error = error;
            outcome->Done.notify_all();
        });
    {
        std::unique_lock lock(outcome->Mutex);
        // Looked at in slices: progress seen moves the start of the stretch being timed.
        const auto slice =
            progress != nullptr ? std::max(bound / 16, std::chrono::milliseconds(1)) : bound;
        auto stretchStart = std::chrono::steady_clock::now();
        std::uint64_t seen = progress != nullptr ? progress->load() : 0;
        bool returned = false;
        for (;;)
        {
            returned = outcome->Done.wait_for(lock, slice, [&] { return outcome->Returned; });
            if (returned)
                break;
            const auto now = std::chrono::steady_clock::now();
            if (progress != nullptr && progress->load() != seen)
            {
                seen = progress->load();
                stretchStart = now;
                continue;
            }
            if (now - stretchStart >= bound)
                break;
        }
        if (!returned)
        {
            std::fflush(stdout);
            const std::string sentence = "the plug-in did not return from " + std::string(what) +
                                         " within " + SecondsText(bound) + " s (--wait)";
            const char* const pieces[] = {sentence.c_str()};
            NoteAtLoad(LoadFault::Hung, 0, pieces, std::size(pieces));
            const std::string line = "hal-host: " + sentence + "; the state folder is as it was\n";
            Say(line.c_str());
            CurrentCallRecord().Finished.store(static_cast<int>(ExitCode::PlugInHung));
            _exit(static_cast<int>(ExitCode::PlugInHung));
        }
    }
    worker.join();
    gCall.store(nullptr);
    if (outcome->Error)
        std::rethrow_exception(outcome->Error);
}

}  // namespace halhost
