// pthread.h: the system's header plus the one Apple extension the kit uses.
// pthread_threadid_np(thread, &id) answers a system-wide thread ID; a null thread means the
// caller. Apple's pthread_t is a pointer and callers pass nullptr; Linux's is an integer, so a
// null pointer constant is taken through a C++ overload.
#pragma once
#include_next <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    // 0 (or the caller's own pthread_t) means the calling thread, whose kernel thread ID is stored;
    // any other thread gives ENOTSUP, since Linux cannot name another thread's kernel ID. A null
    // threadId gives EINVAL.
    __attribute__((visibility("default"))) int pthread_threadid_np(pthread_t thread,
                                                                   uint64_t* threadId);

#ifdef __cplusplus
}

#include <cstddef>

inline int pthread_threadid_np(std::nullptr_t, uint64_t* threadId)
{
    return pthread_threadid_np(pthread_t(0), threadId);
}
#endif
