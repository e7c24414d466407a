// Tracer.hpp: where the kit's trace lines go (nowhere, stderr, the system log, or a subclass).
// Every kit object reaches its tracer through the Context. Any thread may call it; the IO thread
// only does when a device enables real-time tracing.
#pragma once

#include <CoreAudio/AudioServerPlugIn.h>

#include <sys/types.h>
#include <string>

namespace aspl
{

// Tracer formats operations and messages and prints each line.
//
// **Modes**: Noop prints nothing; Stderr writes each line to standard error; Syslog sends each
// line at notice level as "[aspl] [tid:<thread>] <line>"; Custom leaves printing to a subclass,
// which overrides Print.
//
// **Styles**: Hierarchical indents operations nested on one thread; Flat does not.
class Tracer
{
public:
    enum class Mode
    {
        Noop,
        Stderr,
        Syslog,
        Custom,
    };

    enum class Style
    {
        Hierarchical,
        Flat,
    };

    struct Flags
    {
        static constexpr UInt32 Readonly = 1 << 0;  // the operation changes nothing
        static constexpr UInt32 Realtime = 1 << 1;  // the operation runs on the IO thread
    };

    // One traced call of the driver interface; unset fields are left at their defaults.
    struct Operation
    {
        const char* Name = nullptr;
        UInt32 Flags = 0;
        AudioObjectID ObjectID = 0;
        pid_t ClientPID = 0;
        const AudioObjectPropertyAddress* PropertyAddress = nullptr;
        UInt32 QualifierDataSize = 0;
        const void* QualifierData = nullptr;
        UInt32 InDataSize = 0;
        const void* InData = nullptr;
        const UInt32* OutDataSize = nullptr;
        const void* OutData = nullptr;
    };

    explicit Tracer(Mode mode = Mode::Syslog, Style style = Style::Hierarchical);
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;
    virtual ~Tracer();

    // An operation starts; operations begun on one thread nest until their OperationEnd.
    virtual void OperationBegin(const Operation& operation);

    // A free-form line, printf-style, indented at the current depth.
    virtual void Message(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The operation begun last on this thread ends with the given status.
    virtual void OperationEnd(const Operation& operation, OSStatus status);

protected:
    virtual std::string FormatOperationBegin(const Operation& operation, UInt32 depth);
    virtual std::string FormatMessage(const char* message, UInt32 depth);
    virtual std::string FormatOperationEnd(const Operation& operation,
                                           OSStatus status,
                                           UInt32 depth);

    // Prints one finished line (no trailing newline) as the mode says.
    virtual void Print(const char* message);

    // True for operations not worth a line; by default none is ignored.
    virtual bool ShouldIgnore(const Operation& operation);

private:
    const Mode mode_;
    const Style style_;
};

}  // namespace aspl
