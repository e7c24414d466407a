// TracerTest.cpp: nesting and styles through a Custom tracer, and the system-log line format
// (syslog is replaced in this binary, so the lines are read back here).
#include "KitFixture.hpp"

#include <syslog.h>
#include <cstdarg>
#include <cstdio>

namespace
{

// Checks the text a tracer produces, both through a recording subclass and through the real
// system-log mode. Both variants of syslog are defined here and pass their arguments to
// KeepSyslog, which formats the line and stores it with its priority. The tests then compare whole
// lines or positions within them to check indentation, status text and thread ID. The stored lines
// are shared by the whole binary, so a test must clear them before it traces.
std::mutex gSyslogMutex;
std::vector<std::pair<int, std::string>> gSyslogLines;  // guarded by gSyslogMutex

// Formats before taking the lock; a line longer than 2047 characters is cut.
void KeepSyslog(int priority, const char* format, va_list args)
{
    char line[2048];
    std::vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(gSyslogMutex);
    gSyslogLines.emplace_back(priority, line);
}

}  // namespace

extern "C" void syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KeepSyslog(priority, format, args);
    va_end(args);
}

// With fortified builds glibc's headers turn syslog calls into this function, which has an extra
// flag argument. Without it such lines would go to the real log and the list would stay empty.
extern "C" void __syslog_chk(int priority, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KeepSyslog(priority, format, args);
    va_end(args);
}

namespace kittest
{
namespace
{

aspl::Tracer::Operation Op(const char* name)
{
    aspl::Tracer::Operation op;
    op.Name = name;
    return op;
}

TEST(TracerTest, HierarchicalIndentsNestedOperationsFlatDoesNot)
{
    for (auto style : {aspl::Tracer::Style::Hierarchical, aspl::Tracer::Style::Flat})
    {
        RecordingTracer tracer(style);
        tracer.OperationBegin(Op("Outer"));
        tracer.OperationBegin(Op("Inner"));
        tracer.Message("note %d", 7);
        tracer.OperationEnd(Op("Inner"), 0);
        tracer.OperationEnd(Op("Outer"), kAudioHardwareBadObjectError);
        const auto lines = tracer.Lines();
        ASSERT_EQ(5u, lines.size());
        const bool nested = style == aspl::Tracer::Style::Hierarchical;
        EXPECT_EQ(0u, lines[0].find("Outer()"));
        // The position found is the width of the indent: 0 for the outer operation and 2 for the
        // one inside it.
        EXPECT_EQ(nested ? 2u : 0u, lines[1].find("Inner()"));
        // The message is sent with two operations open, so it sits two levels deep, at four
        // spaces.
        EXPECT_EQ(nested ? "    note 7" : "note 7", lines[2]);
        EXPECT_EQ(nested ? 2u : 0u, lines[3].find("Inner() OK"));
        // The failing status is expected as its four-character code, here the one for a bad
        // object.
        EXPECT_NE(std::string::npos, lines[4].find("'!obj'")) << lines[4];
    }
}

TEST(TracerTest, DriverCallsAreTracedAndNoopPrintsNothing)
{
    auto tracer = std::make_shared<RecordingTracer>();
    auto driver = std::make_shared<aspl::Driver>(std::make_shared<aspl::Context>(tracer));
    AudioServerPlugInDriverRef ref = driver->GetReference();
    const AudioObjectPropertyAddress address = Address(kAudioPlugInPropertyDeviceList);
    UInt32 size = 0;
    (*ref)->GetPropertyDataSize(ref, 1, 0, &address, 0, nullptr, &size);
    // One driver call gives two lines, one when the operation begins and one when it ends.
    ASSERT_EQ(2u, tracer->Lines().size());
    EXPECT_NE(std::string::npos, tracer->Lines()[0].find("GetPropertyDataSize() objectID=1"));
    EXPECT_NE(std::string::npos, tracer->Lines()[0].find("selector='dev#'"));

    // Counts calls to Print, so the test can show that Noop mode does not even reach the output
    // step.
    struct NoopRecorder : aspl::Tracer
    {
        NoopRecorder() : Tracer(Mode::Noop) {}
        int prints = 0;
        void Print(const char*) override { ++prints; }
    };
    auto noop = std::make_shared<NoopRecorder>();
    noop->OperationBegin(Op("X"));
    noop->Message("y");
    noop->OperationEnd(Op("X"), 0);
    EXPECT_EQ(0, noop->prints);
}

TEST(TracerTest, SyslogModeSendsNoticeLinesWithThreadID)
{
    {
        // Held in a scope of its own because tracing ends in KeepSyslog, which takes the same
        // mutex; keeping the lock during the calls below would deadlock.
        std::lock_guard<std::mutex> lock(gSyslogMutex);
        gSyslogLines.clear();
    }
    aspl::Tracer tracer(aspl::Tracer::Mode::Syslog);
    tracer.OperationBegin(Op("Outer"));
    tracer.Message("inside");
    tracer.OperationEnd(Op("Outer"), 0);

    std::lock_guard<std::mutex> lock(gSyslogMutex);
    ASSERT_EQ(3u, gSyslogLines.size());
    for (const auto& [priority, line] : gSyslogLines)
    {
        EXPECT_EQ(LOG_NOTICE, priority);
        unsigned long tid = 0;
        char rest[256] = {};
        // A result of 2 means that both the thread ID and some text after it were read. The space
        // in the pattern skips any amount of blanks, so it cannot check the indent.
        ASSERT_EQ(2, std::sscanf(line.c_str(), "[aspl] [tid:%lu] %255[^\n]", &tid, rest)) << line;
        EXPECT_NE(0u, tid);
    }
    // Checked on the raw line: one separating space plus two for the open operation makes three.
    EXPECT_NE(std::string::npos, gSyslogLines[1].second.find("]   inside")) << "indented";
}

}  // namespace
}  // namespace kittest
