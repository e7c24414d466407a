// hal-host --sandbox on our bundle: the plug-in's look at its registered companion is refused
// (the sandbox does not list it), which must never withdraw the devices, while a companion
// that is gone is still seen as gone (a refused read is not an absent file). The report names
// the rule applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/HostProcess.hpp"
#include "support/TempFolder.hpp"
#include "support/TestBundles.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
using test::Describe;
using test::HostResult;
using test::RunHalHost;

const std::string kBundle = test::QuendrelBundle();
const std::string kCompanion = test::CompanionApp();

bool Lists(const HostResult& r, int devices)
{
    return r.Out.find(", " + std::to_string(devices) + " device(s)") != std::string::npos;
}

TEST(SandboxEndToEndTest, ARefusedLookAtTheCompanionKeepsTheDevices)
{
    // ThreadSanitizer's runtime starts a thread of its own in the supervised child before the
    // sandbox is applied, and Landlock binds only the thread that applies it: hal-host refuses.
    if (std::string_view(QUENDREL_SANITIZER) == "tsan")
        GTEST_SKIP() << "the ThreadSanitizer runtime's own thread keeps the sandbox from applying";
    quendrel::test::TempFolder folder;
    const fs::path companion = test::CopyOfCompanion(folder.Path(), "Apps");
    const std::string state = (folder / "state").string();
    // Registered without the sandbox: the plug-in found it and stored the path.
    HostResult r = RunHalHost(
        {"set", kBundle, "1", "qdlp", companion.string(), "--state", state, "--wait", "60"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);

    // Under the sandbox a fresh plug-in's first look at the path is refused: the devices stay.
    r = RunHalHost({"info", kBundle, "--state", state, "--sandbox", "--wait", "10"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(Lists(r, 4)) << Describe(r);
    EXPECT_NE(r.Err.find("sandbox: Landlock ABI "), std::string::npos) << Describe(r);
    EXPECT_NE(r.Err.find("sandbox: allows " + fs::absolute(kBundle).lexically_normal().string() +
                         " (read)"),
              std::string::npos)
        << Describe(r);
    EXPECT_EQ(r.Err.find(companion.string()), std::string::npos)
        << "the companion is not among the allowed paths\n"
        << Describe(r);

    // A run under the sandbox records from the microphone and writes its recording and state.
    const fs::path recording = folder / "out" / "mic.wav";
    fs::create_directories(recording.parent_path());
    r = RunHalHost({"run", kBundle, "--state", state, "--sandbox", "--clock", "virtual", "--record",
                    "Quendrel Microphone=" + recording.string(), "--seconds", "0.5", "--register",
                    companion.string()});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(fs::is_regular_file(recording)) << Describe(r);
    EXPECT_NE(r.Out.find("sandbox: allows " + recording.parent_path().string() +
                         " (read, write, create and remove files)"),
              std::string::npos)
        << Describe(r);

    // Gone is still gone under the sandbox: a missing file is not a refused one.
    fs::rename(companion.parent_path(), folder / "Gone");
    r = RunHalHost({"info", kBundle, "--state", state, "--sandbox", "--wait", "2"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(Lists(r, 0)) << Describe(r);
}

}  // namespace
}  // namespace halhost
