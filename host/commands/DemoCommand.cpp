// demo: the project's main job. With a scratch state folder and the project's own bundle: show
// the devices withdrawn at load, register the example companion (product/), show them
// back, loop a sound through each pair and check what came back.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "audio/LoopbackCheck.hpp"
#include "audio/TestSound.hpp"
#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "core/Counted.hpp"
#include "core/HostError.hpp"
#include "core/ScratchFolder.hpp"
#include "core/SignalName.hpp"
#include "core/TerminalText.hpp"
#include "io/Interrupt.hpp"
#include "product/QuendrelPlugin.hpp"
#include "props/FourCC.hpp"
#include "props/ValueJson.hpp"
#include "tasks/IoDrive.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

// The demo's text, said as each step happens; nothing of it with --json, where one object
// says it all at the end.
class DemoText
{
public:
    explicit DemoText(bool quiet) : quiet_(quiet) {}

    // The hidden object pointer counts as argument 1, so the format is argument 2 and its values
    // start at 3. The attribute lets the compiler check each call's values against its format.
    [[gnu::format(printf, 2, 3)]] void Say(const char* format, ...) const;
    void ListDevices(const ObjectTree& tree) const;

private:
    bool quiet_;
};

// Formats into a string first instead of straight to standard output, because the finished text
// still has to be escaped. That takes two passes over the arguments, one to measure and one to
// write.
void DemoText::Say(const char* format, ...) const
{
    if (quiet_)
        return;
    va_list args;
    va_start(args, format);
    // The measuring call uses up args, and a va_list cannot be read a second time, so the copy is
    // made before it.
    va_list again;
    va_copy(again, args);
    // With no buffer, vsnprintf returns the length it would need without the terminator. A
    // negative result, its sign of failure, becomes 0 and so an empty text.
    std::string text(
        static_cast<std::size_t>(std::max(0, std::vsnprintf(nullptr, 0, format, args))), '\0');
    // The extra one is for the terminator, which lands on the string's own closing null.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    va_end(args);
    // Paths and names escaped; the lines stay lines.
    std::size_t start = 0;
    // Cuts the text at its newlines, escapes each piece and puts the newline back: "a\nb\n" prints
    // "a" and "b" as two lines and leaves an empty rest.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        std::printf("%s\n", EscapeControls(text.substr(start, end - start)).c_str());
    // What follows the last newline, empty when the text ends in one. fputs takes it as plain
    // text, so a percent sign in a name is not read as a format.
    std::fputs(EscapeControls(text.substr(start)).c_str(), stdout);
    // Each step as it happens, also when standard output is a pipe or a file.
    std::fflush(stdout);
}

void DemoText::ListDevices(const ObjectTree& tree) const
{
    if (tree.Devices.empty())
        Say("   (no devices)\n");
    // The quotes take two of the 26 columns, so a name of more than 24 bytes pushes the rest of
    // its line to the right; it is not cut. The temporary strings behind the c_str() pointers live
    // until the call has returned.
    for (const DeviceNode& device : tree.Devices)
        Say("   %-26s %-6s %s, uid %s\n", ("\"" + device.Name + "\"").c_str(),
            device.DirectionText().c_str(), device.Hidden ? "hidden" : "visible",
            device.UID.c_str());
}

// One loopback pair as the demo ran it, judged at the delay the cycle model predicts; what the
// host skipped may stand as silence.
struct PairReport
{
    std::string Title;
    // Empty for the microphone pair, whose sound must come back unscaled.
    std::optional<float> Gain;
    // In frames, or -1 when one of the two devices has no report.
    std::int64_t Predicted = 0;
    fs::path PlayedFile;
    fs::path RecordedFile;
    std::uint64_t SkippedCycles = 0;  // late wake-ups on either device (real time only)
    // End is one past the last lost frame, and the ranges are not merged.
    std::vector<FrameRange> Lost;     // the recording's frames those skips lost
    std::uint64_t Frames = 0;         // recorded
    LoopbackResult Result;
};

// What the demo found, one record: the text and the JSON printers show it, and whether it
// passed is its verdict.
struct DemoReport
{
    ClockKind Clock = ClockKind::Real;
    std::uint32_t BufferFrames = 0;
    // The microphone feed's rate, used for both pairs.
    double Rate = 0.0;
    std::vector<PairReport> Pairs;
    fs::path Out;  // the recordings' folder, absolute

    // An empty list would pass too, so the verdict counts on RunDemo having added its two pairs.
    bool Passed() const
    {
        return std::all_of(Pairs.begin(), Pairs.end(),
                           [](const PairReport& pair) { return pair.Result.Exact; });
    }
};

// Prints the last frame of a range, not its exclusive end: {0, 512} and {1024, 1536} give "0-511,
// 1024-1535".
std::string RangesText(const std::vector<FrameRange>& ranges)
{
    std::string text;
    for (const FrameRange& range : ranges)
        text += (text.empty() ? "" : ", ") + std::to_string(range.Begin) + "-" +
                std::to_string(range.End - 1);
    return text;
}

void PrintPair(const DemoText& text, const PairReport& pair, double rate)
{
    const LoopbackResult& result = pair.Result;
    // Where the played sound's first frame (never silent) was heard.
    const std::int64_t heard = result.FirstSound;
    text.Say("   %s\n", pair.Title.c_str());
    // With nothing heard there is no delay to show and nothing to compare, so the pair ends here,
    // before the file paths.
    if (!result.Found)
    {
        text.Say("     nothing came back (the recording is silent)\n");
        return;
    }
    // At a rate of 48000, a delay of 1024 frames is 21.333 ms.
    text.Say("     delay %lld frames = %.3f ms (the cycle model predicts %lld)\n",
             static_cast<long long>(heard), 1000.0 * heard / rate,
             static_cast<long long>(pair.Predicted));
    // The comparison was made at the predicted delay, not at the one heard, so a shifted sound
    // needs this line to explain its mismatches. Predicted 1024 and heard 1030 prints "6 frames
    // later".
    if (heard != pair.Predicted)
        text.Say(
            "     judged at the predicted %lld frames: the sound is first heard %lld frames %s\n",
            static_cast<long long>(pair.Predicted),
            static_cast<long long>(std::llabs(heard - pair.Predicted)),
            heard > pair.Predicted ? "later" : "earlier");
    // Nine significant digits are enough to tell any two floats apart, so the printed gain names
    // the exact value used in the comparison.
    if (pair.Gain)
        text.Say(
            "     recording equals the played audio x %.9g (the volume's read-back "
            "scalar, clamped to [-1, 1]) bit for bit: %s\n",
            *pair.Gain, result.Exact ? "yes" : "NO");
    else
        text.Say("     recording equals the played audio bit for bit: %s\n",
                 result.Exact ? "yes" : "NO");
    // Dropped counts samples of a stereo sound, hence the halving: 1024 samples are 512 frames.
    // Silence in skipped cycles is reported even when the pair passes.
    if (result.Dropped > 0)
        text.Say(
            "     %s came back as silence in the %s the host skipped (recording frames %s)%s\n",
            Counted(result.Dropped / 2, "frame", "frames").c_str(),
            Counted(pair.SkippedCycles, "cycle", "cycles").c_str(), RangesText(pair.Lost).c_str(),
            result.Exact ? "; every other frame is exact" : "");
    // A pair can fail in two ways: samples differ, or none differs but the recording is too short
    // to hold the whole sound. The second case has no first mismatch to name.
    if (!result.Exact && result.Mismatches > 0)
        text.Say(
            "     %s from the played audio at the predicted delay, the first at played "
            "frame %lld\n",
            (Counted(result.Mismatches, "sample differs", "samples differ")).c_str(),
            static_cast<long long>(result.FirstMismatch));
    else if (!result.Exact)
        text.Say("     the recording ends before the whole sound came back\n");
    text.Say("     played %s\n     recorded %s\n", pair.PlayedFile.c_str(),
             pair.RecordedFile.c_str());
}

// Continues the numbering of the steps that RunDemo prints. The numbers are part of the texts, so
// a step added there means renumbering here as well.
void PrintDemoText(const DemoText& text, const DemoReport& report)
{
    text.Say("6. results:\n");
    for (const PairReport& pair : report.Pairs)
        PrintPair(text, pair, report.Rate);
    text.Say("   recordings in %s\n", report.Out.c_str());
}

// Holds the same record as the text, with the verdict under "passed".
nlohmann::json DemoJson(const DemoReport& report)
{
    nlohmann::json json = {{"clock", report.Clock == ClockKind::Virtual ? "virtual" : "real"},
                           {"buffer_frames", report.BufferFrames},
                           {"pairs", nlohmann::json::array()}};
    for (const PairReport& pair : report.Pairs)
    {
        const LoopbackResult& result = pair.Result;
        nlohmann::json entry = {{"title", pair.Title},
                                {"rate", report.Rate},
                                {"frames", pair.Frames},
                                {"predicted_delay", pair.Predicted},
                                {"first_sound", result.FirstSound},
                                {"bit_exact", result.Exact},
                                {"mismatched_samples", result.Mismatches},
                                {"silent_lost_frames", result.Dropped / 2},
                                {"skipped_cycles", pair.SkippedCycles},
                                {"played", pair.PlayedFile.string()},
                                {"recorded", pair.RecordedFile.string()}};
        // Given half-open as stored, unlike the text report: "begin" 0 and "end" 512 here are
        // "0-511" there.
        nlohmann::json lost = nlohmann::json::array();
        for (const FrameRange& range : pair.Lost)
            lost.push_back({{"begin", range.Begin}, {"end", range.End}});
        entry["gaps"] = lost;
        // The key is left out for a pair without a gain, so a reader must test for it.
        if (pair.Gain)
            entry["gain"] = *pair.Gain;
        json["pairs"].push_back(entry);
    }
    json["out"] = report.Out.string();
    json["passed"] = report.Passed();
    return json;
}

// The recording's frames lost to skipped cycles: the input device's own, and the output
// device's moved by the loop's delay (what it never played never came back).
std::vector<FrameRange> LostFrames(const std::vector<DeviceIoReport>& reports,
                                   AudioObjectID output,
                                   AudioObjectID input,
                                   std::int64_t delay)
{
    // Filled in the order of the reports. A stretch lost on both devices can appear twice or
    // overlap.
    std::vector<FrameRange> lost;
    for (const DeviceIoReport& report : reports)
    {
        if (report.Device == input)
            for (const FrameRange& range : report.Skipped.Ranges())
                lost.push_back(range);
        // With a delay of 1024, output frames 512 to 1024 that were never played are missing from
        // the recording at 1536 to 2048.
        if (report.Device == output)
            for (const FrameRange& range : report.Skipped.Ranges())
                lost.push_back({range.Begin + delay, range.End + delay});
    }
    return lost;
}

// Adds up the resyncs of the pair's two devices and ignores the other pair's. Late wake-ups on
// both devices count separately, even when they fall together.
std::uint64_t SkippedCycles(const std::vector<DeviceIoReport>& reports,
                            AudioObjectID output,
                            AudioObjectID input)
{
    std::uint64_t skipped = 0;
    for (const DeviceIoReport& report : reports)
        if (report.Device == output || report.Device == input)
            skipped += report.Resyncs;
    return skipped;
}

std::int64_t PredictedDelay(const std::vector<DeviceIoReport>& reports,
                            AudioObjectID output,
                            AudioObjectID input)
{
    // Both point into reports and stay null until their device turns up.
    const DeviceIoReport* out = nullptr;
    const DeviceIoReport* in = nullptr;
    for (const DeviceIoReport& report : reports)
    {
        if (report.Device == output)
            out = &report;
        if (report.Device == input)
            in = &report;
    }
    // The delay depends on the geometry of both devices, so with one missing there is nothing to
    // compute.
    if (!out || !in)
        return -1;
    return LoopbackDelay(out->Geometry, in->Geometry);
}

// The demo's steps 1 to 5, each said as it happens, and the results judged: the devices at
// load, the registration, the volume, the sounds played and recorded, the files written.
DemoReport RunDemo(const HostOptions& options, const DemoText& printer)
{
    const DemoOptions& demo = options.Demo;
    const fs::path bundle = demo.Bundle.empty() ? DefaultBundle() : demo.Bundle;
    // Made absolute because the path is later handed to the plug-in as text and should not hang on
    // the working directory. lexically_normal only tidies the text and does not touch the disk.
    const fs::path companion =
        fs::absolute(demo.Companion.empty() ? ExampleCompanion() : demo.Companion)
            .lexically_normal();
    // With an error code passed in, a file system problem gives false and not an exception, so it
    // ends in the same message. The check comes before the plug-in is loaded.
    std::error_code ec;
    if (!fs::is_regular_file(companion / "Contents" / "Info.plist", ec))
        throw HostError(ExitCode::Bundle,
                        "companion bundle " + companion.string() + ": no Contents/Info.plist");
    // An existing folder is no error here, which is why access() has to ask about writing. Asking
    // now makes a bad folder fail before any sound is played and not after.
    fs::create_directories(demo.Out, ec);
    if (ec || access(demo.Out.c_str(), W_OK) != 0)
        throw HostError(ExitCode::AudioFile,
                        "output folder " + demo.Out.string() + " cannot be written");

    // A state folder that is set but was not given by the user counts as absent, so the demo does
    // not register its example companion in the usual state.
    const bool scratchState = options.StateFolder.empty() || !options.StateGiven;
    // A state folder of its own, removed when the demo ends.
    std::optional<ScratchFolder> scratch;
    // Declared before the session handle and so destroyed after it, also when an exception unwinds
    // this function.
    if (scratchState)
        scratch.emplace("hal-host-demo");
    const fs::path state = scratchState ? scratch->Path() : options.StateFolder;
    SessionOpening how = OpeningOf(options);
    // Has to be set before Session::Open, which takes the clock along with the other settings.
    how.Clock = ClockChoice{demo.Clock, Timebase{}};
    auto session = Session::Open(bundle, state, how);
    const auto wait = WaitOf(options);

    printer.Say("hal-host demo (%s time, buffer %u frames)\n",
                demo.Clock == ClockKind::Virtual ? "virtual" : "real", demo.Geometry.BufferFrames);
    printer.Say("1. loaded %s; state in %s\n", bundle.c_str(), state.c_str());
    // Taken before the registration, so it shows what the plug-in published by itself.
    const ObjectTree atLoad = session->Tree();
    if (atLoad.Devices.empty())
        printer.Say("   devices at load: none (withdrawn: no companion application in %s)\n",
                    product::kApplicationsFolder);
    else
        printer.Say("   devices at load: %zu (a companion application is already present)\n",
                    atLoad.Devices.size());
    printer.ListDevices(atLoad);

    printer.Say("2. registering %s through '%s' on the plug-in object\n", companion.c_str(),
                FourCCText(product::kAppPathProperty).c_str());
    RequireAppPath(*session, companion.string(), wait);
    // All four devices must turn up before the demo goes on, each lookup with the full wait. The
    // code below relies on it, since it uses their ids and tree entries without testing them.
    for (const char* uid : {product::kMicrophone.UID, product::kMicrophoneFeed.UID,
                            product::kSpeaker.UID, product::kSpeakerTap.UID})
        RequireObject(*session, uid, wait);
    session->WaitIdle(std::chrono::seconds(10));
    printer.Say("3. devices back after the device-list notification:\n");
    printer.ListDevices(session->Tree());

    // One snapshot, taken after the lookups above, supplies the names and the rate for the rest of
    // the demo.
    const ObjectTree tree = session->Tree();
    const AudioObjectID microphone = session->FindObject(product::kMicrophone.UID);
    const AudioObjectID feed = session->FindObject(product::kMicrophoneFeed.UID);
    const AudioObjectID speaker = session->FindObject(product::kSpeaker.UID);
    const AudioObjectID tap = session->FindObject(product::kSpeakerTap.UID);
    // Dereferences the found device without a test, so it may only be given ids that are in this
    // snapshot.
    auto quoted = [&tree](AudioObjectID device)
    { return "\"" + tree.FindDevice(device)->Name + "\""; };

    // The speaker's volume: the kit quantises it, so the gain is what it reads back.
    PropertyTarget volume;
    volume.Object = product::kSpeaker.UID;
    volume.Selector = "lcsv";
    volume.Scope = "outp";
    const ResolvedProperty speakerVolume = ResolveProperty(*session, volume, wait);
    WriteProperty(*session, speakerVolume, {"0.5"});
    // Reads the very object and address just written, so the value belongs to the same volume.
    const PropertyData readBack =
        session->Access().Read(speakerVolume.Object, speakerVolume.Address);
    float gain = 1.0f;
    // The size test protects the copy below, which needs a whole float.
    if (!readBack.Ok() || readBack.Bytes.size() < sizeof gain)
        throw HostError(ExitCode::Value, "reading " + speakerVolume.Name + " failed");
    // The bytes are raw storage, and copying them avoids reading them through a float pointer.
    std::memcpy(&gain, readBack.Bytes.data(), sizeof gain);
    printer.Say("4. set %s volume to 0.5; it reads back %.9g\n", quoted(speaker).c_str(), gain);

    // The feed's rate is used for both sounds and both recordings, so the demo counts on its four
    // devices running at one rate.
    const double rate = tree.FindDevice(feed)->SampleRate;
    const StereoAudio micSound = MakeTestSound(rate, demo.Seconds, 7, false);
    const StereoAudio speakerSound = MakeTestSound(rate, demo.Seconds, 11, true);
    // The sound comes back late, so the recording runs four buffers longer than it: 2048 more
    // frames with a buffer of 512. A longer delay would cut off the sound's end. The ull suffix
    // makes the product 64 bits wide.
    const std::uint64_t frames = micSound.Frames() + 4ull * demo.Geometry.BufferFrames;
    // Shared with the plans below, so the recordings can still be read here after the IO has
    // ended.
    auto micRecord = std::make_shared<RecordSink>(rate, frames);
    auto tapRecord = std::make_shared<RecordSink>(rate, frames);
    // Each client has either a source to play or a sink to record into; the other pointer is null.
    const std::vector<ClientPlan> plans = {
        {feed, std::make_shared<PlaySource>(micSound), nullptr},
        {microphone, nullptr, micRecord},
        {speaker, std::make_shared<PlaySource>(speakerSound), nullptr},
        {tap, nullptr, tapRecord},
    };
    printer.Say("5. playing %.2f s into %s and %s while recording %s and %s\n", demo.Seconds,
                quoted(feed).c_str(), quoted(speaker).c_str(), quoted(microphone).c_str(),
                quoted(tap).c_str());
    const auto reports =
        PlayAndRecord(*session, plans, demo.Geometry, RunLength{std::nullopt, frames});
    // Asked before anything is judged, because an interrupted run leaves short recordings that
    // would read as a failed loopback.
    if (const int signal = InterruptSignal(); signal != 0)
        throw HostError(static_cast<ExitCode>(InterruptExitCode(signal)),
                        std::string("interrupted by ") + SignalName(signal) +
                            "; the demo's scratch state is removed");

    const fs::path out = demo.Out;
    DemoReport report;
    report.Clock = demo.Clock;
    report.BufferFrames = demo.Geometry.BufferFrames;
    report.Rate = rate;
    report.Out = fs::absolute(out).lexically_normal();
    // One pair: played into `output`, recorded from `input`, written and judged.
    const auto pairOf = [&](const std::string& kind, AudioObjectID output, AudioObjectID input,
                            std::optional<float> pairGain, const char* playedFile,
                            const char* recordedFile, const StereoAudio& played,
                            const RecordSink& recorded)
    {
        PairReport pair;
        pair.Title = kind + " pair: " + quoted(output) + " -> " + quoted(input);
        pair.Gain = pairGain;
        // Has to be set before Lost and Result, which are both worked out from it.
        pair.Predicted = PredictedDelay(reports, output, input);
        pair.PlayedFile = out / playedFile;
        pair.RecordedFile = out / recordedFile;
        pair.SkippedCycles = SkippedCycles(reports, output, input);
        pair.Lost = LostFrames(reports, output, input, pair.Predicted);
        // At the devices' own rate, as they played and recorded them.
        WriteWavFile(pair.PlayedFile, played);
        // Both files are written before the judging, so they are there to listen to when the pair
        // fails.
        WriteWavFile(pair.RecordedFile, recorded.Audio());
        pair.Frames = recorded.Audio().Frames();
        pair.Result =
            CheckLoopbackAt(played, recorded.Audio(), pair.Gain, pair.Predicted, pair.Lost);
        return pair;
    };
    report.Pairs.push_back(pairOf("microphone", feed, microphone, std::nullopt, "feed-played.wav",
                                  "microphone-recorded.wav", micSound, *micRecord));
    // Judged with the gain read back and not with the 0.5 that was asked for, since the volume may
    // have been rounded.
    report.Pairs.push_back(pairOf("speaker", speaker, tap, gain, "speaker-played.wav",
                                  "speaker-tap-recorded.wav", speakerSound, *tapRecord));
    // Closed before the report is returned, so a storage failure throws and the demo cannot go on
    // to say that it passed.
    CloseSession(*session);
    return report;
}

}  // namespace

bool DemoCommand(const HostOptions& options)
{
    // With --json the printer stays silent, so the calls to it below need no test of their own.
    const DemoText printer(options.Demo.Json);
    // An interrupt ends the IO; the demo then unwinds, and the scratch state goes with it.
    InterruptScope interruptScope;
    // The scratch state folder is already gone when this returns; the report holds all that the
    // printing needs.
    const DemoReport report = RunDemo(options, printer);
    PrintDemoText(printer, report);
    const bool ok = report.Passed();
    printer.Say("%s\n", ok ? "demo passed" : "demo FAILED");
    // Printed directly, since the printer is silent in this case, and also when the demo failed:
    // the object then says so under "passed".
    if (options.Demo.Json)
        std::printf("%s\n", JsonText(DemoJson(report)).c_str());
    // Dispatch turns false into the Failure exit code.
    return ok;
}

}  // namespace halhost
