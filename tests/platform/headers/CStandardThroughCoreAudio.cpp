// Code written on macOS uses the standard C library after including only a CoreAudio header,
// since the framework headers bring it in through CoreFoundation.
#include <CoreAudio/AudioHardwareBase.h>

void UsesTheStandardCHeaders(char* buffer, size_t size, va_list args)
{
    assert(size > 0);
    memset(buffer, 0, size);
    vsnprintf(buffer, size, "%d", args);
    (void)isalpha(buffer[0]);
    (void)sqrt(FLT_MAX);
    (void)(INT_MAX + 0L);
    (void)strtol(buffer, nullptr, 10);
    (void)time(nullptr);
    (void)errno;
    (void)setlocale(LC_ALL, nullptr);
    jmp_buf jump;
    (void)jump;
    (void)SIGINT;
    pid_t pid = 0;
    int32_t sized = 0;
    (void)pid;
    (void)sized;
}
