// Apple's <pthread.h> extension, called as code written on macOS calls it (a null thread).
#include <pthread.h>

int CallerThreadIdIsAvailable()
{
    uint64_t id = 0;
    return pthread_threadid_np(nullptr, &id);
}
