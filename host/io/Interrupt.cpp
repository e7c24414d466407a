#include "io/Interrupt.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace halhost
{
namespace
{

// Global because the signal handler, which gets no context, records the signal here.
std::atomic<int> gSignal{0};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The process's handlers before ours: signal dispositions are process-wide, so is what restores
// them.
struct sigaction gOld[std::size(kStopSignals)];

// Whether the reader of the process's own stdout/stderr (process-wide streams) has gone.
bool gStdoutGone = false;
bool gStderrGone = false;

extern "C" void OnInterrupt(int signal)
{
    int none = 0;
    gSignal.compare_exchange_strong(none, signal);
}

}  // namespace

static_assert(std::atomic<int>::is_always_lock_free);

InterruptScope::InterruptScope()
{
    gSignal.store(0);
    struct sigaction action
    {
    };
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a sleep or wait returns early and looks
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &action, &gOld[i]);
    signal(SIGPIPE, SIG_IGN);
}

InterruptScope::~InterruptScope()
{
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &gOld[i], nullptr);
}

int InterruptSignal() noexcept
{
    return gSignal.load(std::memory_order_relaxed);
}

void ReportLine(std::FILE* stream, const std::string& line)
{
    bool* gone = stream == stdout ? &gStdoutGone : stream == stderr ? &gStderrGone : nullptr;
    if (gone != nullptr && *gone)
        return;
    errno = 0;
    const bool written = std::fprintf(stream, "%s\n", line.c_str()) >= 0;
    if ((!written || std::fflush(stream) != 0) && errno == EPIPE && gone != nullptr)
        *gone = true;
}

bool ReportReaderGone() noexcept
{
    return gStdoutGone || gStderrGone;
}

}  // namespace halhost
