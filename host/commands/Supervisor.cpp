#include "commands/Supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "audio/RecordingFile.hpp"
#include "core/CallRecord.hpp"
#include "core/HostError.hpp"
#include "core/RecordingOffers.hpp"
#include "core/ReportSoFar.hpp"
#include "core/SignalName.hpp"
#include "core/TerminalText.hpp"
#include "core/WriteAll.hpp"
#include "io/Interrupt.hpp"
#include "props/FourCC.hpp"
#include "props/ValueJson.hpp"

namespace halhost
{
namespace
{

// Global because the signal handler, which gets no context, records the signal here.
std::atomic<int> gStop{0};
// The session's process, and the stop signals it sent hal-host itself, a bit each (the plug-in's
// doing, not the user's).
std::atomic<pid_t> gSession{0};
std::atomic<std::uint32_t> gSentBySession{0};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// How often the parent looks at the record when the child says nothing.
constexpr std::chrono::milliseconds kLook{50};

// The parent of process `pid`, from /proc/PID/stat ("PID (COMM) STATE PPID ..."; COMM may
// hold any byte, so PPID follows the last ')'); 0 when it cannot be read. Async-signal-safe:
// open, read and close only.
pid_t ParentOf(pid_t pid) noexcept
{
    char path[32] = "/proc/";
    char digits[16];
    int count = 0;
    for (auto rest = static_cast<unsigned long>(pid); rest != 0 && count < 16; rest /= 10)
        digits[count++] = static_cast<char>('0' + rest % 10);
    std::size_t at = 6;
    while (count > 0)
        path[at++] = digits[--count];
    std::memcpy(path + at, "/stat", 6);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[512];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    ssize_t lastParen = -1;
    for (ssize_t i = 0; i < got; ++i)
        if (text[i] == ')')
            lastParen = i;
    // ") S 1234"
    ssize_t i = lastParen + 4;
    if (lastParen < 0 || i >= got)
        return 0;
    pid_t parent = 0;
    for (; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        parent = parent * 10 + (text[i] - '0');
    return parent;
}

// Whether process `sender` is the session's process or one it started: on the way up its
// parents, the session's process or hal-host itself (which adopts what the session leaves)
// comes before the first process. A sender gone before it is looked at counts as outside.
bool StartedBySession(pid_t sender) noexcept
{
    const pid_t session = gSession.load();
    const pid_t self = getpid();
    if (sender <= 1 || sender == self)
        return false;
    pid_t at = sender;
    for (int depth = 0; depth < 64 && at > 1; ++depth)
    {
        if (at == session)
            return true;
        const pid_t parent = ParentOf(at);
        if (parent == self)
            return session != 0;
        at = parent;
    }
    return false;
}

extern "C" void OnStop(int signal, siginfo_t* info, void*)
{
    // Sent by a process (not the terminal or the kernel) of the session's, the plug-in's
    // doing: its own process or one it started.
    if (info != nullptr && info->si_code <= 0 && StartedBySession(info->si_pid))
    {
        gSentBySession.fetch_or(1u << signal);
        return;
    }
    int none = 0;
    gStop.compare_exchange_strong(none, signal);
}

[[noreturn]] void CannotSupervise(const char* what)
{
    throw HostError(ExitCode::Failure, std::string("cannot start the session's process: ") + what +
                                           ": " + std::strerror(errno));
}

// A call as the record held it.
struct CallSeen
{
    DriverCall Call = DriverCall::None;
    std::uint32_t Object = 0;
    std::uint32_t Selector = 0;
    std::uint64_t Cycle = 0;
};

CallSeen Snapshot(const CallSlot& slot)
{
    CallSeen seen;
    seen.Call = static_cast<DriverCall>(slot.Call.load(std::memory_order_acquire));
    seen.Object = slot.Object.load(std::memory_order_relaxed);
    seen.Selector = slot.Selector.load(std::memory_order_relaxed);
    seen.Cycle = slot.Cycle.load(std::memory_order_relaxed);
    return seen;
}

std::size_t SlotsInUse(const CallRecord& record)
{
    return std::min<std::size_t>(record.Claimed.load(), CallRecord::kSlots);
}

// The call an exception on that thread came out of last, if any.
std::optional<CallSeen> ThrownFrom(const CallSlot& slot)
{
    CallSeen seen;
    seen.Call = static_cast<DriverCall>(slot.ThrownCall.load(std::memory_order_acquire));
    if (seen.Call == DriverCall::None)
        return std::nullopt;
    seen.Object = slot.ThrownObject.load(std::memory_order_relaxed);
    seen.Selector = slot.ThrownSelector.load(std::memory_order_relaxed);
    seen.Cycle = slot.ThrownCycle.load(std::memory_order_relaxed);
    return seen;
}

// The call the fault met: the faulting thread's (for a terminate, the call an exception came
// out of, when it left the call before terminating), else the first one in progress.
std::optional<CallSeen> FaultCall(const CallRecord& record)
{
    const std::int32_t slot = record.FaultSlot.load();
    if (slot >= 0 && static_cast<std::size_t>(slot) < CallRecord::kSlots)
    {
        const CallSeen seen = Snapshot(record.Slots[slot]);
        if (seen.Call != DriverCall::None)
            return seen;
        if (static_cast<FaultKind>(record.Fault.load()) == FaultKind::Terminate)
            if (const auto thrown = ThrownFrom(record.Slots[slot]))
                return thrown;
    }
    for (std::size_t i = 0; i < SlotsInUse(record); ++i)
        if (const CallSeen seen = Snapshot(record.Slots[i]); seen.Call != DriverCall::None)
            return seen;
    return std::nullopt;
}

// "DoIOOperation of device 2 at cycle 300", "GetPropertyData 'nsrt' of object 2".
std::string CallText(const CallSeen& call)
{
    std::string text = DriverCallName(call.Call);
    if (!IsDeviceCall(call.Call))
        return text + " '" + FourCCText(call.Selector) + "' of object " +
               std::to_string(call.Object);
    text += " of device " + std::to_string(call.Object);
    return text + (call.Cycle == 0 ? " before its first cycle"
                                   : " at cycle " + std::to_string(call.Cycle));
}

nlohmann::json CallJson(const CallSeen& call)
{
    nlohmann::json json = {{"call", DriverCallName(call.Call)}, {"object", call.Object}};
    if (IsDeviceCall(call.Call))
        json["cycle"] = call.Cycle;
    else
        json["selector"] = FourCCText(call.Selector);
    return json;
}

// What became of a child that did not finish its command.
struct Outcome
{
    std::string What;    // "hung", "crashed", "threw", "exited", "stopped"
    std::string Reason;  // for the kept recordings: "the plug-in crashed"
    std::string Message;
    int Code = 0;
    std::optional<CallSeen> Call;
    int Signal = 0;
    std::optional<int> Status;  // exit()'s
    bool Said = false;          // the session's process said Message itself
};

// A call at load that ended the session's process, as it noted it (and said it).
Outcome EndedAtLoad(const CallRecord& record, int code)
{
    Outcome outcome;
    const auto fault = static_cast<LoadFault>(record.AtLoad.load());
    outcome.What = fault == LoadFault::Hung      ? "hung"
                   : fault == LoadFault::Crashed ? "crashed"
                                                 : "exited";
    outcome.Reason = "the plug-in " + outcome.What;
    outcome.Message.assign(record.AtLoadText, strnlen(record.AtLoadText, sizeof record.AtLoadText));
    outcome.Code = code;
    outcome.Signal = record.AtLoadSignal.load();
    outcome.Said = true;
    return outcome;
}

Outcome Hung(const CallSeen& call, std::chrono::milliseconds bound)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(bound.count()) / 1000.0);
    Outcome outcome;
    outcome.What = "hung";
    outcome.Reason = "the plug-in hung";
    outcome.Message = "the plug-in did not return from " + CallText(call) + " within " + seconds +
                      " s (--call-timeout); its process was ended";
    outcome.Code = static_cast<int>(ExitCode::PlugInHung);
    outcome.Call = call;
    return outcome;
}

// The session's process stopped by a signal (not the user's: the parent's own stop would have
// stopped it too) and left so.
Outcome Frozen(int signal, const std::optional<CallSeen>& call, std::chrono::milliseconds bound)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(bound.count()) / 1000.0);
    Outcome outcome;
    outcome.What = "hung";
    outcome.Reason = "the session's process was stopped";
    outcome.Message = std::string("the session's process was stopped (") + SignalName(signal) +
                      ") " +
                      (call ? "in " + CallText(*call) : "outside any call into the plug-in") +
                      " and not resumed within " + seconds + " s (--call-timeout); it was ended";
    outcome.Code = static_cast<int>(ExitCode::PlugInHung);
    outcome.Call = call;
    outcome.Signal = signal;
    return outcome;
}

Outcome Stopped(int signal, bool killed)
{
    Outcome outcome;
    outcome.What = "stopped";
    outcome.Reason = std::string("the session was stopped by ") + SignalName(signal);
    if (killed)
        outcome.Message = std::string("the session did not end within ") +
                          std::to_string(kStopGrace.count() / 1000) + " s of " +
                          SignalName(signal) + "; its process was ended";
    outcome.Code = InterruptExitCode(signal);
    outcome.Signal = signal;
    return outcome;
}

// A child that ended without finishing: what its record and its status say.
Outcome Ended(const CallRecord& record, int status)
{
    Outcome outcome;
    outcome.Code = static_cast<int>(ExitCode::PlugInEnded);
    outcome.Call = FaultCall(record);
    const auto fault = static_cast<FaultKind>(record.Fault.load());
    std::string happened;
    if (fault == FaultKind::Terminate)
    {
        outcome.What = "threw";
        happened = "threw an exception nothing caught (std::terminate)";
        outcome.Reason = "the plug-in threw";
    }
    else if (WIFSIGNALED(status))
    {
        outcome.What = "crashed";
        outcome.Signal = WTERMSIG(status);
        happened = std::string("crashed (") + SignalName(outcome.Signal) + ")";
        outcome.Reason = "the plug-in crashed";
    }
    else
    {
        outcome.What = "exited";
        outcome.Status = WEXITSTATUS(status);
        happened = fault == FaultKind::Exit
                       ? "called exit(" + std::to_string(*outcome.Status) + ")"
                       : "ended the process (status " + std::to_string(*outcome.Status) + ")";
        outcome.Reason = "the plug-in ended the process";
    }
    if (fault == FaultKind::Exit && WIFSIGNALED(status))
        happened = std::string("called exit() and the process then crashed (") +
                   SignalName(WTERMSIG(status)) + ")";
    // Outside every call into the plug-in, the fault may be on a thread of its own or hal-host's:
    // said as such, not laid on the plug-in.
    outcome.Message = outcome.Call ? "the plug-in " + happened + " in " + CallText(*outcome.Call)
                                   : "the session's process " + happened +
                                         " outside any call into the plug-in (on a thread of the "
                                         "plug-in's own, or of hal-host's)";
    return outcome;
}

// This process's children: after the session's process has been waited for, the processes the
// plug-in started and left, reparented here (this process is their subreaper).
std::vector<pid_t> Children()
{
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
    {
        std::FILE* file = std::fopen((task.path() / "children").c_str(), "re");
        if (file == nullptr)
            continue;
        long pid = 0;
        while (std::fscanf(file, "%ld", &pid) == 1)
            children.push_back(static_cast<pid_t>(pid));
        std::fclose(file);
    }
    return children;
}

// Ends what the plug-in left running when its session ended (a process holding hal-host's
// output open would keep a reader waiting); how many were ended. Bounded: a process that forks
// faster than it is ended leaves at most a few rounds' worth.
std::size_t EndLeftovers()
{
    std::size_t ended = 0;
    for (int round = 0; round < 64; ++round)
    {
        const std::vector<pid_t> children = Children();
        if (children.empty())
            break;
        for (const pid_t pid : children)
            kill(pid, SIGKILL);
        for (const pid_t pid : children)
            if (waitpid(pid, nullptr, 0) == pid)
                ++ended;
    }
    return ended;
}

class Parent
{
public:
    Parent(const SupervisionPlan& plan,
           pid_t child,
           CallRecord& record,
           int output,
           int offers,
           int soFar)
        : plan_(plan),
          child_(child),
          record_(record),
          output_(output),
          offersFd_(offers),
          soFarFd_(soFar)
    {
        fcntl(soFarFd_, F_SETFL, O_NONBLOCK);
        const auto now = std::chrono::steady_clock::now();
        for (Seen& seen : seen_)
            seen.Since = now;
        // Where the kernel has no process descriptors, the child's end is seen at the next look.
        childFd_ = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    }
    ~Parent()
    {
        if (childFd_ >= 0)
            close(childFd_);
        if (soFarFd_ >= 0)
            close(soFarFd_);
    }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;

    int Watch()
    {
        int status = 0;
        for (;;)
        {
            Take(kLook);
            // A stopped process never returns from its calls nor ends: its stop is timed too.
            if (waitpid(child_, &status, WNOHANG | WUNTRACED | WCONTINUED) == child_)
            {
                if (WIFSTOPPED(status))
                {
                    stoppedBy_ = WSTOPSIG(status);
                    stoppedSince_ = std::chrono::steady_clock::now();
                }
                else if (WIFCONTINUED(status))
                    stoppedBy_ = 0;
                else
                    break;
            }
            Look();
        }
        // What the child wrote and offered before it went is all there now.
        if (output_ >= 0)
        {
            fcntl(output_, F_SETFL, O_NONBLOCK);
            while (output_ >= 0 && Relay())
            {
            }
        }
        if (offersOpen_)
            offers_.Receive(offersFd_);
        if (soFarFd_ >= 0)
            soFar_.Receive(soFarFd_);
        return Conclude(status);
    }

private:
    struct Seen
    {
        std::uint64_t Sequence = 0;
        std::chrono::steady_clock::time_point Since;
    };

    // Waits up to `bound` for output or offers and takes what came.
    void Take(std::chrono::milliseconds bound)
    {
        pollfd fds[4];
        nfds_t count = 0;
        if (output_ >= 0)
            fds[count++] = {output_, POLLIN, 0};
        if (offersOpen_)
            fds[count++] = {offersFd_, POLLIN, 0};
        if (soFarFd_ >= 0)
            fds[count++] = {soFarFd_, POLLIN, 0};
        // Readable once the child has ended: its end is seen at once, not at the next look.
        if (childFd_ >= 0)
            fds[count++] = {childFd_, POLLIN, 0};
        if (poll(fds, count, static_cast<int>(bound.count())) <= 0)
            return;
        for (nfds_t i = 0; i < count; ++i)
        {
            if (fds[i].revents == 0 || fds[i].fd == childFd_)
                continue;
            if (fds[i].fd == output_)
                Relay();
            else if (fds[i].fd == soFarFd_)
            {
                if (!soFar_.Receive(soFarFd_))
                {
                    close(soFarFd_);
                    soFarFd_ = -1;
                }
            }
            else
                offersOpen_ = offers_.Receive(offersFd_);
        }
    }

    // One read of the child's standard output (a JSON report, held); false at its end (or
    // nothing more now).
    bool Relay()
    {
        char buffer[65536];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
        {
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            {
                close(output_);
                output_ = -1;
            }
            return false;
        }
        held_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    void Print(const char* data, std::size_t size)
    {
        if (readerGone_ || writeError_ != 0)
            return;
        const int error = WriteAll(STDOUT_FILENO, data, size);
        if (error == EPIPE)
        {
            // The child meets the closed pipe itself from now on, as it would have.
            readerGone_ = true;
            close(output_);
            output_ = -1;
        }
        else if (error != 0)
            writeError_ = error;
    }

    // A stop signal the session's process, or one it started, sent hal-host is the plug-in's:
    // said, not obeyed.
    void NoteSignalFromSession()
    {
        const std::uint32_t sent = gSentBySession.exchange(0) & ~sentNoted_;
        sentNoted_ |= sent;
        for (const int signal : kStopSignals)
            if ((sent & (1u << signal)) != 0)
                PrintMessage(
                    std::string("a process of the session's (the plug-in) sent hal-host ") +
                    SignalName(signal) +
                    "; not taken as a stop: only a signal from outside the session ends "
                    "it");
    }

    void Look()
    {
        NoteSignalFromSession();
        const auto now = std::chrono::steady_clock::now();
        if (const int signal = gStop.load(); signal != 0 && forwarded_ == 0)
        {
            kill(child_, signal);
            forwarded_ = signal;
            stopBy_ = now + kStopGrace;
        }
        if (outcome_)
            return;
        if (forwarded_ != 0)
        {
            if (now >= stopBy_)
            {
                outcome_ = Stopped(forwarded_, true);
                kill(child_, SIGKILL);
            }
            return;
        }
        if (stoppedBy_ != 0)
        {
            if (now - stoppedSince_ >= plan_.CallTimeout)
            {
                outcome_ = Frozen(stoppedBy_, FaultCall(record_), plan_.CallTimeout);
                kill(child_, SIGKILL);
            }
            return;
        }
        for (std::size_t i = 0; i < SlotsInUse(record_); ++i)
        {
            const CallSlot& slot = record_.Slots[i];
            const std::uint64_t sequence = slot.Sequence.load(std::memory_order_acquire);
            const CallSeen call = Snapshot(slot);
            Seen& seen = seen_[i];
            if (call.Call == DriverCall::None || sequence != seen.Sequence)
            {
                seen = Seen{sequence, now};
                continue;
            }
            if (now - seen.Since >= plan_.CallTimeout)
            {
                outcome_ = Hung(call, plan_.CallTimeout);
                kill(child_, SIGKILL);
                return;
            }
        }
    }

    int Conclude(int status)
    {
        NoteSignalFromSession();
        if (const std::size_t left = EndLeftovers(); left > 0)
            PrintMessage("the plug-in left " + std::to_string(left) + " process" +
                         (left == 1 ? "" : "es") +
                         " of its own running when its session ended; ended with it");
        const std::int32_t finished = record_.Finished.load();
        // A call at load ended it: said as text already, the JSON forms still get their object.
        if (!outcome_ && finished >= 0 && record_.AtLoad.load() != 0 &&
            plan_.Form != SupervisionPlan::Report::Text)
            outcome_ = EndedAtLoad(record_, finished);
        if (!outcome_ && finished >= 0)
        {
            // The command's own end: its report is whole; nothing is kept.
            if (!held_.empty())
                Print(held_.data(), held_.size());
            // The reader went before all of it was relayed: as a command writing there itself
            // would have ended (SIGPIPE's status), whether or not it met the pipe itself.
            if (readerGone_ && finished == 0)
                return InterruptExitCode(SIGPIPE);
            if (writeError_ != 0 && finished == 0)
            {
                PrintMessage(std::string("standard output could not be written: ") +
                             std::strerror(writeError_));
                return static_cast<int>(ExitCode::Failure);
            }
            return finished;
        }
        if (!outcome_ && readerGone_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)
            return InterruptExitCode(SIGPIPE);
        if (!outcome_ && forwarded_ != 0 && WIFSIGNALED(status) && WTERMSIG(status) == forwarded_)
            outcome_ = Stopped(forwarded_, false);
        if (!outcome_)
            outcome_ = Ended(record_, status);
        Report(*outcome_);
        return outcome_->Code;
    }

    void Report(const Outcome& outcome)
    {
        nlohmann::json kept = nlohmann::json::array();
        std::vector<std::string> lines;
        if (!outcome.Message.empty() && !outcome.Said)
            lines.push_back(outcome.Message);
        for (const auto& [number, offer] : offers_.Open())
        {
            try
            {
                const KeptRecording file = KeepRecordingFile(offer.Fd, offer.Target);
                lines.push_back("recording " + offer.Target.string() + " kept up to frame " +
                                std::to_string(file.Frames) +
                                (file.EncodedAgain ? " (decoded as far as it had reached the disk "
                                                     "and encoded again)"
                                                   : "") +
                                ": " + outcome.Reason);
                kept.push_back({{"file", offer.Target.string()}, {"frames", file.Frames}});
                if (file.EncodedAgain)
                    kept.back()["encoded_again"] = true;
            }
            catch (const HostError& e)
            {
                lines.push_back(e.what());
            }
        }
        const bool json = plan_.Form != SupervisionPlan::Report::Text;
        const std::optional<std::string>& soFar = soFar_.Latest();
        // The command's report as far as it got, then what ended it.
        if (!json && soFar && !plan_.StdoutCarriesAudio)
            Print(soFar->data(), soFar->size());
        if (!json || plan_.StdoutCarriesAudio)
            for (const std::string& line : lines)
                PrintMessage(line);
        if (!json)
            return;
        nlohmann::json about = {{"what", outcome.What}, {"message", outcome.Message}};
        if (outcome.Call)
            about.update(CallJson(*outcome.Call));
        if (outcome.Signal != 0)
            about["signal"] = SignalName(outcome.Signal);
        if (outcome.Status)
            about["status"] = *outcome.Status;
        nlohmann::json whole = {
            {"outcome", about}, {"exit_code", outcome.Code}, {"recordings_kept", kept}};
        if (soFar)
        {
            nlohmann::json report = nlohmann::json::parse(*soFar, nullptr, false);
            if (!report.is_discarded())
                whole["report"] = std::move(report);
        }
        if (!held_.empty())
            whole["output"] = held_;
        const std::string text = JsonText(whole) + "\n";
        if (plan_.StdoutCarriesAudio)
            WriteAll(STDERR_FILENO, text.data(), text.size());
        else
        {
            // Messages the user reads on a terminal stay on standard error too.
            for (const std::string& line : lines)
                PrintMessage(line);
            Print(text.data(), text.size());
        }
    }

    const SupervisionPlan& plan_;
    pid_t child_;
    CallRecord& record_;
    int output_;
    int offersFd_;
    int soFarFd_;
    int childFd_ = -1;
    ReportsSoFar soFar_;
    RecordingsOnOffer offers_;
    bool offersOpen_ = true;
    std::string held_;
    bool readerGone_ = false;
    int writeError_ = 0;
    int forwarded_ = 0;
    int stoppedBy_ = 0;  // the signal the session's process is stopped by, if it is
    std::chrono::steady_clock::time_point stoppedSince_;
    std::uint32_t sentNoted_ = 0;  // a bit for each signal said
    std::chrono::steady_clock::time_point stopBy_;
    std::optional<Outcome> outcome_;
    Seen seen_[CallRecord::kSlots];
};

}  // namespace

int RunSupervised(const SupervisionPlan& plan, const std::function<int()>& command)
{
    void* shared = mmap(nullptr, sizeof(CallRecord), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        CannotSupervise("shared memory");
    // Never unmapped: the child's threads write it until the child is gone.
    auto* record = new (shared) CallRecord();
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        CannotSupervise("socket pair");
    // Only a JSON object is held (to be completed if the session does not finish); anything
    // else goes straight to hal-host's own standard output, so the command meets it as it is (a
    // closed pipe, a full disk, a file to seek in).
    int output[2] = {-1, -1};
    const bool hold = plan.Form == SupervisionPlan::Report::JsonObject && !plan.StdoutCarriesAudio;
    if (hold && pipe2(output, O_CLOEXEC) != 0)
        CannotSupervise("pipe");
    int soFar[2];
    if (pipe2(soFar, O_CLOEXEC) != 0)
        CannotSupervise("pipe");
    std::fflush(stdout);
    std::fflush(stderr);
    // Blocked across the fork: the child starts with the default dispositions, the parent's
    // handlers go in before any stop signal is taken.
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    for (int signal : kStopSignals)
        sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t parent = getpid();
    // What the plug-in starts and leaves is reparented here, to be ended with the session.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t child = fork();
    if (child < 0)
    {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        CannotSupervise("fork");
    }
    if (child == 0)
    {
        // The session goes with hal-host, whatever ends hal-host.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(static_cast<int>(ExitCode::Failure));
        sigprocmask(SIG_SETMASK, &before, nullptr);
        close(sockets[0]);
        if (output[1] >= 0)
        {
            dup2(output[1], STDOUT_FILENO);
            close(output[0]);
            close(output[1]);
        }
        UseCallRecord(record);
        UseRecordingOffers(sockets[1]);
        close(soFar[0]);
        UseReportSoFar(soFar[1]);
        HookFaults();
        const int code = command();
        std::fflush(stdout);
        record->Finished.store(code);
        // No exit-time destructors: the plug-in stays loaded to the end, as on macOS, and its
        // threads may still run.
        _exit(code);
    }
    close(sockets[1]);
    close(soFar[1]);
    if (output[1] >= 0)
        close(output[1]);
    gSession.store(child);
    struct sigaction action
    {
    };
    action.sa_sigaction = OnStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
    // A reader that closed the pipe is seen as EPIPE and passed on to the child.
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    Parent watcher(plan, child, *record, output[0], sockets[0], soFar[0]);
    return watcher.Watch();
}

}  // namespace halhost
