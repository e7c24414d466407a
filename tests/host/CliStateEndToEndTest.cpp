// hal-host as a user runs it, for what the command line, the state folder and the waits
// promise: concurrent writers keep both paths, reads wait for the devices and explain
// withdrawn ones, read-only and missing folders, hostile files, control characters, watch
// until SIGINT, --verbose, controls by name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "HostProcess.hpp"
#include "product/ProductTable.hpp"
#include "support/TempFolder.hpp"

extern char** environ;

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
using test::HostResult;
using test::RunHalHost;
using test::RunningHost;

const std::string kBundle = QUENDREL_BUNDLE_DIR;
const std::string kCompanion = std::string(QUENDREL_EXAMPLES_DIR) + "/Quendrel Companion.app";
const std::string kMicrophone = quendrel::product::kMicrophone.UID;
// The plug-in's storage file in a state folder.
const std::string kStateFile = std::string(quendrel::product::kPluginBundleID) + ".plist";

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Describe(const HostResult& r)
{
    return "exit " + std::to_string(r.ExitCode) + "\nstdout:\n" + r.Out + "stderr:\n" + r.Err;
}

class CliStateEndToEndTest : public testing::Test
{
protected:
    std::string State() const { return (folder_ / "state").string(); }
    void Register(const std::string& path)
    {
        const HostResult r =
            RunHalHost({"set", kBundle, "1", "qdlp", path, "--state", State(), "--wait", "60"});
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    }
    // A second companion bundle: the example's contents under another path.
    std::string CopyOfCompanion(const std::string& folderName)
    {
        const fs::path target = folder_ / folderName / "Quendrel Companion.app";
        fs::create_directories(target.parent_path());
        fs::copy(kCompanion, target, fs::copy_options::recursive);
        return target.string();
    }

    quendrel::test::TempFolder folder_;
};

TEST_F(CliStateEndToEndTest, TwoConcurrentWritersKeepBothPaths)
{
    const std::string second = CopyOfCompanion("second");
    HostResult a, b;
    std::thread one(
        [&] {
            a = RunHalHost(
                {"set", kBundle, "1", "qdlp", kCompanion, "--state", State(), "--wait", "60"});
        });
    std::thread two(
        [&] {
            b = RunHalHost(
                {"set", kBundle, "1", "qdlp", second, "--state", State(), "--wait", "60"});
        });
    one.join();
    two.join();
    EXPECT_EQ(a.ExitCode, 0) << Describe(a);
    EXPECT_EQ(b.ExitCode, 0) << Describe(b);
    const HostResult get = RunHalHost({"get", kBundle, "1", "qdlp", "--state", State()});
    ASSERT_EQ(get.ExitCode, 0) << Describe(get);
    EXPECT_NE(get.Out.find(kCompanion), std::string::npos) << get.Out;
    EXPECT_NE(get.Out.find(second), std::string::npos) << get.Out;
}

TEST_F(CliStateEndToEndTest, GetWaitsForTheDevicesInfoLists)
{
    Register(kCompanion);
    const HostResult info =
        RunHalHost({"info", kBundle, "--json", "--state", State(), "--wait", "60"});
    ASSERT_EQ(info.ExitCode, 0) << Describe(info);
    const auto tree = nlohmann::json::parse(info.Out, nullptr, false);
    ASSERT_FALSE(tree.is_discarded());
    const HostResult get =
        RunHalHost({"get", kBundle, "1", "dev#", "--state", State(), "--wait", "60"});
    ASSERT_EQ(get.ExitCode, 0) << Describe(get);
    std::string listed;
    for (const auto& device : tree["devices"])
        listed += (listed.empty() ? "" : " ") + std::to_string(device["id"].get<int>());
    EXPECT_EQ(tree["devices"].size(), 4u);
    EXPECT_EQ(get.Out, listed + "\n");
    // Codes read the same in both: the clock domain as info prints it.
    const HostResult domain =
        RunHalHost({"get", kBundle, kMicrophone, "clkd", "--state", State(), "--wait", "60"});
    EXPECT_EQ(domain.Out, "'" + tree["devices"][0]["clock_domain_code"].get<std::string>() + "'\n")
        << Describe(domain);
}

TEST_F(CliStateEndToEndTest, WithdrawnDevicesAreExplained)
{
    const HostResult get =
        RunHalHost({"get", kBundle, kMicrophone, "nsrt", "--state", State(), "--wait", "0.5"});
    EXPECT_EQ(get.ExitCode, 4) << Describe(get);
    EXPECT_NE(get.Err.find("withdrawn its devices"), std::string::npos) << get.Err;
    EXPECT_NE(get.Err.find(" 1 qdlp /path/To/Quendrel.app"), std::string::npos) << get.Err;
    const HostResult run = RunHalHost({"run", kBundle, "--clock", "virtual", "--seconds", "0.1",
                                       "--record", kMicrophone + "=" + (folder_ / "x.wav").string(),
                                       "--state", State(), "--wait", "0.5"});
    EXPECT_EQ(run.ExitCode, 4) << Describe(run);
    EXPECT_NE(run.Err.find("withdrawn its devices"), std::string::npos) << run.Err;
    const HostResult info = RunHalHost({"info", kBundle, "--state", State(), "--wait", "0"});
    EXPECT_EQ(info.ExitCode, 0) << Describe(info);
    EXPECT_NE(info.Out.find("withdrawn its devices"), std::string::npos) << info.Out;
    const HostResult wrong = RunHalHost(
        {"set", kBundle, "1", "qdlp", "/nowhere/Other.app", "--state", State(), "--wait", "1"});
    EXPECT_EQ(wrong.ExitCode, 5) << Describe(wrong);
    // What the plug-in did first (nothing announced, nothing stored), then what it accepts.
    EXPECT_NE(wrong.Err.find("it sent no notification of 'qdlp' within 1 s, and its list holds 0 "
                             "paths, not this one (it does not exist)"),
              std::string::npos)
        << wrong.Err;
    EXPECT_NE(wrong.Err.find(std::string("CFBundleIdentifier is ") +
                             quendrel::product::kCompanionBundleIDs[0]),
              std::string::npos)
        << wrong.Err;
}

// Rows share a shape: a state folder, a command, the exit code and what standard error says.
TEST_F(CliStateEndToEndTest, StateFoldersThatCannotServeAreRefusedWithTheStateCode)
{
    fs::create_directories(folder_ / "fifo");
    ASSERT_EQ(0, mkfifo((folder_ / "fifo" / kStateFile).c_str(), 0600));
    fs::create_directories(folder_ / "devzero");
    fs::create_symlink("/dev/zero", folder_ / "devzero" / kStateFile);
    struct Row
    {
        std::vector<std::string> Words;
        int ExitCode;
        std::string Err;
    };
    // What the user had, which the next set must not overwrite: the paths as an array, and a
    // good file reached through a link.
    const std::string arrayPaths =
        std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>") +
        quendrel::product::kAppPathsKey + "</key><array><string>" + kCompanion +
        "</string></array></dict></plist>";
    fs::create_directories(folder_ / "array");
    std::ofstream(folder_ / "array" / kStateFile) << arrayPaths;
    fs::create_directories(folder_ / "linked");
    std::ofstream(folder_ / "kept.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    fs::create_symlink(folder_ / "kept.plist", folder_ / "linked" / kStateFile);
    const std::string fifo = (folder_ / "fifo").string();
    const std::string devzero = (folder_ / "devzero").string();
    const Row rows[] = {
        // Commands that only read need no writable folder (/proc takes no new file).
        {{"info", kBundle, "--state", "/proc", "--wait", "0"}, 0, ""},
        {{"get", kBundle, "1", "dev#", "--state", "/proc", "--wait", "0"}, 0, ""},
        {{"set", kBundle, "1", "qdlp", kCompanion, "--state", "/proc", "--wait", "0"},
         7,
         "cannot be written"},
        {{"info", kBundle, "--state", fifo, "--wait", "0"}, 7, "is a FIFO"},
        {{"set", kBundle, "1", "qdlp", kCompanion, "--state", devzero, "--wait", "0"},
         7,
         "is a character device"},
        {{"set", kBundle, "1", "qdlp", kCompanion, "--state", (folder_ / "array").string(),
          "--wait", "10"},
         7,
         "holds an array where the plug-in writes a string; the file is kept as it was"},
        {{"set", kBundle, "1", "qdlp", kCompanion, "--state", (folder_ / "linked").string(),
          "--wait", "0"},
         7,
         "is a symbolic link"},
    };
    for (const Row& row : rows)
    {
        const HostResult r = RunHalHost(row.Words);
        EXPECT_EQ(r.ExitCode, row.ExitCode) << row.Words[0] << " " << Describe(r);
        EXPECT_NE(r.Err.find(row.Err), std::string::npos) << Describe(r);
    }
    EXPECT_EQ(ReadFile(folder_ / "array" / kStateFile), arrayPaths);
    EXPECT_TRUE(fs::is_symlink(folder_ / "linked" / kStateFile));
}

// A set that stores nothing (a control value) needs no writable folder; one the plug-in stores
// fails when it is written, with the reason. The lock file as a directory stands in for a
// read-only folder: tests may run as root, whom permission bits do not stop.
TEST_F(CliStateEndToEndTest, ASetThatStoresNothingNeedsNoWritableFolder)
{
    Register(kCompanion);
    const fs::path lock = fs::path(State()) / "hal-host.lock";
    fs::remove(lock);
    fs::create_directory(lock);
    const std::string other = CopyOfCompanion("other");
    struct Row
    {
        std::vector<std::string> Words;
        int ExitCode;
        std::string Out;
        std::string Err;
    };
    const Row rows[] = {
        {{"Quendrel Speaker", "volume", "0"}, 0, "0\n", "not persisted"},
        {{"Quendrel Microphone", "mute", "on"}, 0, "on\n", "not persisted"},
        {{"1", "qdlp", other}, 7, "", "cannot be written"},
    };
    for (const Row& row : rows)
    {
        std::vector<std::string> words = {"set", kBundle};
        words.insert(words.end(), row.Words.begin(), row.Words.end());
        words.insert(words.end(), {"--state", State(), "--wait", "60"});
        const HostResult r = RunHalHost(words);
        EXPECT_EQ(r.ExitCode, row.ExitCode) << row.Words[1] << " " << Describe(r);
        if (row.ExitCode == 0)
            EXPECT_EQ(r.Out, row.Out) << Describe(r);
        EXPECT_NE(r.Err.find(row.Err), std::string::npos) << Describe(r);
    }
    // The stored paths are as they were.
    const HostResult paths = RunHalHost({"get", kBundle, "1", "qdlp", "--state", State()});
    EXPECT_EQ(paths.Out, kCompanion + "\n") << Describe(paths);
}

// A control selector named on a device is answered by one of the device's controls: get says
// which (its ID and class), in text on standard error and in JSON as "object" and "class" with
// the device named as "device". A property of the object itself says nothing more.
TEST_F(CliStateEndToEndTest, GetSaysWhichControlAnsweredForADevice)
{
    Register(kCompanion);
    using nlohmann::json;
    auto get = [&](const std::string& object, const std::string& selector, bool asJson)
    {
        std::vector<std::string> words = {"get",     kBundle, object,   selector,
                                          "--state", State(), "--wait", "60"};
        if (asJson)
            words.push_back("--json");
        return RunHalHost(words);
    };
    struct Row
    {
        std::string Device;
        std::string Selector;
        std::string Class;  // of the control that answers; empty: the device itself answers
    };
    const Row rows[] = {{"Quendrel Speaker", "volume", "vlme"},
                        {"Quendrel Microphone", "mute", "mute"},
                        {"Quendrel Speaker", "lcdr", "vlme"},
                        {"Quendrel Speaker", "nsrt", ""}};
    for (const Row& row : rows)
    {
        const HostResult device = get(row.Device, "lnam", true);
        ASSERT_EQ(device.ExitCode, 0) << Describe(device);
        const int deviceID = json::parse(device.Out)["object"].get<int>();
        const HostResult asJson = get(row.Device, row.Selector, true);
        ASSERT_EQ(asJson.ExitCode, 0) << Describe(asJson);
        const json item = json::parse(asJson.Out);
        const HostResult text = get(row.Device, row.Selector, false);
        ASSERT_EQ(text.ExitCode, 0) << Describe(text);
        if (row.Class.empty())
        {
            EXPECT_EQ(item["object"], deviceID) << asJson.Out;
            EXPECT_FALSE(item.contains("device")) << asJson.Out;
            EXPECT_EQ(text.Err.find("answered by"), std::string::npos) << text.Err;
            continue;
        }
        EXPECT_EQ(item["device"], deviceID) << asJson.Out;
        EXPECT_EQ(item["class"], row.Class) << asJson.Out;
        const int control = item["object"].get<int>();
        EXPECT_NE(control, deviceID) << asJson.Out;
        EXPECT_NE(
            text.Err.find("of device " + std::to_string(deviceID) + " answered by its control " +
                          std::to_string(control) + " (class '" + row.Class + "')"),
            std::string::npos)
            << text.Err;
        // Named by its own ID, the control answers for itself.
        const HostResult direct = get(std::to_string(control), row.Selector, false);
        EXPECT_EQ(direct.ExitCode, 0) << Describe(direct);
        EXPECT_EQ(direct.Err.find("answered by"), std::string::npos) << direct.Err;
    }
}

TEST_F(CliStateEndToEndTest, WithoutHomeThereIsNoDefaultFolder)
{
    std::vector<std::string> kept;
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "HOME=", 5) != 0 &&
            std::strncmp(*variable, "XDG_STATE_HOME=", 15) != 0)
            kept.push_back(*variable);
    std::vector<char*> environment;
    for (std::string& variable : kept)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    // Its standard error goes nowhere; the exit code says it, and the unit tests the words.
    RunningHost host({"info", kBundle, "--wait", "0"}, environment.data());
    EXPECT_FALSE(host.Line(std::chrono::seconds(60))) << "printed a tree";
    EXPECT_EQ(host.Stop(0), 7);
}

TEST_F(CliStateEndToEndTest, APathWithControlCharactersIsKeptAndPrintedEscaped)
{
    const std::string path = CopyOfCompanion("esc\x1b[31mred");
    const HostResult set =
        RunHalHost({"set", kBundle, "1", "qdlp", path, "--state", State(), "--wait", "60"});
    ASSERT_EQ(set.ExitCode, 0) << Describe(set);
    const std::string shown = (folder_ / "esc\\x1B[31mred" / "Quendrel Companion.app").string();
    EXPECT_EQ(set.Out, shown + "\n");
    // Kept across processes (a binary storage file carries the byte), still escaped.
    const HostResult get = RunHalHost({"get", kBundle, "1", "qdlp", "--state", State()});
    EXPECT_EQ(get.Out, shown + "\n") << Describe(get);
    const HostResult json = RunHalHost({"get", kBundle, "1", "qdlp", "--json", "--state", State()});
    const auto value = nlohmann::json::parse(json.Out, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << json.Out;
    EXPECT_EQ(value["value"], path) << "JSON carries the exact text";
}

TEST_F(CliStateEndToEndTest, WatchPrintsNotificationsUntilInterrupted)
{
    Register(kCompanion);
    // The stored path is confirmed after load: the devices come back with notifications.
    RunningHost watch({"watch", kBundle, "--json", "--state", State()});
    bool deviceList = false;
    while (!deviceList)
    {
        const auto line = watch.Line();
        ASSERT_TRUE(line) << "no device-list notification";
        const auto event = nlohmann::json::parse(*line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << *line;
        EXPECT_TRUE(event.contains("time") && event.contains("object")) << *line;
        deviceList = event.value("selector", "") == "dev#";
    }
    EXPECT_EQ(watch.Stop(SIGINT), 0);
}

// watch writes what it is given once it listens, so the plug-in's answers show: the 'qdlp'
// announcement of the registered path, the device list, the volume control's change.
TEST_F(CliStateEndToEndTest, WatchShowsWhatItsOwnRegistrationAndSetCause)
{
    RunningHost watch({"watch", kBundle, "--json", "--state", State(), "--wait", "60", "--register",
                       kCompanion, "--set", "Quendrel Speaker:volume=0.25"});
    std::set<std::string> seen;
    const std::set<std::string> wanted = {"qdlp 1", "dev# 1", "lcsv"};
    while (!std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()))
    {
        const auto line = watch.Line();
        ASSERT_TRUE(line) << "seen only " << seen.size() << " of the notifications wanted";
        const auto event = nlohmann::json::parse(*line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << *line;
        const std::string selector = event.value("selector", "");
        seen.insert(selector == "lcsv" ? selector
                                       : selector + " " + std::to_string(event.value("object", 0)));
    }
    EXPECT_EQ(watch.Stop(SIGINT), 0);
    // What the plug-in stored outlives the watch; the volume, a control value, does not.
    const HostResult get = RunHalHost({"get", kBundle, "1", "qdlp", "--state", State()});
    EXPECT_EQ(get.Out, kCompanion + "\n") << Describe(get);
}

// A hidden device is found by its name too, after the visible ones.
TEST_F(CliStateEndToEndTest, AHiddenDeviceIsFoundByItsName)
{
    Register(kCompanion);
    const HostResult get = RunHalHost({"get", kBundle, quendrel::product::kMicrophoneFeed.Name,
                                       "uid ", "--json", "--state", State(), "--wait", "60"});
    ASSERT_EQ(get.ExitCode, 0) << Describe(get);
    const auto value = nlohmann::json::parse(get.Out, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << get.Out;
    EXPECT_EQ(value["value"], quendrel::product::kMicrophoneFeed.UID);
    EXPECT_EQ(value["device_name"], quendrel::product::kMicrophoneFeed.Name);
}

TEST_F(CliStateEndToEndTest, VerboseShowsTheDriverCallsAndControlsGoByName)
{
    Register(kCompanion);
    const HostResult get =
        RunHalHost({"get", kBundle, "1", "dev#", "--verbose", "--state", State(), "--wait", "60"});
    EXPECT_EQ(get.ExitCode, 0) << Describe(get);
    EXPECT_NE(get.Err.find("driver GetPropertyData(object 1 'dev#' 'glob' 0) -> ok"),
              std::string::npos)
        << get.Err;
    const HostResult mute = RunHalHost(
        {"set", kBundle, "Quendrel Speaker", "mute", "on", "--state", State(), "--wait", "60"});
    EXPECT_EQ(mute.ExitCode, 0) << Describe(mute);
    EXPECT_EQ(mute.Out, "on\n");
    EXPECT_NE(mute.Err.find("not persisted"), std::string::npos) << mute.Err;
    const HostResult volume = RunHalHost(
        {"set", kBundle, "Quendrel Speaker", "volume", "-inf", "--state", State(), "--wait", "60"});
    EXPECT_EQ(volume.ExitCode, 5) << Describe(volume);
    EXPECT_NE(volume.Err.find("not a finite number"), std::string::npos) << volume.Err;
}

// --json values are JSON values: numbers as numbers, on/off as booleans, lists as arrays,
// formats as objects; four-character codes and text stay strings.
TEST_F(CliStateEndToEndTest, JsonValuesKeepTheirTypes)
{
    Register(kCompanion);
    using nlohmann::json;
    const HostResult streams = RunHalHost(
        {"get", kBundle, "Quendrel Speaker", "stm#", "--json", "--state", State(), "--wait", "60"});
    ASSERT_EQ(streams.ExitCode, 0) << Describe(streams);
    const json streamList = json::parse(streams.Out)["value"];
    ASSERT_TRUE(streamList.is_array() && streamList.size() == 1 && streamList[0].is_number())
        << streams.Out;
    const std::string stream = std::to_string(streamList[0].get<int>());
    struct Row
    {
        std::string Object;
        std::string Selector;
        json Value;
    };
    const Row rows[] = {
        {"Quendrel Speaker", "nsrt", 48000},
        {"Quendrel Speaker", "volume", 1},
        {"Quendrel Speaker", "mute", false},
        {"Quendrel Speaker", "lcdr", json::array({-96, 0})},
        {"Quendrel Speaker", "clkd", "QdM1"},
        {"Quendrel Speaker", "lnam", "Quendrel Speaker"},
        {stream, "sfmt",
         json{{"sample_rate", 48000},
              {"format_id", "lpcm"},
              {"format_flags", 9},
              {"bytes_per_packet", 8},
              {"frames_per_packet", 1},
              {"bytes_per_frame", 8},
              {"channels_per_frame", 2},
              {"bits_per_channel", 32}}},
    };
    for (const Row& row : rows)
    {
        const HostResult r =
            RunHalHost({"get", kBundle, row.Object, row.Selector, "--json", "--state", State()});
        ASSERT_EQ(r.ExitCode, 0) << row.Selector << "\n" << Describe(r);
        EXPECT_EQ(json::parse(r.Out)["value"], row.Value) << row.Selector << "\n" << r.Out;
    }
    // What set reads back, and what run --json reports of its --set.
    const HostResult set = RunHalHost(
        {"set", kBundle, "Quendrel Speaker", "volume", "0.25", "--json", "--state", State()});
    ASSERT_EQ(set.ExitCode, 0) << Describe(set);
    EXPECT_EQ(json::parse(set.Out)["value"], 0.25) << set.Out;
    const HostResult run =
        RunHalHost({"run", kBundle, "--clock", "virtual", "--seconds", "0.1", "--set",
                    "Quendrel Speaker:nsrt=48000", "--json", "--state", State()});
    ASSERT_EQ(run.ExitCode, 0) << Describe(run);
    const json report = json::parse(run.Out);
    ASSERT_EQ(report["set"].size(), 1u) << run.Out;
    EXPECT_EQ(report["set"].begin().value(), 48000) << run.Out;
}

}  // namespace
}  // namespace halhost
