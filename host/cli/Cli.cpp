/*
 * Turns hal-host's command line into one HostOptions, or prints help, a version or a usage error
 * and returns nothing but an exit code. A Parser declares the subcommands with CLI11, binding
 * their options partly to HostOptions directly and partly to plain word structs. After CLI11 has
 * parsed, ParseHostArgs runs the Finish step of the chosen command, which turns the raw words into
 * typed values and checks rules that span several options. Those steps report trouble as a
 * UsageProblem, where an empty one means all is well. CLI11 writes through references into the
 * Parser, so it has to stay alive and in place from declaration to the end of parsing.
 */
#include "cli/Cli.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "core/HostError.hpp"
#include "core/Numbers.hpp"
#include "core/TerminalText.hpp"
#include "product/QuendrelPlugin.hpp"
#include "props/FourCC.hpp"
#include "props/ValueCodec.hpp"
#include "session/StateStore.hpp"

namespace halhost
{
namespace
{

// Written by hand and not derived from ExitCode, so a code that changes there has to be changed
// here too. The signal codes follow the shell's rule of 128 plus the signal number: SIGINT 2 gives
// 130, SIGTERM 15 gives 143, SIGHUP 1 gives 129, and a closed pipe, SIGPIPE 13, gives 141.
constexpr const char* kExitCodes =
    "Exit codes: 0 success, 1 a run or demo check failed or check found an error, 2 bad command "
    "line, 3 bundle not "
    "loaded, 4 unknown object or selector, 5 bad value, 6 audio file, 7 state folder, 8 the "
    "plug-in did not return from a call: at load (its factory, QueryInterface, Initialize, a "
    "read of the first look at its objects) within --wait (at least 2 s), after load within "
    "--call-timeout (or its process stopped, by SIGSTOP or the like, for as long), "
    "9 the plug-in ended its process (exit(), a crash, an abort, an exception nothing caught) in "
    "such a call or on a thread of its own (the state folder is left as it was; recordings in "
    "progress are kept up to their last frame, each named), 10 --sandbox not applied (the "
    "kernel lacks Landlock; nothing runs unsandboxed), 11 check found no device to check, 12 "
    "check could not go on; run and "
    "demo stopped by SIGINT, SIGTERM or SIGHUP exit 130, 143 or 129 once their recordings are "
    "finalised (a session that has not ended 2 s after the signal is ended, its recordings "
    "kept); a run whose report met a closed pipe keeps recording to its end and exits 141. "
    "Each session runs in a process of its own, which hal-host watches (a stop signal that "
    "process sends hal-host is not taken as the user's, and what the plug-in starts and leaves "
    "running ends with the session); with --json a session "
    "that did not finish still prints one JSON object, {\"outcome\", \"exit_code\", "
    "\"recordings_kept\", \"output\"}. In JSON a byte that is not UTF-8 is written as U+FFFD; in "
    "text, as \\xNN like a control character.";

constexpr const char* kCommonNotes =
    "Options come before \"--\", which ends them: a BUNDLE or VALUE beginning with '-' goes "
    "after it.";

constexpr const char* kCommandFooter =
    "Exit codes, the cycle model, presence, tracing and \"--\": hal-host --help.";

// First in hal-host --help: users who know pactl expect one server that every command talks to.
constexpr const char* kServerNotes =
    "Each hal-host command is an audio server of its own, with its own copy of the plug-in "
    "(there is no daemon to talk to, as pactl talks to one): watch sees only what happens in "
    "its own process (not another process's set; give watch --register or --set instead), and "
    "control values last as long as the process; only what the plug-in stores is shared, "
    "through the state folder.";

constexpr const char* kTracingNotes =
    "Tracing: --verbose shows the host's own driver calls. The plug-in's own trace (every call "
    "it serves) is built in with cmake -DQUENDREL_TRACING=ON and goes to syslog as \"[aspl] "
    "...\" lines: on Linux `journalctl -f | grep aspl` (or /var/log/syslog), on macOS `log "
    "stream --predicate 'eventMessage CONTAINS \"[aspl]\"'`.";

// Longest --wait and run --seconds (see their help).
constexpr double kLongestWait = 600.0;
constexpr double kLongestRun = 86400.0;  // a day; recordings stream to disk
constexpr double kDemoWait = 30.0;
// Bounds of --timebase (see TimebaseProblem).
constexpr std::uint32_t kLargestTimebaseTerm = 1'000'000;
// Reached by 1/25: 1e9 * 25 / 1 = 25e9. TimebaseProblem's message spells out the ratios 1/25 and
// 1000/1 as text, so it has to change together with these two bounds.
constexpr double kFastestTicksPerSecond = 25e9;
// Reached by 1000/1: 1e9 * 1 / 1000 = 1e6.
constexpr double kSlowestTicksPerSecond = 1e6;

// The loopback figure follows from the two positions. A cycle at N writes at N + B + output
// offset, and an input cycle at M reads at M - B - input offset; they meet when M = N + 2B + both
// offsets. With B = 512 and no offsets that is 1024 frames.
constexpr const char* kModelNotes =
    "Cycle model (where the platform's record is thin, this host chooses): cycles of B frames "
    "on a grid of B, 'now' N, input at N - B - input safety offset, output at N + B + output "
    "safety offset (a loopback comes back 2B + both offsets later); GetZeroTimeStamp every "
    "cycle; operations of the device as a whole (Thread, Cycle, ProcessMix, ConvertMix, "
    "WriteMix) carry the host's client ID 0.";

// Formats with %g, which drops trailing zeros: 600.0 becomes "600" and 0.05 stays "0.05", where
// std::to_string would give "600.000000". It keeps six significant digits, so 25e9 reads
// "2.5e+10"; the result is for messages, not for parsing back.
std::string Shown(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// A CLI11 check that a value is a finite number in [low, high], with a message that says which
// of the three it is not.
CLI::Validator Finite(double low, double high)
{
    // CLI11 takes the returned text as the error and an empty one as acceptance. The bounds are
    // captured by value because the validator lives on in the option after this function has
    // returned.
    return CLI::Validator(
        [low, high](std::string& text) -> std::string
        {
            // An empty result says only that the text was refused; CheckNumber is then asked for
            // the reason, so that the message can name it.
            const auto value = ParseFiniteNumber(text);
            if (!value)
                return NumberProblemText(CheckNumber(text));
            // Both ends belong to the range: with the bounds of --wait, 0 and 600 pass and 600.5
            // is refused.
            if (*value < low || *value > high)
                return "not between " + Shown(low) + " and " + Shown(high);
            return {};
        },
        "NUMBER in [" + Shown(low) + ", " + Shown(high) + "]");
}

// The same for whole numbers.
CLI::Validator Whole(std::uint64_t low, std::uint64_t high)
{
    // Works on the digits as an integer and not through a double, so that large values near the
    // top of the 64-bit range compare exactly.
    return CLI::Validator(
        [low, high](std::string& text) -> std::string
        {
            // Lets nothing but digits through to strtoull, which would skip leading spaces and
            // accept a sign: it turns "-1" into 18446744073709551615 without an error.
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            {
                // A text can be a good number and still not be all digits, and CheckNumber then
                // has no problem to report. That case gets its own message; the others use the
                // wording Finite uses.
                const NumberProblem problem = CheckNumber(text);
                return problem == NumberProblem::None ? "not a whole number"
                                                      : NumberProblemText(problem);
            }
            // strtoull sets errno on overflow but never clears it, so a value left by an earlier
            // call would make a good number look out of range.
            errno = 0;
            const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
            // On overflow strtoull returns the largest value, which could pass when high is that
            // large, so errno is tested as well.
            if (errno != 0 || value < low || value > high)
                return "not between " + std::to_string(low) + " and " + std::to_string(high);
            return {};
        },
        "INT in [" + std::to_string(low) + ", " + std::to_string(high) + "]");
}

std::string ClockHelp()
{
    return "real: IO threads sleep until each cycle's host time; virtual: one deterministic "
           "scheduler advances a virtual host clock as fast as the CPU allows";
}

// The text stays empty when the option is not given; ParseHostArgs relies on that to choose the
// default folder and to set StateGiven.
void AddState(CLI::App& command, std::string& state)
{
    command.add_option("--state", state,
                       "State folder holding the plug-ins' storage files (default "
                       "$XDG_STATE_HOME/hal-host, else ~/.local/state/hal-host)");
}

// capture_default_str copies the variable's value into the help text at this moment, so `wait`
// must already hold its default when the command is declared. That is how demo, with a variable of
// its own, shows a different default from the other commands.
void AddWait(CLI::App& command, double& wait)
{
    command
        .add_option("--wait", wait,
                    "Seconds to wait for devices the plug-in publishes after it starts")
        ->check(Finite(0.0, kLongestWait))
        ->capture_default_str();
}

// The membership check leaves just two possible words, which is what allows ClockOf to have no
// error case.
void AddClock(CLI::App& command, std::string& clock)
{
    command.add_option("--clock", clock, ClockHelp())
        ->check(CLI::IsMember({"real", "virtual"}))
        ->capture_default_str();
}

// A repeatable option that takes one word per occurrence, as getopt does: "--record X -- -B"
// leaves -B to the positionals instead of taking it as a second recording.
CLI::Option* OneWordEach(CLI::Option* option)
{
    // Repeating the option still adds up: --play A=x --play B=y leaves two entries in
    // RunWords::Play.
    return option->allow_extra_args(false);
}

// Takes anything but "virtual" as the real clock, so it relies on AddClock's check having refused
// other words first.
ClockKind ClockOf(const std::string& text)
{
    return text == "virtual" ? ClockKind::Virtual : ClockKind::Real;
}

}  // namespace

// Splits at the first '=', so a file name may contain one and a device name may not: "Out=a=b.wav"
// gives the device "Out" and the file "a=b.wav". Returns nothing when either side is empty.
std::optional<DeviceFile> ParseDeviceFile(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        return std::nullopt;
    return DeviceFile{text.substr(0, equals), text.substr(equals + 1)};
}

// Cuts at the first '=' and then at the last ':' to the left of it. That lets an object contain
// colons: "a:b:volume=0.5" gives the object "a:b", the selector "volume" and the value "0.5". Any
// of the three being empty makes the whole text invalid.
std::optional<PropertyAssignment> ParseAssignment(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        return std::nullopt;
    const std::string left = text.substr(0, equals);
    // Searches only the part before '=', so a colon inside the value is never taken for the
    // separator.
    const auto colon = left.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == left.size())
        return std::nullopt;
    PropertyAssignment assignment;
    assignment.Object = left.substr(0, colon);
    assignment.Selector = left.substr(colon + 1);
    const std::string value = text.substr(equals + 1);
    if (value.empty())
        return std::nullopt;
    // The whole text after '=' becomes a single word, even with spaces in it, while the set
    // command can collect several words in Values.
    assignment.Values = {value};
    return assignment;
}

// Gives no range check beyond non-zero terms; TimebaseProblem does the rest, so that a malformed
// text and an unusable ratio get different messages.
std::optional<Timebase> ParseTimebase(const std::string& text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const auto numer = ParseCount(text.substr(0, slash));
    const auto denom = ParseCount(text.substr(slash + 1));
    // Neither term may be zero: the numerator is the divisor in TimebaseProblem, and a zero
    // denominator would make a clock that never ticks.
    if (!numer || !denom || *numer == 0 || *denom == 0)
        return std::nullopt;
    return Timebase{*numer, *denom};
}

// Expects a non-zero numerator, as ParseTimebase ensures. For 125/3 the rate is 1e9 * 3 / 125 = 24
// million ticks per second, well inside the bounds. The text it returns lacks the option's name,
// which FinishRun puts in front.
UsageProblem TimebaseProblem(const Timebase& timebase)
{
    // Ticks per second are 1e9 * DENOM / NUMER. At most 25 GHz: ten years of uptime
    // (3.16e8 s) stay below 2^63 ticks. At least 1 MHz: a frame at any rate up to 1 MHz is at
    // least one tick, and the host's cycle arithmetic keeps its precision.
    const double ticksPerSecond = 1e9 * timebase.Denom / timebase.Numer;
    // The terms are limited apart from their ratio: 2000000/2000000 runs at an ordinary 1e9 ticks
    // per second and is still refused.
    if (timebase.Numer > kLargestTimebaseTerm || timebase.Denom > kLargestTimebaseTerm ||
        ticksPerSecond > kFastestTicksPerSecond || ticksPerSecond < kSlowestTicksPerSecond)
        return "ticks would run at " + Shown(ticksPerSecond) +
               " per second; NUMER/DENOM must lie between 1/25 (ten years of uptime fit in 63 "
               "bits) and 1000/1 (at least one tick per frame), each at most 1000000";
    return {};
}

namespace
{

// The words CLI11 fills in for every command, before they become HostOptions.
struct SharedWords
{
    std::string State;
    // The BUNDLE positional of every command but demo, which keeps its --bundle in DemoWords.
    // Sharing one string is fine because exactly one subcommand can be parsed.
    std::string Bundle;
};

// run's words that are parsed once CLI11 is done.
struct RunWords
{
    // The three lists keep the words as typed; FinishRun splits them, and it alone can say which
    // word is malformed.
    std::vector<std::string> Play;
    std::vector<std::string> Record;
    std::vector<std::string> Sets;
    // Empty when not given, and FinishRun then leaves the clock's timebase at its default.
    std::string Timebase;
    std::string Sleep;                      // AT:LENGTH
    std::string Configuration = "perform";  // or abort
    std::string Clock = "real";
};

// demo's words, and its own --wait (the demo waits longer than a lookup).
struct DemoWords
{
    std::string Out;
    std::string Bundle;
    std::string Companion;
    std::string Clock = "real";
    // Kept apart from HostOptions::WaitSeconds so that two defaults can exist while the commands
    // are declared. FinishDemo copies it over once demo is known to be the command.
    double Wait = kDemoWait;
};

// Like the other Declare functions, it hands CLI11 references that are written during parsing, not
// here. The returned command belongs to `app` and is valid as long as `app` is.
CLI::App* DeclareInfo(CLI::App& app, HostOptions& options, SharedWords& words)
{
    CLI::App* info = app.add_subcommand("info", "Load the bundle and print its object tree");
    info->add_option("BUNDLE", words.Bundle, "The .driver bundle")->required();
    info->add_flag("--json", options.Json, "Print JSON");
    AddState(*info, words.State);
    AddWait(*info, options.WaitSeconds);
    return info;
}

// What get and set share: the property they name.
void DeclareProperty(CLI::App& command, HostOptions& options, SharedWords& words)
{
    // CLI11 fills positionals in the order they are declared, so the order of these calls is the
    // order of the words on the command line.
    command.add_option("BUNDLE", words.Bundle, "The .driver bundle")->required();
    command
        .add_option("OBJECT", options.Target.Object,
                    "Object ID, device UID, or a device's name (a visible device's first, then a "
                    "hidden one's)")
        ->required();
    command
        .add_option("SELECTOR", options.Target.Selector,
                    "Four-character property selector, e.g. nsrt or 'lcsv'; or a control "
                    "of the device by name: volume, mute (scope from the device's "
                    "direction; a note names the control that answers)")
        ->required();
    command.add_option("--scope", options.Target.Scope, "glob, inpt or outp")
        ->check(CLI::IsMember({"glob", "inpt", "outp"}))
        ->capture_default_str();
    // The upper bound is the largest 32-bit number, 4294967295.
    command.add_option("--element", options.Target.Element, "Element (0 is main)")
        ->check(Whole(0, std::numeric_limits<std::uint32_t>::max()))
        ->capture_default_str();
    command.add_flag("--json", options.Json, "Print the value as one JSON object");
    AddState(command, words.State);
    AddWait(command, options.WaitSeconds);
}

CLI::App* DeclareGet(CLI::App& app, HostOptions& options, SharedWords& words)
{
    CLI::App* get = app.add_subcommand("get", "Read one property");
    DeclareProperty(*get, options, words);
    return get;
}

CLI::App* DeclareSet(CLI::App& app, HostOptions& options, SharedWords& words)
{
    CLI::App* set = app.add_subcommand(
        "set",
        "Write one property and read it back. Control values (volume, mute) live in the "
        "plug-in and are not persisted: a new hal-host process starts from the plug-in's "
        "defaults; only what the plug-in stores itself (such as " +
            StoredPropertyHelp() + ") is kept in the state folder");
    // Has to come before VALUE is added: VALUE takes as many words as it can get, and BUNDLE,
    // OBJECT and SELECTOR must be filled first.
    DeclareProperty(*set, options, words);
    // Not required here: "-inf" and "-nan" look like options to CLI11 and arrive as extras.
    set->add_option("VALUE", options.Values,
                    "The value: a number, on/off (true/false, 1/0), text, IDs (1 2 3), a range "
                    "(min max) or a format (rate lpcm flags bytes/packet frames/packet "
                    "bytes/frame channels bits)");
    // Without this CLI11 would end the parse with an error at "-inf". The price is that a mistyped
    // option gets through as well, so FinishSet has to sort the two apart.
    set->allow_extras();
    return set;
}

// The value words CLI11 left over; the usage problem, if any.
UsageProblem FinishSet(const CLI::App& set, HostOptions& options)
{
    // What CLI11 left over: the "--" that ends options (the words after it are already
    // positionals), numbers it took for options ("-inf"), else unknown options.
    bool ended = false;
    // Only words CLI11 could not place appear here; ordinary values such as "0.5" are already in
    // options.Values.
    for (const std::string& extra : set.remaining())
    {
        // Just the first "--" is dropped. A second one fails the next test and is reported as an
        // extra word.
        if (!ended && extra == "--")
        {
            ended = true;
            continue;
        }
        // Refuses only NotANumber. Any other verdict lets the word pass as a value, which is how
        // "-inf" gets through although it is not finite, while "-x" or "--jsn" is reported.
        if (extra.rfind("--", 0) == 0 || CheckNumber(extra) == NumberProblem::NotANumber)
            return "set: unknown option or extra word \"" + EscapeControls(extra) + "\"";
        options.Values.push_back(extra);
    }
    // Must follow the loop: in `set BUNDLE OBJECT SELECTOR -inf` the only value comes from the
    // leftovers, and Values is empty until then.
    if (options.Values.empty())
        return "set: VALUE is required";
    return {};
}

CLI::App* DeclareWatch(CLI::App& app,
                       HostOptions& options,
                       SharedWords& words,
                       std::vector<std::string>& sets)
{
    // The --set words land in Parser::watchSets, not in RunWords; ParseHostArgs passes them to
    // FinishSets after parsing.
    CLI::App* watch = app.add_subcommand(
        "watch",
        "Load the bundle and print each notification the plug-in sends (device list, any "
        "property change: time, object, selector, scope, element) as it arrives, until "
        "interrupted (Ctrl-C ends it with exit 0). It sees this process's plug-in only: a set "
        "in another hal-host process is another server's");
    watch->add_option("BUNDLE", words.Bundle, "The .driver bundle")->required();
    watch->add_flag("--json", options.Json, "One JSON object per line");
    OneWordEach(watch->add_option(
        "--register", options.Watch.Register,
        "Register a companion application bundle path through " + StoredPropertyHelp() +
            " on the plug-in object once watching, so the notifications it causes show"));
    OneWordEach(watch->add_option("--set", sets,
                                  "OBJECT:SELECTOR=VALUE, set once watching, so the "
                                  "notifications it causes show"));
    AddState(*watch, words.State);
    AddWait(*watch, options.WaitSeconds);
    return watch;
}

// check takes a BUNDLE unless it lists the rules; --markdown only with --rules.
UsageProblem FinishCheck(const SharedWords& words, const HostOptions& options)
{
    if (options.Check.Rules && !words.Bundle.empty())
        return "check --rules takes no BUNDLE";
    // Because this comes before the --markdown test, --markdown alone is answered with the missing
    // BUNDLE; the last message appears when a BUNDLE is given with --markdown but without --rules.
    if (!options.Check.Rules && words.Bundle.empty())
        return "check needs a BUNDLE (or --rules)";
    if (options.Check.Markdown && !options.Check.Rules)
        return "--markdown goes with --rules";
    return {};
}

CLI::App* DeclareCheck(CLI::App& app, HostOptions& options, SharedWords& words)
{
    CLI::App* check = app.add_subcommand(
        "check",
        "Run a scripted session in virtual time and report every rule of the audio server the "
        "driver breaks (severity, rule, object, call, pass, values): read every property of "
        "every object, run IO on every device with several clients, again at half the buffer "
        "size, and again across a system sleep, reading the configuration values again after "
        "every client call and pass; then set each other listed rate and physical format, and "
        "back. Exit 0 with no error (warnings allowed unless "
        "--strict), 1 with errors, 11 when no device was published to check, 12 when check "
        "could not go on. --rules lists every rule with its severity and source (docs/rules.md "
        "says the same)");
    // Not marked as required, since CLI11 would then refuse `check --rules`. FinishCheck enforces
    // the real condition.
    check->add_option("BUNDLE", words.Bundle, "The .driver bundle (not with --rules)");
    check->add_flag("--rules", options.Check.Rules,
                    "Print every rule check holds a driver to (severity, name, what it checks, "
                    "source) and exit");
    check->add_flag("--markdown", options.Check.Markdown,
                    "With --rules: print docs/rules.md, the catalogue as a Markdown document");
    check->add_flag("--strict", options.Check.Strict, "Warnings fail the check too (exit 1)");
    check->add_flag("--json", options.Check.Json, "Print the report as one JSON object");
    check->add_option("--register", options.Check.Register,
                      "Register a companion application bundle path through 'qdlp' first");
    check->add_option("--seconds", options.Check.Seconds, "Length of each IO pass")
        ->check(CLI::Range(0.05, 60.0))
        ->capture_default_str();
    check
        ->add_option("--sleep-seconds", options.Check.SleepSeconds,
                     "Length of the system sleep in the third pass")
        ->check(CLI::Range(0.1, 3600.0))
        ->capture_default_str();
    check->add_option("--buffer-frames", options.Check.BufferFrames, "The first pass's B")
        ->check(CLI::Range(32, 16384))
        ->capture_default_str();
    AddState(*check, words.State);
    AddWait(*check, options.WaitSeconds);
    return check;
}

// Options with a plain value are bound straight to options.Run. Those that need splitting, or that
// depend on another option, go into `run` as text and are read by FinishRun.
CLI::App* DeclareRun(CLI::App& app, HostOptions& options, SharedWords& words, RunWords& run)
{
    CLI::App* command = app.add_subcommand("run", "Run IO on devices as clients do");
    command->add_option("BUNDLE", words.Bundle, "The .driver bundle")->required();
    OneWordEach(command->add_option(
        "--play", run.Play,
        "DEVICE=FILE: a client plays FILE into an output device (converted to the device's "
        "rate if need be; '-' for standard input)"));
    OneWordEach(command->add_option(
        "--record", run.Record,
        "DEVICE=FILE: a client records an input device into FILE, at the device's "
        "rate, channels and sample type; the type follows the extension (.wav, .rf64, "
        ".w64, .caf, .aiff, .aif, .au, .flac, .ogg, .opus); '-' for standard output: a WAV "
        "file when it is one, else (a pipe) a WAV stream with the header sox writes to a "
        "pipe, which sox and libsndfile read"));
    // Shows no captured default, because the default is worked out from the sounds played. Zero is
    // outside the range, so it cannot be used to mean "until interrupted"; leaving the option out
    // does that.
    command
        ->add_option("--seconds", options.Run.Seconds,
                     "Length of the run, at most " + Shown(kLongestRun) +
                         " s (default: the longest sound played plus the loop delay; with "
                         "nothing played, until interrupted)")
        ->check(Finite(0.001, kLongestRun));
    command
        ->add_option("--configuration", run.Configuration,
                     "How the host answers the device's configuration-change requests: perform "
                     "(IO stopped on that device around the change, then everything IO depends "
                     "on read again) or abort")
        ->check(CLI::IsMember({"perform", "abort"}))
        ->capture_default_str();
    // Has no check of its own here: whether it is allowed depends on --clock, which may come later
    // on the command line.
    command->add_option("--sleep", run.Sleep,
                        "AT:LENGTH: the machine sleeps AT seconds into the run for LENGTH "
                        "seconds (host time jumps; every device resynchronises; virtual clock "
                        "only)");
    command
        ->add_option("--buffer-frames", options.Run.Geometry.BufferFrames,
                     "IO buffer size B in frames")
        ->check(Whole(16, 16384))
        ->capture_default_str();
    OneWordEach(command->add_option(
        "--lifetime", options.Run.Lifetimes,
        "CLIENT:FROM:UNTIL: client CLIENT (numbered from 1: the --play options in order, then "
        "the --record options) joins the running device FROM seconds into the run and leaves "
        "it UNTIL seconds in (empty: at the end); its recording is silent outside that time, "
        "its sound plays from its join on"));
    OneWordEach(command->add_option(
        "--buffer-change", options.Run.BufferChanges,
        "CLIENT:AT:FRAMES: client CLIENT sets its device's IO buffer size to FRAMES (16 to "
        "16384) AT seconds into the run, while the others run"));
    AddClock(*command, run.Clock);
    command->add_option("--timebase", run.Timebase,
                        "Host clock timebase NUMER/DENOM (nanoseconds = ticks * NUMER / DENOM; "
                        "125/3 behaves like Apple silicon; between 1/25 and 1000/1)");
    OneWordEach(command->add_option("--register", options.Run.Register, RegisterHelp()));
    OneWordEach(
        command->add_option("--set", run.Sets, "OBJECT:SELECTOR=VALUE, set before IO starts"));
    command->add_flag("--json", options.Run.Json, "Print the report as one JSON object");
    command
        ->add_option("--rate", options.Run.RecordRate,
                     "Convert recordings to HZ (default: none, each at its device's own rate)")
        ->check(CLI::Range(1000.0, 768000.0));
    command->add_flag("--fail-on-gaps", options.Run.FailOnGaps,
                      "Exit 1 when audio was lost (cycles skipped, a disk thread behind)");
    // No default is captured for the two safety offsets, since the value then comes from the
    // device and is not known while the options are declared.
    command
        ->add_option("--input-safety", options.Run.Geometry.InputSafety,
                     "Input safety offset in frames (default: the device's)")
        ->check(Whole(0, 65536));
    command
        ->add_option("--output-safety", options.Run.Geometry.OutputSafety,
                     "Output safety offset in frames (default: the device's)")
        ->check(Whole(0, 65536));
    AddState(*command, words.State);
    AddWait(*command, options.WaitSeconds);
    return command;
}

// --set OBJECT:SELECTOR=VALUE words into `sets`; the usage problem, if any.
UsageProblem FinishSets(const std::vector<std::string>& words,
                        std::vector<PropertyAssignment>& sets)
{
    // Serves both run and watch. It stops at the first bad word and leaves the earlier ones in
    // `sets`; that does no harm, as ParseHostArgs returns no options after a problem.
    for (const std::string& text : words)
    {
        auto parsed = ParseAssignment(text);
        if (!parsed)
            return "--set " + EscapeControls(text) + ": expected OBJECT:SELECTOR=VALUE";
        sets.push_back(*parsed);
    }
    return {};
}

// --sleep AT:LENGTH into options.Run.Sleep; the usage problem, if any.
UsageProblem FinishSleep(const std::string& text, RunOptions& run)
{
    // Needs run.Clock.Kind to be set already, so FinishRun converts the clock before calling this.
    if (text.empty())
        return {};
    const auto colon = text.find(':');
    // Without a colon both halves are left empty, so the single test below covers a missing colon
    // as well as a bad number.
    const auto at =
        colon == std::string::npos ? std::nullopt : ParseFiniteNumber(text.substr(0, colon));
    const auto length =
        colon == std::string::npos ? std::nullopt : ParseFiniteNumber(text.substr(colon + 1));
    // "5:60" sleeps for 60 seconds, 5 seconds into the run. AT may be 0 but LENGTH may not, and
    // the longest LENGTH is 30 * 86400 = 2592000 seconds.
    if (!at || !length || *at < 0 || *length <= 0 || *length > 30 * 86400.0)
        return "run: --sleep takes AT:LENGTH in seconds (AT at least 0, LENGTH above 0 and at "
               "most 30 days), not \"" +
               EscapeControls(text) + "\"";
    if (run.Clock.Kind != ClockKind::Virtual)
        return "run: --sleep needs --clock virtual";
    run.Sleep = SystemSleep{*at, *length};
    return {};
}

// The plug-in may change the working directory as it runs: a path given relative to it is made
// absolute before any plug-in loads, so it names the file the user meant.
std::filesystem::path Anchored(const std::filesystem::path& path)
{
    // The error_code overload reports failure instead of throwing; the path is then returned as it
    // was given. The result is made absolute by text only: the file need not exist, and links are
    // not resolved.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return path.empty() || ec ? path : absolute;
}

// --play or --record DEVICE=FILE words into `files`; the usage problem, if any.
UsageProblem FinishDeviceFiles(const char* option,
                               const std::vector<std::string>& words,
                               std::vector<DeviceFile>& files)
{
    for (const std::string& text : words)
    {
        auto parsed = ParseDeviceFile(text);
        if (!parsed)
            return std::string(option) + " " + EscapeControls(text) + ": expected DEVICE=FILE";
        // A lone "-" means standard input or output and must stay exactly that; made absolute, it
        // would name a file called "-" in the working directory. Such a file can still be reached
        // as "./-", which does not match here.
        if (parsed->File != "-")
            parsed->File = Anchored(parsed->File);
        files.push_back(*parsed);
    }
    return {};
}

// run's words into options.Run; the first usage problem, if any.
UsageProblem FinishRun(const RunWords& words, HostOptions& options)
{
    RunOptions& run = options.Run;
    // Comes first because FinishSleep reads the clock kind to decide whether a sleep is allowed.
    run.Clock.Kind = ClockOf(words.Clock);
    // The option's check admits only "perform" and "abort", so comparing with one of them settles
    // both.
    run.AbortConfigurationChanges = words.Configuration == "abort";
    // Each step returns at once on a problem, so the user sees one message at a time, in the order
    // of these calls and not of the command line.
    if (UsageProblem problem = FinishSleep(words.Sleep, run))
        return problem;
    if (UsageProblem problem = FinishDeviceFiles("--play", words.Play, run.Play))
        return problem;
    if (UsageProblem problem = FinishDeviceFiles("--record", words.Record, run.Record))
        return problem;
    if (UsageProblem problem = FinishSets(words.Sets, run.Sets))
        return problem;
    if (!words.Timebase.empty())
    {
        auto parsed = ParseTimebase(words.Timebase);
        if (!parsed)
            return "--timebase " + EscapeControls(words.Timebase) +
                   ": expected NUMER/DENOM, both whole numbers above 0";
        if (UsageProblem problem = TimebaseProblem(*parsed))
            return "--timebase " + words.Timebase + ": " + *problem;
        // Assigned only after both checks, so the run never gets a timebase with a zero term or a
        // tick rate out of bounds.
        run.Clock.HostTimebase = *parsed;
    }
    // Tested last, so that a malformed option is named before the run is called empty. Options
    // such as --seconds or --json do not count as something to do.
    if (run.Play.empty() && run.Record.empty() && run.Register.empty() && run.Sets.empty())
        return "run: nothing to do (give --play, --record, --register or --set)";
    return {};
}

CLI::App* DeclareDemo(CLI::App& app, HostOptions& options, SharedWords& words, DemoWords& demo)
{
    CLI::App* command = app.add_subcommand(
        "demo",
        "The main job: show the devices withdrawn, register the example companion, loop audio "
        "through both pairs and check it");
    AddClock(*command, demo.Clock);
    command->add_option("--out", demo.Out,
                        "Folder for the sounds and recordings (default hal-host-demo)");
    command->add_option("--bundle", demo.Bundle, "Bundle to use (default: the project's own)");
    command->add_option("--companion", demo.Companion,
                        "Companion bundle to register (default: the example one)");
    command
        ->add_option("--buffer-frames", options.Demo.Geometry.BufferFrames,
                     "IO buffer size B in frames")
        ->check(Whole(16, 16384))
        ->capture_default_str();
    command->add_option("--seconds", options.Demo.Seconds, "Length of each sound")
        ->check(Finite(0.05, 60.0))
        ->capture_default_str();
    command->add_flag("--json", options.Demo.Json, "Print the report as one JSON object");
    AddState(*command, words.State);
    AddWait(*command, demo.Wait);
    // Replaces the text AddWait has just set, so it must come after that call. The range and the
    // default of 30 seconds stay.
    command->get_option("--wait")->description(
        "Seconds to wait for the plug-in to take the companion and publish its devices");
    return command;
}

void FinishDemo(const DemoWords& words, HostOptions& options)
{
    // Overwrites the shared value, which demo's --wait never touches.
    options.WaitSeconds = words.Wait;
    options.Demo.Clock = ClockOf(words.Clock);
    // Without --out the default already held in options.Demo.Out is kept, and it is made absolute
    // too.
    options.Demo.Out =
        Anchored(words.Out.empty() ? options.Demo.Out : std::filesystem::path(words.Out));
    // Both stay empty when not given, which the help describes as the project's own bundle and the
    // example companion.
    options.Demo.Bundle = words.Bundle;
    options.Demo.Companion = words.Companion;
}

// One subcommand: its CLI11 command and what it asks for.
struct Subcommand
{
    CLI::App* App;
    HostOptions::Command What;
    bool Sandboxed;  // takes --sandbox
};

// The options every subcommand takes, and the notes of hal-host --help.
void DeclareCommon(CLI::App& app, HostOptions& options, const std::vector<Subcommand>& commands)
{
    // Every command binds --verbose and --call-timeout to the same two fields, which is harmless
    // because exactly one command is parsed.
    for (const Subcommand& command : commands)
    {
        command.App->add_flag("--verbose", options.Verbose,
                              "Print every driver call the host makes, with its status, to "
                              "standard error");
        command.App
            ->add_option("--call-timeout", options.CallTimeoutSeconds,
                         "Seconds a call into the plug-in after load may take before the "
                         "session is ended and the call named (exit 8)")
            ->check(Finite(0.1, kLongestWait))
            ->capture_default_str();
        // The notes common to every command once, in hal-host --help.
        command.App->footer(kCommandFooter);
    }
    // demo is the one entry with Sandboxed false, so there CLI11 rejects --sandbox as an unknown
    // option.
    for (const Subcommand& command : commands)
        if (command.Sandboxed)
            command.App->add_flag(
                "--sandbox", options.Sandbox,
                "Load the plug-in under the rule of macOS's plug-in sandbox, with Linux's "
                "Landlock: it reads only its bundle and the system's libraries, writes only a "
                "temporary folder of its own ($TMPDIR), executes no program, and has no TCP "
                "network unless its Info.plist sets AudioServerPlugIn_Network; hal-host's own "
                "state folder and the files it plays and records stay allowed (listed in the "
                "report). Landlock cannot close UDP, connecting to an existing named Unix "
                "socket, nor (kernel ABI below 6) abstract Unix sockets and signals. Exit 10 "
                "when the kernel lacks Landlock");
    app.footer(std::string(kCommonNotes) + "\n" + kExitCodes + "\n" + kModelNotes + "\n" +
               PresenceHelp() + "\n" + kTracingNotes);
}

// The whole command line as CLI11 declares it, with the words it fills in. Built in place and
// never moved: the options point into it.
struct Parser
{
    // Members are built in the order they are declared, so the options and words, with their
    // defaults, exist before the constructor's body binds CLI11 to them and copies those defaults
    // into the help.
    HostOptions options;
    SharedWords shared;
    RunWords runWords;
    DemoWords demoWords;
    std::vector<std::string> watchSets;
    CLI::App app{std::string("hal-host: a stand-in audio server that loads an AudioServerPlugIn "
                             "bundle and drives it through the driver interface.\n") +
                 kServerNotes};
    // The same pointer as in the set entry of `commands`, kept by itself because FinishSet needs
    // that command's leftover words.
    CLI::App* set = nullptr;
    std::vector<Subcommand> commands;

    Parser()
    {
        // Exactly one subcommand must be given; ParseHostArgs relies on this when it looks for the
        // one that was parsed.
        app.require_subcommand(1);
        // Fixed here because CLI11 would otherwise take the name from argv[0], and the help would
        // vary with the path used to start the program.
        app.name("hal-host");
        app.set_version_flag("--version", std::string("hal-host ") + HAL_HOST_VERSION);
        // In the order of hal-host --help.
        using Command = HostOptions::Command;
        // The elements of a braced list are evaluated from left to right, so the commands are
        // registered with CLI11 in the order written here, and `set` is assigned along the way.
        commands = {
            {DeclareInfo(app, options, shared), Command::Info, true},
            {DeclareGet(app, options, shared), Command::Get, true},
            {set = DeclareSet(app, options, shared), Command::Set, true},
            {DeclareWatch(app, options, shared, watchSets), Command::Watch, true},
            {DeclareCheck(app, options, shared), Command::Check, true},
            {DeclareRun(app, options, shared, runWords), Command::Run, true},
            {DeclareDemo(app, options, shared, demoWords), Command::Demo, false},
        };
        // Loops over `commands`, so it has to come after the list is filled.
        DeclareCommon(app, options, commands);
    }
    // Deleting the copy also keeps the compiler from supplying a move, so no second Parser can end
    // up with options that point into the first.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

}  // namespace

// Builds a Parser and reads its declarations without parsing anything, so the list cannot drift
// from what the commands accept. Positionals have no long name and are left out, as is --help; an
// option with several long names is listed under its first.
std::vector<CommandOptions> DeclaredCommands()
{
    const Parser parser;
    std::vector<CommandOptions> list;
    for (const Subcommand& command : parser.commands)
    {
        CommandOptions entry{command.App->get_name(), {}};
        for (const CLI::Option* option : command.App->get_options())
            if (option != command.App->get_help_ptr() && !option->get_lnames().empty())
                entry.Options.push_back("--" + option->get_lnames().front());
        list.push_back(entry);
    }
    return list;
}

// Returns options only when there is a command to carry out. Otherwise it has already printed its
// answer and the caller just exits with exitCode, which is 0 for help and version and
// ExitCode::Usage for an error. exitCode is set on every return.
std::optional<HostOptions> ParseHostArgs(int argc, const char* const* argv, int& exitCode)
{
    Parser parser;
    HostOptions& options = parser.options;
    const SharedWords& shared = parser.shared;
    CLI::App& app = parser.app;
    const std::vector<Subcommand>& commands = parser.commands;
    using Command = HostOptions::Command;

    // The subcommand the words name, for "see hal-host CMD --help".
    std::string named;
    // Looks at the first word only; when that is no command, `named` stays empty and the usage
    // message points to the general help.
    if (argc > 1)
        for (const Subcommand& command : commands)
            if (command.App->get_name() == argv[1])
                named = argv[1];
    // Returns std::nullopt, so a caller can print the message, set the exit code and leave in one
    // statement.
    auto usage = [&](const std::string& message)
    {
        std::fprintf(stderr, "hal-host: %s; see hal-host%s --help\n", message.c_str(),
                     named.empty() ? "" : (" " + named).c_str());
        exitCode = static_cast<int>(ExitCode::Usage);
        return std::nullopt;
    };
    // Handled before the check for unknown commands, since "help" is not a declared subcommand and
    // would be refused there.
    if (argc > 1 && std::string(argv[1]) == "help")
    {
        std::cout << app.help();
        exitCode = 0;
        return std::nullopt;
    }
    // Catches a missing or unknown command before CLI11 does, so the message can list the
    // commands. A first word beginning with '-' is let through, because CLI11 has to see --help
    // and --version.
    if (argc < 2 || (named.empty() && argv[1][0] != '-'))
    {
        std::string names;
        for (const Subcommand& command : commands)
            names += (names.empty() ? "" : ", ") + command.App->get_name();
        const std::string what = argc < 2 ? std::string("a command is needed")
                                          : "unknown command \"" + EscapeControls(argv[1]) + "\"";
        return usage(what + " (one of " + names + ")");
    }

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::CallForVersion& e)
    {
        // CallForVersion is itself a ParseError, so its handler has to stand before the general
        // one, which would print the help instead.
        std::cout << e.what() << "\n";
        exitCode = 0;
        return std::nullopt;
    }
    catch (const CLI::ParseError& e)
    {
        // CLI11 also uses exceptions for requests that are not errors, and those carry exit code
        // 0. With the version handled above, what remains here is help.
        if (e.get_exit_code() == 0)
        {
            // --help: the help of the command asked about (CLI11 delegates to it).
            std::cout << app.help();
            exitCode = 0;
            return std::nullopt;
        }
        // CLI11's messages can quote the user's words, so control characters are escaped before
        // they reach the terminal.
        return usage(EscapeControls(e.what()));
    }

    // require_subcommand(1): exactly one was parsed.
    for (const Subcommand& command : commands)
        if (command.App->parsed())
        {
            options.What = command.What;
            // The lookup that does not throw gives null for a command without --wait. All the
            // commands have it now, so the null test matters once one is added that does not.
            const CLI::Option* wait = command.App->get_option_no_throw("--wait");
            // Records that the option was typed, which WaitSeconds alone cannot show: a given
            // value may equal the default.
            options.WaitGiven = wait != nullptr && wait->count() > 0;
        }
    // info and get have no step here, since CLI11 has already put all their words into place.
    // demo's step cannot fail and leaves `problem` empty.
    UsageProblem problem;
    if (options.What == Command::Set)
        problem = FinishSet(*parser.set, options);
    else if (options.What == Command::Run)
        problem = FinishRun(parser.runWords, options);
    else if (options.What == Command::Watch)
        problem = FinishSets(parser.watchSets, options.Watch.Sets);
    else if (options.What == Command::Demo)
        FinishDemo(parser.demoWords, options);
    else if (options.What == Command::Check)
        problem = FinishCheck(shared, options);
    if (problem)
        return usage(*problem);
    options.Bundle = shared.Bundle;
    // A given folder is made absolute before any plug-in is loaded, for the reason told at
    // Anchored.
    options.StateFolder =
        shared.State.empty() ? DefaultStateFolder() : Anchored(std::filesystem::path(shared.State));
    options.StateGiven = !shared.State.empty();
    exitCode = 0;
    // `options` refers to a member of the local Parser, so this returns a copy, made before the
    // Parser and its CLI11 objects are destroyed.
    return options;
}

}  // namespace halhost
