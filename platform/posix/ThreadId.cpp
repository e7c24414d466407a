// ThreadId.cpp: pthread_threadid_np, Apple's thread ID query, for the calling thread.
#include <pthread.h>

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int pthread_threadid_np(pthread_t thread, uint64_t* threadId)
{
    if (threadId == nullptr)
        return EINVAL;
    if (thread != pthread_t(0) && !pthread_equal(thread, pthread_self()))
        return ENOTSUP;
    *threadId = static_cast<uint64_t>(syscall(SYS_gettid));
    return 0;
}
