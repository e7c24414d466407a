// Tracer.cpp: line formatting, per-thread nesting, and the three built-in outputs.

#include <aspl/Tracer.hpp>

#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace aspl
{

namespace
{

// Operations begun and not yet ended on this thread.
thread_local UInt32 tDepth = 0;

// The kernel's thread id, fetched once per thread and then kept, so later trace lines need no
// system call for it.
unsigned long ThreadID()
{
    thread_local const unsigned long id = static_cast<unsigned long>(syscall(SYS_gettid));
    return id;
}

// Shows a code as quoted text if all four bytes are printable ASCII, else as a decimal number:
// 0x61626364 gives 'abcd', 0 gives 0.
std::string FourCC(UInt32 code)
{
    char text[7] = {'\'', char(code >> 24), char(code >> 16), char(code >> 8), char(code), '\'', 0};
    for (int i = 1; i <= 4; ++i)
    {
        if (text[i] < 0x20 || text[i] > 0x7E)
            return std::to_string(code);
    }
    return text;
}

std::string Indent(UInt32 depth)
{
    return std::string(depth * 2, ' ');
}

// Fields that are zero or null are left out of the line.
std::string Describe(const Tracer::Operation& operation)
{
    std::string line = operation.Name ? operation.Name : "(operation)";
    line += "()";
    if (operation.ObjectID != 0)
        line += " objectID=" + std::to_string(operation.ObjectID);
    if (operation.ClientPID != 0)
        line += " clientPID=" + std::to_string(operation.ClientPID);
    if (const AudioObjectPropertyAddress* address = operation.PropertyAddress)
    {
        line += " selector=" + FourCC(address->mSelector) + " scope=" + FourCC(address->mScope) +
                " element=" + std::to_string(address->mElement);
    }
    if (operation.QualifierDataSize != 0)
        line += " qualifierSize=" + std::to_string(operation.QualifierDataSize);
    if (operation.InDataSize != 0)
        line += " inSize=" + std::to_string(operation.InDataSize);
    return line;
}

}  // namespace

Tracer::Tracer(Mode mode, Style style) : mode_(mode), style_(style) {}

Tracer::~Tracer() = default;

void Tracer::OperationBegin(const Operation& operation)
{
    // ShouldIgnore must answer the same for the begin and the end of an operation, or the depth
    // would drift.
    if (mode_ == Mode::Noop || ShouldIgnore(operation))
        return;
    const UInt32 depth = style_ == Style::Hierarchical ? tDepth : 0;
    Print(FormatOperationBegin(operation, depth).c_str());
    // Raised after printing, so the operation's own line stays at the outer level and what happens
    // inside it is indented by two more spaces.
    ++tDepth;
}

void Tracer::Message(const char* format, ...)
{
    if (mode_ == Mode::Noop || !format)
        return;
    // Longer text is cut to 1023 characters plus the terminator.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    const UInt32 depth = style_ == Style::Hierarchical ? tDepth : 0;
    Print(FormatMessage(buffer, depth).c_str());
}

void Tracer::OperationEnd(const Operation& operation, OSStatus status)
{
    if (mode_ == Mode::Noop || ShouldIgnore(operation))
        return;
    // An end without a begin leaves the depth at 0; the unsigned count would otherwise wrap to
    // 4294967295 and ask Indent for a huge string. Lowering it before printing lines the end up
    // with its begin.
    if (tDepth > 0)
        --tDepth;
    const UInt32 depth = style_ == Style::Hierarchical ? tDepth : 0;
    Print(FormatOperationEnd(operation, status, depth).c_str());
}

std::string Tracer::FormatOperationBegin(const Operation& operation, UInt32 depth)
{
    return Indent(depth) + Describe(operation);
}

std::string Tracer::FormatMessage(const char* message, UInt32 depth)
{
    return Indent(depth) + message;
}

std::string Tracer::FormatOperationEnd(const Operation& operation, OSStatus status, UInt32 depth)
{
    std::string line = Indent(depth) + (operation.Name ? operation.Name : "(operation)") + "()";
    if (status == 0)
        line += " OK";
    else
        line += " status=" + FourCC(UInt32(status));
    if (operation.OutDataSize)
        line += " outSize=" + std::to_string(*operation.OutDataSize);
    return line;
}

void Tracer::Print(const char* message)
{
    switch (mode_)
    {
        case Mode::Stderr:
            std::fprintf(stderr, "[aspl] [tid:%lu] %s\n", ThreadID(), message);
            break;
        case Mode::Syslog:
            syslog(LOG_NOTICE, "[aspl] [tid:%lu] %s", ThreadID(), message);
            break;
        case Mode::Noop:
        case Mode::Custom:
            break;
    }
}

bool Tracer::ShouldIgnore(const Operation&)
{
    return false;
}

}  // namespace aspl
