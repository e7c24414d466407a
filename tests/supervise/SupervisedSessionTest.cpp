// Supervised sessions: each HostilePlugIn bundle has one fault after load; hal-host runs its
// session in a process of its own and outlives it, naming the call with its object (and cycle),
// exiting with its own code, printing what was reported (one JSON object with --json) and
// keeping the recording in progress up to its last frame. The call timeout is 1 s for the hung
// ones only; a correct build of the same plug-in runs under the default.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/HostProcess.hpp"
#include "support/TempFolder.hpp"

namespace
{

namespace fs = std::filesystem;
using halhost::test::Describe;
using halhost::test::HostResult;
using halhost::test::RunHalHost;
using nlohmann::json;

std::string Hostile(const std::string& mode)
{
    return std::string(HOSTILE_DIR) + "/Hostile-" + mode + ".driver";
}

std::string Device(const std::string& mode)
{
    return "hostile:" + mode;
}

// Frames in a sound file, or -1 when libsndfile cannot read it.
long long FramesIn(const fs::path& file)
{
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (handle == nullptr)
        return -1;
    sf_close(handle);
    return info.frames;
}

struct Fault
{
    const char* Mode;
    int ExitCode;
    const char* What;     // the JSON outcome's "what"
    const char* Call;     // the call named
    const char* Mention;  // in the message
    bool InCycles;        // after the first cycle: frames were recorded, a cycle is named
};

const Fault kFaults[] = {
    {"hang-io", 8, "hung", "DoIOOperation", "did not return from DoIOOperation of device ", true},
    {"hang-start", 8, "hung", "StartIO", "did not return from StartIO of device ", false},
    {"hang-zts", 8, "hung", "GetZeroTimeStamp", "did not return from GetZeroTimeStamp of device ",
     true},
    {"hang-perform", 8, "hung", "PerformDeviceConfigurationChange",
     "did not return from PerformDeviceConfigurationChange of device ", false},
    {"segv-io", 9, "crashed", "DoIOOperation", "crashed (SIGSEGV) in DoIOOperation of device ",
     true},
    {"exit-io", 9, "exited", "DoIOOperation", "called exit(3) in DoIOOperation of device ", true},
    {"abort-io", 9, "crashed", "DoIOOperation", "crashed (SIGABRT) in DoIOOperation of device ",
     true},
    {"throw-io", 9, "threw", "DoIOOperation",
     "threw an exception nothing caught (std::terminate) in DoIOOperation of device ", true},
};

bool Hangs(const Fault& fault)
{
    return fault.ExitCode == 8;
}

class SupervisedSessionTest : public testing::Test
{
protected:
    std::string State() const { return (folder_ / "state").string(); }
    quendrel::test::TempFolder folder_{"supervise-test"};
};

TEST_F(SupervisedSessionTest, CheckNamesTheCallAndPrintsOneJsonObjectWithTheOutcome)
{
    for (const Fault& fault : kFaults)
    {
        std::vector<std::string> arguments = {"check", Hostile(fault.Mode), "--json", "--state",
                                              State()};
        if (Hangs(fault))
            arguments.insert(arguments.end(), {"--call-timeout", "1"});
        const HostResult r = RunHalHost(arguments);
        EXPECT_EQ(r.ExitCode, fault.ExitCode) << fault.Mode << "\n" << Describe(r);
        EXPECT_NE(r.Err.find(fault.Mention), std::string::npos) << fault.Mode << "\n" << r.Err;
        json report;
        ASSERT_NO_THROW(report = json::parse(r.Out)) << fault.Mode << "\n" << r.Out;
        ASSERT_TRUE(report.is_object()) << r.Out;
        EXPECT_EQ(report["outcome"]["what"], fault.What) << fault.Mode << "\n" << r.Out;
        EXPECT_EQ(report["outcome"]["call"], fault.Call) << fault.Mode << "\n" << r.Out;
        EXPECT_EQ(report["exit_code"], fault.ExitCode) << r.Out;
        EXPECT_NE(report["outcome"]["message"].get<std::string>().find(fault.Mention),
                  std::string::npos)
            << r.Out;
        if (fault.InCycles)
            EXPECT_GT(report["outcome"]["cycle"].get<long long>(), 0) << fault.Mode << r.Out;
    }
}

// A check whose plug-in fails one read in the first pass and then crashes or hangs in the second:
// the first pass and its finding are printed all the same, in text and in the one JSON object,
// with the outcome naming the call and hal-host's own exit code.
TEST_F(SupervisedSessionTest, ACheckThatDiesInALaterPassStillReportsTheEarlierPasses)
{
    const Fault kLater[] = {
        {"segv-pass2", 9, "crashed", "DoIOOperation",
         "crashed (SIGSEGV) in DoIOOperation of device ", true},
        {"hang-pass2", 8, "hung", "DoIOOperation", "did not return from DoIOOperation of device ",
         true},
    };
    const std::string failedRead = "error io-operation-failed: device \"Hostile (";
    for (const Fault& fault : kLater)
    {
        std::vector<std::string> text = {"check", Hostile(fault.Mode), "--state", State()};
        if (Hangs(fault))
            text.insert(text.end(), {"--call-timeout", "1"});
        std::vector<std::string> asJson = text;
        asJson.push_back("--json");

        const HostResult r = RunHalHost(text);
        EXPECT_EQ(r.ExitCode, fault.ExitCode) << fault.Mode << "\n" << Describe(r);
        EXPECT_NE(r.Err.find(fault.Mention), std::string::npos) << fault.Mode << "\n" << r.Err;
        EXPECT_NE(r.Out.find("\npass 1: IO at 512 frames a cycle"), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find("\npass 2: IO at"), std::string::npos) << r.Out;
        const std::size_t finding = r.Out.find(failedRead);
        ASSERT_NE(finding, std::string::npos) << fault.Mode << "\n" << r.Out;
        EXPECT_NE(r.Out.find(", pass 1: cycle ", finding), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("check could not go on: pass 2: the session ended"), std::string::npos)
            << r.Out;

        const HostResult j = RunHalHost(asJson);
        EXPECT_EQ(j.ExitCode, fault.ExitCode) << fault.Mode << "\n" << Describe(j);
        json whole;
        ASSERT_NO_THROW(whole = json::parse(j.Out)) << fault.Mode << "\n" << j.Out;
        EXPECT_EQ(whole["exit_code"], fault.ExitCode) << j.Out;
        EXPECT_EQ(whole["outcome"]["what"], fault.What) << j.Out;
        EXPECT_EQ(whole["outcome"]["call"], fault.Call) << j.Out;
        const json& report = whole["report"];
        ASSERT_TRUE(report.is_object()) << j.Out;
        ASSERT_EQ(report["passes"].size(), 1u) << j.Out;
        EXPECT_EQ(report["passes"][0]["name"], "pass 1") << j.Out;
        EXPECT_FALSE(report.contains("exit_code")) << j.Out;
        int failed = 0;
        for (const json& f : report["findings"])
            failed += f["rule"] == "io-operation-failed" && f["pass"] == "pass 1" ? 1 : 0;
        EXPECT_EQ(failed, 1) << j.Out;
        EXPECT_EQ(report["stopped"].get<std::string>().rfind("pass 2: ", 0), 0u) << j.Out;
    }
}

TEST_F(SupervisedSessionTest, RunNamesTheCallAndKeepsTheRecordingUpToItsLastFrame)
{
    for (const Fault& fault : kFaults)
    {
        const fs::path out = folder_ / (std::string(fault.Mode) + ".wav");
        std::vector<std::string> arguments = {"run",       Hostile(fault.Mode),
                                              "--clock",   "virtual",
                                              "--seconds", "8",
                                              "--record",  Device(fault.Mode) + "=" + out.string(),
                                              "--state",   State()};
        if (Hangs(fault))
            arguments.insert(arguments.end(), {"--call-timeout", "1"});
        const HostResult r = RunHalHost(arguments);
        EXPECT_EQ(r.ExitCode, fault.ExitCode) << fault.Mode << "\n" << Describe(r);
        EXPECT_NE(r.Err.find(fault.Mention), std::string::npos) << fault.Mode << "\n" << r.Err;
        const std::string kept = "recording " + out.string() + " kept up to frame ";
        const std::size_t at = r.Err.find(kept);
        ASSERT_NE(at, std::string::npos) << fault.Mode << "\n" << r.Err;
        const long long said = std::atoll(r.Err.c_str() + at + kept.size());
        EXPECT_EQ(FramesIn(out), said) << fault.Mode << "\n" << r.Err;
        if (fault.InCycles)
            EXPECT_GT(said, 0) << fault.Mode << "\n" << r.Err;
        // Nothing else of the user's: the folder holds the state and the recordings alone.
        for (const auto& entry : fs::directory_iterator(folder_.Path()))
            EXPECT_TRUE(entry.path().extension() == ".wav" || entry.path().filename() == "state")
                << entry.path();
    }
}

// A crash mid-recording to a compressed format: the file is written again clean as far as it
// had reached the disk, said so, and read by libsndfile and sox alike without complaint.
TEST_F(SupervisedSessionTest, ACompressedRecordingIsKeptCleanWhenThePlugInCrashes)
{
    for (const char* extension : {".flac", ".ogg"})
    {
        const fs::path out = folder_ / (std::string("segv") + extension);
        const HostResult r =
            RunHalHost({"run", Hostile("segv-io"), "--clock", "virtual", "--seconds", "8",
                        "--record", Device("segv-io") + "=" + out.string(), "--state", State()});
        EXPECT_EQ(r.ExitCode, 9) << extension << "\n" << Describe(r);
        const std::string kept = "recording " + out.string() + " kept up to frame ";
        const std::size_t at = r.Err.find(kept);
        ASSERT_NE(at, std::string::npos) << extension << "\n" << r.Err;
        const long long said = std::atoll(r.Err.c_str() + at + kept.size());
        // FLAC's encoder has blocks of a few thousand frames on disk by then; Vorbis, slower to
        // encode, may not yet have a page of audio out.
        if (std::string(extension) == ".flac")
            EXPECT_GT(said, 0) << r.Err;
        EXPECT_NE(r.Err.find("(decoded as far as it had reached the disk and encoded again)", at),
                  std::string::npos)
            << r.Err;
        EXPECT_EQ(FramesIn(out), said) << extension << "\n" << r.Err;
        const fs::path soxSaid = folder_ / "sox.txt";
        const std::string sox =
            "'" SOX_PATH "' '" + out.string() + "' -n 2>'" + soxSaid.string() + "'";
        EXPECT_EQ(std::system(sox.c_str()), 0) << sox;
        std::ifstream soxText(soxSaid);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(soxText), {}), "") << extension;
    }
}

TEST_F(SupervisedSessionTest, RunWithJsonStillPrintsOneObjectNamingTheKeptRecording)
{
    const fs::path out = folder_ / "segv.wav";
    const HostResult r =
        RunHalHost({"run", Hostile("segv-io"), "--clock", "virtual", "--seconds", "8", "--record",
                    Device("segv-io") + "=" + out.string(), "--json", "--state", State()});
    EXPECT_EQ(r.ExitCode, 9) << Describe(r);
    json report;
    ASSERT_NO_THROW(report = json::parse(r.Out)) << r.Out;
    ASSERT_EQ(report["recordings_kept"].size(), 1u) << r.Out;
    EXPECT_EQ(report["recordings_kept"][0]["file"], out.string()) << r.Out;
    EXPECT_EQ(report["recordings_kept"][0]["frames"].get<long long>(), FramesIn(out)) << r.Out;
    EXPECT_EQ(report["outcome"]["signal"], "SIGSEGV") << r.Out;
}

TEST_F(SupervisedSessionTest, ACorrectBuildRunsAndChecksCleanUnderTheDefaultTimeout)
{
    const fs::path out = folder_ / "none.wav";
    const HostResult run =
        RunHalHost({"run", Hostile("none"), "--clock", "virtual", "--seconds", "2", "--record",
                    Device("none") + "=" + out.string(), "--state", State()});
    EXPECT_EQ(run.ExitCode, 0) << Describe(run);
    EXPECT_EQ(FramesIn(out), 96000) << Describe(run);
    EXPECT_EQ(run.Err.find("kept up to"), std::string::npos) << run.Err;
    // The check's own report, whatever it finds (the kit's stamps after a sleep catch up one
    // period a call), never an outcome of the session's process.
    const HostResult check = RunHalHost({"check", Hostile("none"), "--json", "--state", State()});
    EXPECT_TRUE(check.ExitCode == 0 || check.ExitCode == 1) << Describe(check);
    json report;
    ASSERT_NO_THROW(report = json::parse(check.Out)) << check.Out;
    EXPECT_FALSE(report.contains("outcome")) << check.Out;
    EXPECT_EQ(report["passes"].size(), 3u) << check.Out;
}

// A file name with a byte that is not UTF-8: the JSON report is whole (the byte as U+FFFD), the
// text report shows it escaped, and the file is written under its own name.
TEST_F(SupervisedSessionTest, ABytePathThatIsNotUtf8LeavesBothReportsWhole)
{
    const fs::path out = folder_ /
                         "a\xff"
                         "b.wav";
    const std::string record = Device("none") + "=" + out.string();
    const HostResult json = RunHalHost({"run", Hostile("none"), "--clock", "virtual", "--seconds",
                                        "0.5", "--record", record, "--json", "--state", State()});
    EXPECT_EQ(json.ExitCode, 0) << Describe(json);
    nlohmann::json report;
    ASSERT_NO_THROW(report = nlohmann::json::parse(json.Out)) << json.Out;
    EXPECT_EQ(report["recorded"][0]["file"], (folder_ / "a\xef\xbf\xbd"
                                                        "b.wav")
                                                 .string());
    EXPECT_EQ(FramesIn(out), 24000);
    const HostResult text = RunHalHost({"run", Hostile("none"), "--clock", "virtual", "--seconds",
                                        "0.5", "--record", record, "--state", State()});
    EXPECT_EQ(text.ExitCode, 0) << Describe(text);
    EXPECT_NE(text.Out.find((folder_ / "a\\xFFb.wav").string()), std::string::npos) << text.Out;
    EXPECT_EQ(text.Out.find('\xff'), std::string::npos) << text.Out;
}

// A session whose plug-in hangs and takes no notice of the signal still ends: the signal is
// passed on, and the session's process ended when it has not gone within the grace.
TEST_F(SupervisedSessionTest, AStopSignalEndsASessionWhosePlugInHangs)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        const fs::path marker = folder_ / ("started-" + std::to_string(signal));
        setenv("HOSTILE_MARKER", marker.c_str(), 1);
        halhost::test::HostChild child = halhost::test::StartHalHost(
            {"run", Hostile("hang-start"), "--clock", "virtual", "--seconds", "5", "--record",
             Device("hang-start") + "=" + (folder_ / "stopped.wav").string(), "--state", State(),
             "--call-timeout", "600"});
        unsetenv("HOSTILE_MARKER");
        // A failure guard on a condition: StartIO is under way once the marker is there.
        for (int i = 0; i < 60000 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(fs::exists(marker));
        kill(child.Pid, signal);
        const HostResult r = halhost::test::WaitHalHost(child);
        EXPECT_EQ(r.ExitCode, 128 + signal) << Describe(r);
        EXPECT_NE(r.Err.find("the session did not end within 2 s of "), std::string::npos) << r.Err;
    }
}

// The old fault: the host interface freed at exit under a plug-in thread calling it. Each run
// must print the answer and exit 0; a crash at exit shows in some of them.
TEST_F(SupervisedSessionTest, APlugInThreadCallingBackWhileHalHostExitsNeverCrashesIt)
{
    constexpr int kRuns = 40;
    int clean = 0;
    for (int i = 0; i < kRuns; ++i)
    {
        const HostResult r = RunHalHost(
            {"get", Hostile("callback-exit"), Device("callback-exit"), "nsrt", "--state", State()});
        EXPECT_EQ(r.ExitCode, 0) << "run " << i << "\n" << Describe(r);
        EXPECT_NE(r.Out.find("48000"), std::string::npos) << r.Out;
        clean += r.ExitCode == 0 ? 1 : 0;
    }
    EXPECT_EQ(clean, kRuns);
}

// Paths given relative to the working directory name the files the user meant, wherever the
// plug-in moves the process's working directory.
TEST_F(SupervisedSessionTest, RelativePathsHoldWhenThePlugInChangesTheWorkingDirectory)
{
    const fs::path before = fs::current_path();
    fs::current_path(folder_.Path());
    const HostResult r =
        RunHalHost({"run", Hostile("chdir"), "--clock", "virtual", "--seconds", "0.5", "--record",
                    Device("chdir") + "=relative.wav", "--state", "relative-state"});
    fs::current_path(before);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(FramesIn(folder_ / "relative.wav"), 24000) << Describe(r);
    EXPECT_NE(r.Out.find((folder_ / "relative.wav").string()), std::string::npos) << r.Out;
    EXPECT_TRUE(fs::is_directory(folder_ / "relative-state")) << Describe(r);
}

// Only a signal from outside the session ends it: one the plug-in sends hal-host is said and
// not obeyed, and the run goes on to its end.
TEST_F(SupervisedSessionTest, AStopSignalThePlugInSendsIsNotTakenAsTheUsers)
{
    // From the session's process itself, and from a process it started.
    for (const char* mode : {"signal-parent", "signal-parent-forked"})
    {
        SCOPED_TRACE(mode);
        const fs::path out = folder_ / (std::string(mode) + ".wav");
        const HostResult r =
            RunHalHost({"run", Hostile(mode), "--clock", "virtual", "--seconds", "1", "--record",
                        Device(mode) + "=" + out.string(), "--state", State()});
        EXPECT_EQ(r.ExitCode, 0) << Describe(r);
        EXPECT_EQ(FramesIn(out), 48000) << Describe(r);
        for (const char* signal : {"SIGTERM", "SIGHUP"})
            EXPECT_NE(r.Err.find(std::string("(the plug-in) sent hal-host ") + signal),
                      std::string::npos)
                << r.Err;
    }
}

// A plug-in that stops its own process (in a call or between calls) is timed as a call is: the
// session is ended after the call timeout, saying so, and the recording kept.
TEST_F(SupervisedSessionTest, APlugInThatStopsItsProcessIsEndedAfterTheCallTimeout)
{
    const fs::path out = folder_ / "stopped.wav";
    const HostResult r = RunHalHost({"run", Hostile("stop-self"), "--seconds", "600", "--record",
                                     Device("stop-self") + "=" + out.string(), "--state", State(),
                                     "--call-timeout", "1"});
    EXPECT_EQ(r.ExitCode, 8) << Describe(r);
    EXPECT_NE(r.Err.find("the session's process was stopped (SIGSTOP) "), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find(" and not resumed within 1 s (--call-timeout)"), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("recording " + out.string() + " kept up to frame "), std::string::npos)
        << r.Err;
}

// A process the plug-in starts and leaves running goes with its session, said as such.
TEST_F(SupervisedSessionTest, AProcessThePlugInLeavesRunningEndsWithTheSession)
{
    const fs::path marker = folder_ / "left-pid";
    setenv("HOSTILE_MARKER", marker.c_str(), 1);
    const HostResult r =
        RunHalHost({"get", Hostile("fork-left"), Device("fork-left"), "nsrt", "--state", State()});
    unsetenv("HOSTILE_MARKER");
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_NE(r.Out.find("48000"), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find("the plug-in left 1 process of its own running"), std::string::npos)
        << r.Err;
    std::FILE* file = std::fopen(marker.c_str(), "re");
    ASSERT_NE(file, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(file, "%d", &pid), 1);
    std::fclose(file);
    ASSERT_GT(pid, 0);
    const bool gone = kill(pid, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << "process " << pid << " still runs";
    if (!gone)
        kill(pid, SIGKILL);
}

// A call at load that crashes or does not return: with --json, one object with the outcome
// still comes out, as for a call after load.
TEST_F(SupervisedSessionTest, AFaultAtLoadStillGivesOneJsonObject)
{
    struct Row
    {
        const char* Mode;
        int ExitCode;
        const char* What;
        const char* Message;
    };
    const Row rows[] = {
        {"segv-init", 9, "crashed", "the plug-in crashed (SIGSEGV) in Initialize"},
        {"hang-init", 8, "hung", "the plug-in did not return from Initialize within 2 s (--wait)"},
    };
    for (const Row& row : rows)
        for (const char* command : {"info", "check"})
        {
            SCOPED_TRACE(std::string(row.Mode) + " " + command);
            const HostResult r =
                RunHalHost({command, Hostile(row.Mode), "--json", "--state", State()});
            EXPECT_EQ(r.ExitCode, row.ExitCode) << Describe(r);
            json report;
            ASSERT_NO_THROW(report = json::parse(r.Out)) << Describe(r);
            EXPECT_EQ(report["outcome"]["what"], row.What) << r.Out;
            EXPECT_EQ(report["outcome"]["message"], row.Message) << r.Out;
            EXPECT_EQ(report["exit_code"], row.ExitCode) << r.Out;
            // Said once on standard error, by the session's process.
            const std::size_t said = r.Err.find(row.Message);
            ASSERT_NE(said, std::string::npos) << r.Err;
            EXPECT_EQ(r.Err.find(row.Message, said + 1), std::string::npos) << r.Err;
        }
}

// A recording gets the mode the user's file-creation mask gives, whatever mask the plug-in sets.
TEST_F(SupervisedSessionTest, ARecordingKeepsTheUsersModeWhenThePlugInChangesTheMask)
{
    const fs::path out = folder_ / "masked.wav";
    const mode_t before = umask(022);
    const HostResult r =
        RunHalHost({"run", Hostile("umask"), "--clock", "virtual", "--seconds", "0.5", "--record",
                    Device("umask") + "=" + out.string(), "--state", State()});
    umask(before);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    struct stat info
    {
    };
    ASSERT_EQ(stat(out.c_str(), &info), 0) << Describe(r);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << Describe(r);
}

}  // namespace
