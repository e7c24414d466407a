// SystemLog.cpp: see SystemLog.hpp. Both entry points glibc may route syslog calls to.
#include "SystemLog.hpp"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace quendrel::test
{
namespace
{

std::mutex g_mutex;
std::vector<std::string> g_lines;  // guarded by g_mutex

void Keep(const char* format, va_list arguments)
{
    char line[4096];
    // Text beyond 4095 characters is cut, as vsnprintf keeps one byte for the NUL. Formatting
    // comes before the lock, so threads that log at once wait only for the append.
    std::vsnprintf(line, sizeof(line), format, arguments);
    std::lock_guard lock(g_mutex);
    g_lines.emplace_back(line);
}

}  // namespace

std::vector<std::string> TakeSystemLogLines()
{
    std::lock_guard lock(g_mutex);
    // Taking and clearing under one lock means a line logged meanwhile is kept for the next call
    // and not lost.
    return std::exchange(g_lines, {});
}

}  // namespace quendrel::test

extern "C" void syslog(int priority, const char* format, ...)
{
    (void)priority;
    va_list arguments;
    va_start(arguments, format);
    quendrel::test::Keep(format, arguments);
    va_end(arguments);
}

extern "C" void __syslog_chk(int priority, int flag, const char* format, ...)
{
    (void)priority;
    (void)flag;
    va_list arguments;
    va_start(arguments, format);
    quendrel::test::Keep(format, arguments);
    va_end(arguments);
}
