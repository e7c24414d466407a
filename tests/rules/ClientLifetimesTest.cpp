// Clients with lifetimes on our bundle in virtual time: players on the feed and recorders on the
// microphone join and leave the running devices, and a client changes its device's buffer frame
// size mid-run. Each recording is compared sample by sample with what the cycle model says it
// must hold, worked out here cycle by cycle: a cycle at frame N of B frames plays its started
// players' next B frames into the loop's sample times [N + B, N + 2B) (the last write of a sample
// time wins; a sample time no cycle wrote is silence) and its started recorders take the sample
// times [N - B, N) as their next B frames; an absent recorder's frames are silence, and a device
// with no client started runs no cycle. Joins, leaves and changes of B take effect at the first
// cycle at or after their frame, so the delay is 2B of the B in force, and at a change of B the
// frames around the switch come out exactly as that schedule of writes and reads makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "audio/AudioFile.hpp"
#include "audio/TestSound.hpp"
#include "product/ProductTable.hpp"
#include "support/HostProcess.hpp"
#include "support/TempFolder.hpp"
#include "support/TestBundles.hpp"

namespace
{

using halhost::test::HostResult;
using halhost::test::RunHalHost;
using nlohmann::json;

constexpr double kRate = 48000.0;
constexpr std::int64_t kRunFrames = 96000;  // --seconds 2
const std::string kFeed = quendrel::product::kMicrophoneFeed.UID;
const std::string kMicrophone = quendrel::product::kMicrophone.UID;

struct Client
{
    bool Player = true;
    double From = 0.0;                                      // seconds
    std::optional<double> Until;                            // seconds
    std::optional<std::pair<double, std::uint32_t>> SetsB;  // at seconds, frames
};

struct Scenario
{
    const char* Name;
    std::uint32_t B;
    std::vector<Client> Clients;  // players first, then recorders (the client numbers)
};

std::int64_t FrameAt(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * kRate));
}

bool Present(const Client& client, std::int64_t position)
{
    return FrameAt(client.From) <= position && (!client.Until || FrameAt(*client.Until) > position);
}

// What each recorder must hold, from the cycle schedule of both devices.
std::vector<std::vector<float>> Expected(const Scenario& scenario,
                                         const std::vector<halhost::StereoAudio>& sounds)
{
    std::map<std::int64_t, std::pair<float, float>> loop;  // sample time -> the last write
    std::vector<std::vector<float>> recordings;
    for (const Client& client : scenario.Clients)
        if (!client.Player)
            recordings.emplace_back(2 * kRunFrames, 0.0f);
    const std::int64_t end =
        (kRunFrames + scenario.B - 1) / scenario.B * static_cast<std::int64_t>(scenario.B);
    // Both devices share the grid's first cycle; the feed runs first at a common host time, and
    // every write of a sample time comes before any read of it, so the feed goes first whole.
    for (bool feed : {true, false})
    {
        std::uint32_t b = scenario.B;
        std::map<const Client*, bool> changed;
        for (std::int64_t position = 0; position < end; position += b)
        {
            std::vector<const Client*> started;
            for (const Client& client : scenario.Clients)
            {
                if (client.Player != feed)
                    continue;
                if (client.SetsB && !changed[&client] && FrameAt(client.SetsB->first) <= position)
                {
                    changed[&client] = true;
                    b = client.SetsB->second;
                }
                if (Present(client, position))
                    started.push_back(&client);
            }
            if (started.empty())
                continue;
            for (std::int64_t k = 0; k < b; ++k)
            {
                if (feed)
                {
                    float mix[2] = {0.0f, 0.0f};
                    for (const Client* client : started)
                    {
                        const auto& sound =
                            sounds[static_cast<std::size_t>(client - &scenario.Clients[0])];
                        const std::int64_t p = position + k;
                        if (p < static_cast<std::int64_t>(sound.Frames()))
                            for (int c = 0; c < 2; ++c)
                                mix[c] += sound.Samples[2 * p + c];
                    }
                    loop[position + b + k] = {std::clamp(mix[0], -1.0f, 1.0f),
                                              std::clamp(mix[1], -1.0f, 1.0f)};
                    continue;
                }
                const std::int64_t r = position + k;
                if (r >= kRunFrames)
                    break;
                const auto written = loop.find(position - b + k);
                std::size_t n = 0;
                for (const Client& client : scenario.Clients)
                {
                    if (client.Player)
                        continue;
                    if (std::find(started.begin(), started.end(), &client) != started.end() &&
                        written != loop.end())
                    {
                        recordings[n][2 * r] = written->second.first;
                        recordings[n][2 * r + 1] = written->second.second;
                    }
                    ++n;
                }
            }
        }
    }
    return recordings;
}

// Shown by name in the test's output.
void PrintTo(const Scenario& scenario, std::ostream* os)
{
    *os << scenario.Name;
}

class ClientLifetimes : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(ClientLifetimes, EachRecordingHoldsExactlyWhatTheCycleModelSays)
{
    const Scenario& scenario = GetParam();
    quendrel::test::TempFolder folder;
    std::vector<std::string> args = {"run",
                                     halhost::test::QuendrelBundle(),
                                     "--clock",
                                     "virtual",
                                     "--seconds",
                                     "2",
                                     "--buffer-frames",
                                     std::to_string(scenario.B),
                                     "--input-safety",
                                     "0",
                                     "--output-safety",
                                     "0",
                                     "--register",
                                     halhost::test::CompanionApp(),
                                     "--json",
                                     "--state",
                                     (folder / "state").string()};
    std::vector<halhost::StereoAudio> sounds;
    std::vector<std::filesystem::path> recordings;
    for (std::size_t i = 0; i < scenario.Clients.size(); ++i)
    {
        const Client& client = scenario.Clients[i];
        const std::string number = std::to_string(i + 1);
        if (client.Player)
        {
            sounds.push_back(halhost::MakeTestSound(kRate, 2.0, 11 + static_cast<int>(i), false));
            const auto in = folder / ("in" + number + ".wav");
            halhost::WriteWavFile(in, sounds.back());
            args.insert(args.end(), {"--play", kFeed + "=" + in.string()});
        }
        else
        {
            sounds.emplace_back();
            recordings.push_back(folder / ("out" + number + ".wav"));
            args.insert(args.end(), {"--record", kMicrophone + "=" + recordings.back().string()});
        }
        if (client.From > 0 || client.Until)
            args.insert(args.end(),
                        {"--lifetime", number + ":" + std::to_string(client.From) + ":" +
                                           (client.Until ? std::to_string(*client.Until) : "")});
        if (client.SetsB)
            args.insert(args.end(),
                        {"--buffer-change", number + ":" + std::to_string(client.SetsB->first) +
                                                ":" + std::to_string(client.SetsB->second)});
    }
    const HostResult r = RunHalHost(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const json report = json::parse(r.Out);
    for (const json& device : report["devices"])
        EXPECT_TRUE(device["findings"].empty()) << device.dump(1);

    const std::vector<std::vector<float>> want = Expected(scenario, sounds);
    ASSERT_EQ(want.size(), recordings.size());
    for (std::size_t n = 0; n < recordings.size(); ++n)
    {
        const halhost::StereoAudio back = halhost::ReadAudioFile(recordings[n], kRate);
        ASSERT_EQ(back.Frames(), static_cast<std::size_t>(kRunFrames));
        std::size_t wrong = 0, sound = 0, silence = 0;
        std::int64_t firstWrong = -1;
        for (std::size_t i = 0; i < back.Samples.size(); ++i)
        {
            if (back.Samples[i] != want[n][i] && wrong++ == 0)
                firstWrong = static_cast<std::int64_t>(i / 2);
            (want[n][i] != 0.0f ? sound : silence) += 1;
        }
        EXPECT_EQ(wrong, 0u) << "recording " << n + 1 << ": first wrong frame " << firstWrong
                             << " (got " << back.Samples[2 * std::max<std::int64_t>(firstWrong, 0)]
                             << ", want " << want[n][2 * std::max<std::int64_t>(firstWrong, 0)]
                             << ")";
        // Each scenario has both audio and the silence its lifetimes make.
        EXPECT_GT(sound, 0u);
        EXPECT_GT(silence, 0u);
    }
}

Client Player(double from = 0.0, std::optional<double> until = std::nullopt)
{
    return Client{true, from, until, std::nullopt};
}
Client Recorder(double from = 0.0, std::optional<double> until = std::nullopt)
{
    return Client{false, from, until, std::nullopt};
}
Client SettingB(Client client, double at, std::uint32_t frames)
{
    client.SetsB = std::make_pair(at, frames);
    return client;
}

INSTANTIATE_TEST_SUITE_P(
    OurBundle,
    ClientLifetimes,
    ::testing::Values(
        Scenario{"RecorderJoinsLate", 512, {Player(), Recorder(0.5)}},
        Scenario{"RecorderLeavesEarly", 512, {Player(), Recorder(0.0, 1.2)}},
        Scenario{"SecondRecorderJoinsMidRun", 512, {Player(), Recorder(), Recorder(0.7)}},
        Scenario{"PlayerLeavesThenAnotherJoins", 512, {Player(0.0, 0.9), Player(1.4), Recorder()}},
        Scenario{"PlayersOverlap", 256, {Player(0.0, 1.3), Player(0.6), Recorder(0.2, 1.8)}},
        Scenario{"BufferShrinks512To256",
                 512,
                 {SettingB(Player(), 0.8, 256), SettingB(Recorder(), 0.8, 256)}},
        Scenario{"BufferGrows256To1024",
                 256,
                 {SettingB(Player(), 0.8, 1024), SettingB(Recorder(), 0.8, 1024)}},
        Scenario{"OnlyTheFeedsBufferGrows", 512, {SettingB(Player(), 0.75, 1024), Recorder()}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.Name); });

// A second recorder gets the same data as the first from its join on.
TEST(ClientLifetimes, ALateRecorderGetsTheFirstOnesDataFromItsJoinOn)
{
    quendrel::test::TempFolder folder;
    const halhost::StereoAudio sound = halhost::MakeTestSound(kRate, 2.0, 5, false);
    const auto in = folder / "in.wav";
    halhost::WriteWavFile(in, sound);
    const auto first = folder / "first.wav";
    const auto second = folder / "second.wav";
    const HostResult r =
        RunHalHost({"run", halhost::test::QuendrelBundle(), "--clock", "virtual", "--seconds", "2",
                    "--register", halhost::test::CompanionApp(), "--play",
                    kFeed + "=" + in.string(), "--record", kMicrophone + "=" + first.string(),
                    "--record", kMicrophone + "=" + second.string(), "--lifetime",
                    "3:0.7:", "--state", (folder / "state").string()});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const halhost::StereoAudio a = halhost::ReadAudioFile(first, kRate);
    const halhost::StereoAudio b = halhost::ReadAudioFile(second, kRate);
    ASSERT_EQ(a.Frames(), b.Frames());
    // The join takes effect at the first cycle (of 512) at or after 0.7 s.
    const std::size_t join = (static_cast<std::size_t>(FrameAt(0.7)) + 511) / 512 * 512;
    std::size_t before = 0, differ = 0;
    for (std::size_t i = 0; i < a.Samples.size(); ++i)
    {
        if (i < 2 * join)
            before += b.Samples[i] != 0.0f;
        else
            differ += a.Samples[i] != b.Samples[i];
    }
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(differ, 0u);
    EXPECT_TRUE(std::any_of(b.Samples.begin() + 2 * join, b.Samples.end(),
                            [](float s) { return s != 0.0f; }));
}

// Client times that name no client, leave before they join, or set an impossible size are
// refused as usage errors before any IO.
TEST(ClientLifetimes, BadClientTimesAreRefusedBeforeIo)
{
    quendrel::test::TempFolder folder;
    const halhost::StereoAudio sound = halhost::MakeTestSound(kRate, 0.1, 3, false);
    const auto in = folder / "in.wav";
    halhost::WriteWavFile(in, sound);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--lifetime", "3:0:1"},        {"--lifetime", "0:0:1"},
        {"--lifetime", "1:1:0.5"},      {"--lifetime", "1:x:"},
        {"--lifetime", "1:0"},          {"--buffer-change", "1:0.5:8"},
        {"--buffer-change", "2:0:512"}, {"--buffer-change", "1:0.5:300.5"},
    };
    for (const auto& [option, value] : cases)
    {
        const HostResult r =
            RunHalHost({"run", halhost::test::QuendrelBundle(), "--clock", "virtual", "--seconds",
                        "0.1", "--play", kFeed + "=" + in.string(), option, value, "--state",
                        (folder / "state").string()});
        EXPECT_EQ(r.ExitCode, 2) << option << " " << value << ": " << r.Out << r.Err;
        EXPECT_NE(r.Err.find(option), std::string::npos) << r.Err;
        EXPECT_EQ((r.Out + r.Err).find("playing"), std::string::npos) << r.Out << r.Err;
    }
}

}  // namespace
