/*
 * Intercepts this program's opendir calls, counts those for one folder and can park the calling
 * thread before the real open happens. Arrive numbers each look and waits on a condition variable,
 * while the CheckTap functions read or change the same mutex-guarded counters from other threads
 * and wake it. Looks at other folders pass straight through.
 */
#include "CheckTap.hpp"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "product/ProductTable.hpp"

namespace halsoak
{
namespace
{

using quendrel::product::kApplicationsFolder;

struct TapState
{
    std::mutex Mutex;
    std::condition_variable Changed;
    std::uint64_t Arrived = 0;   // guarded by Mutex
    std::uint64_t Released = 0;  // guarded by Mutex
    bool Hold = false;           // guarded by Mutex
};

TapState& State()
{
    static TapState* state = new TapState();  // lives to the end: the watcher may look at exit
    return *state;
}

// The number taken under the lock is this look's ticket: with Hold on and Released at 6, look 7
// waits until Released reaches 7 or Hold goes off.
void Arrive()
{
    TapState& state = State();
    std::unique_lock lock(state.Mutex);
    const std::uint64_t number = ++state.Arrived;
    state.Changed.notify_all();
    state.Changed.wait(lock, [&] { return !state.Hold || state.Released >= number; });
}

using OpenDirFunction = DIR* (*)(const char*);

OpenDirFunction NextOpenDir()
{
    // RTLD_NEXT skips this program's own opendir, which would otherwise call itself without end.
    static const auto next = reinterpret_cast<OpenDirFunction>(dlsym(RTLD_NEXT, "opendir"));
    return next;
}

}  // namespace

std::uint64_t CheckTap::Arrived()
{
    TapState& state = State();
    std::lock_guard lock(state.Mutex);
    return state.Arrived;
}

void CheckTap::Hold(bool on)
{
    TapState& state = State();
    std::lock_guard lock(state.Mutex);
    state.Hold = on;
    state.Changed.notify_all();
}

std::uint64_t CheckTap::WaitArrival(std::uint64_t count, std::chrono::milliseconds bound)
{
    TapState& state = State();
    std::unique_lock lock(state.Mutex);
    if (!state.Changed.wait_for(lock, bound, [&] { return state.Arrived > count; }))
        return 0;
    return state.Arrived;
}

void CheckTap::Release(std::uint64_t count)
{
    TapState& state = State();
    std::lock_guard lock(state.Mutex);
    // The maximum keeps a late call with a smaller count from taking back a release.
    state.Released = std::max(state.Released, count);
    state.Changed.notify_all();
}

void CheckTap::ReleaseAll()
{
    TapState& state = State();
    std::lock_guard lock(state.Mutex);
    state.Released = state.Arrived;
    state.Changed.notify_all();
}

bool CheckTap::Seen()
{
    return Arrived() > 0;
}

}  // namespace halsoak

extern "C" DIR* opendir(const char* name)
{
    if (std::strcmp(name, halsoak::kApplicationsFolder) == 0)
        halsoak::Arrive();
    return halsoak::NextOpenDir()(name);
}
