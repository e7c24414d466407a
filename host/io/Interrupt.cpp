#include "io/Interrupt.hpp"

#include <signal.h>

#include <atomic>

namespace halhost
{
namespace
{

std::atomic<int> gSignal{0};
struct sigaction gOldInt
{
};
struct sigaction gOldTerm
{
};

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
    sigaction(SIGINT, &action, &gOldInt);
    sigaction(SIGTERM, &action, &gOldTerm);
}

InterruptScope::~InterruptScope()
{
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
}

int InterruptSignal() noexcept
{
    return gSignal.load(std::memory_order_relaxed);
}

}  // namespace halhost
