/*
 * Finds a signal's name by a linear search through a constant table, without allocating or
 * locking.
 */
#include "core/SignalName.hpp"
#include <signal.h>

namespace halhost
{
namespace
{

struct Named
{
    int Signal;
    const char* Name;
};

// The numbers come from the platform's macros, since some differ between architectures. On Linux
// SIGIO is the same number as SIGPOLL, so it is shown as "SIGPOLL".
constexpr Named kNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"}, {SIGSTKFLT, "SIGSTKFLT"},
    {SIGCHLD, "SIGCHLD"}, {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},
    {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"},
    {SIGPOLL, "SIGPOLL"}, {SIGPWR, "SIGPWR"},       {SIGSYS, "SIGSYS"},
};

}  // namespace

// The result points to a string literal: it stays valid and must not be freed.
const char* SignalName(int signal) noexcept
{
    for (const Named& named : kNames)
        if (named.Signal == signal)
            return named.Name;
    return "a signal";
}

}  // namespace halhost
