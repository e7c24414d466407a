// RefusedThreads.cpp: see RefusedThreads.hpp. The real pthread_create (or a sanitizer's, which
// must see every thread) is the next definition after this executable's.
#include "RefusedThreads.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace quendrel::test
{
namespace
{

std::atomic<bool> g_refuse{false};
std::atomic<int> g_refused{0};

}  // namespace

void RefuseThreads(bool refuse)
{
    g_refuse = refuse;
}

int RefusedThreadCount()
{
    return g_refused.load();
}

}  // namespace quendrel::test

extern "C" int pthread_create(pthread_t* thread,
                              const pthread_attr_t* attributes,
                              void* (*start)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (quendrel::test::g_refuse.load())
    {
        quendrel::test::g_refused.fetch_add(1);
        return EAGAIN;
    }
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, start, argument);
}
