// The command line: what parses, what is a usage error (exit 2), and the value parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/Cli.hpp"
#include "product/ProductTable.hpp"
#include "props/FourCC.hpp"

namespace halhost
{
namespace
{

// Takes the words by value, so the program name can go in front without changing the caller's row,
// which the failure messages print afterwards. The result is empty when there is nothing to run,
// which covers refusals as well as help; exitCode tells the two apart.
std::optional<HostOptions> Parse(std::vector<std::string> words, int& exitCode)
{
    words.insert(words.begin(), "hal-host");
    std::vector<const char*> argv;
    // The loop variable has to be a reference: argv keeps pointers into the strings of words, and
    // a copy would be gone at the end of each turn. For the same reason nothing may be added to
    // words once this loop has begun.
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    // The count includes the program name, so {"info", "b.driver"} arrives as 3.
    return ParseHostArgs(static_cast<int>(argv.size()), argv.data(), exitCode);
}

TEST(CliTest, UsageErrorsExitWithTwo)
{
    // The rows cover a missing command, an unknown one, missing positionals, malformed DEVICE=FILE
    // and OBJECT:SELECTOR=VALUE words, and option values out of range. Where a row is about one
    // option, the other words are complete, so that option is the reason for the refusal: "--clock
    // sundial" comes with a valid --seconds and --record.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"bogus"},
        {"info"},
        {"get", "b.driver", "1"},
        {"set", "b.driver", "1", "nsrt"},
        {"get", "b.driver", "1", "nsrt", "--scope", "sideways"},
        {"run", "b.driver"},
        {"run", "b.driver", "--play", "no-equals-sign"},
        {"run", "b.driver", "--play", "=x.wav"},
        {"run", "b.driver", "--set", "uid-without-selector=1"},
        {"run", "b.driver", "--seconds", "1", "--record", "u=f", "--clock", "sundial"},
        {"run", "b.driver", "--seconds", "1", "--record", "u=f", "--timebase", "3"},
        {"run", "b.driver", "--seconds", "1", "--record", "u=f", "--timebase", "0/1"},
        {"run", "b.driver", "--seconds", "-1", "--record", "u=f"},
        {"run", "b.driver", "--seconds", "1", "--record", "u=f", "--buffer-frames", "0"},
        {"demo", "--buffer-frames", "abc"},
        {"watch", "b.driver", "--set", "no-selector=1"},
        {"watch", "b.driver", "--wait", "-1"},
    };
    for (const auto& row : rows)
    {
        // Neither 0 nor 2, so the check below passes only if the parser wrote the code itself.
        int exitCode = -1;
        std::string line;
        for (const auto& word : row)
            line += word + " ";
        EXPECT_FALSE(Parse(row, exitCode)) << line;
        EXPECT_EQ(exitCode, 2) << line;
    }
}

// Every number the host takes is finite and within what it can honour; each refusal says which
// of the three it is and where to read more.
TEST(CliTest, HostileNumbersAreRefusedSayingWhy)
{
    struct Row
    {
        std::vector<std::string> Words;
        // A fragment searched for in standard error, not the whole message.
        std::string Why;
    };
    // 1e999 is spelled as a plain number but is beyond the range of a double, so it counts as not
    // finite. Hexadecimal forms are refused although strtod would read them. 4294967296 is 2^32,
    // one more than 32 bits hold. The timebases are refused for the tick rate they give:
    // 1/10000000 means 1e9 * 10000000 = 1e16 ticks a second, and 1000001/1 means just under 1000.
    const Row rows[] = {
        {{"run", "b.driver", "--record", "u=f", "--seconds", "nan"}, "not a finite number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "inf"}, "not a finite number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "-inf"}, "not a finite number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "1e999"}, "not a finite number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "abc"}, "not a number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "1x"}, "not a number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "0x10"}, "not a number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "0x1p3"}, "not a number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "1", "--buffer-frames", "0x200"},
         "not a number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "86401"}, "not between"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "0"}, "not between"},
        {{"info", "b.driver", "--wait", "nan"}, "not a finite number"},
        {{"info", "b.driver", "--wait", "-inf"}, "not a finite number"},
        {{"info", "b.driver", "--wait", "601"}, "not between"},
        {{"get", "b.driver", "1", "nsrt", "--wait", "NaN"}, "not a finite number"},
        {{"demo", "--seconds", "nan"}, "not a finite number"},
        {{"demo", "--buffer-frames", "abc"}, "not a number"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "1", "--buffer-frames", "1e3"},
         "not a whole number"},
        {{"get", "b.driver", "1", "nsrt", "--element", "-1"}, "not a whole number"},
        {{"get", "b.driver", "1", "nsrt", "--element", "4294967296"}, "not between"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "1", "--timebase", "1/10000000"},
         "ticks would run at"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "1", "--timebase", "1/999999999"},
         "ticks would run at"},
        {{"run", "b.driver", "--record", "u=f", "--seconds", "1", "--timebase", "1000001/1"},
         "ticks would run at"},
    };
    for (const Row& row : rows)
    {
        std::string line;
        for (const auto& word : row.Words)
            line += word + " ";
        int exitCode = -1;
        // googletest allows one capture of a stream at a time, so each turn must read its capture
        // back before the next one starts.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Parse(row.Words, exitCode)) << line;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exitCode, 2) << line;
        EXPECT_NE(err.find(row.Why), std::string::npos) << line << "\n" << err;
        // "not a finite number" does not contain "not a number", so the search above tells the two
        // reasons apart. This check adds that a message does not give both, as one calling "abc"
        // not finite would.
        if (row.Why == "not a number")
            EXPECT_EQ(err.find("finite"), std::string::npos) << line << "\n" << err;
        // Words[0] is the command, so a refusal under get must point to get's help and not to the
        // main one. The newline in the pattern makes the pointer the end of its line.
        EXPECT_NE(err.find("; see hal-host " + row.Words[0] + " --help\n"), std::string::npos)
            << line << "\n"
            << err;
    }
}

TEST(CliTest, ANonFiniteSetValueArrivesAsTheValueNotAsAnOption)
{
    // The parser accepts these words without judging them: whether a value suits the property is
    // decided when it is set, where the end-to-end test sees "-inf" for a volume refused with exit
    // code 5. Reading the leading '-' as the start of an option would lose negative values such as
    // -1.5.
    for (const std::string word : {"-inf", "-nan", "-Infinity", "-1.5"})
    {
        int exitCode = -1;
        const auto options = Parse({"set", "b.driver", "dev", "lcsv", word}, exitCode);
        ASSERT_TRUE(options) << word;
        EXPECT_EQ(options->Values, std::vector<std::string>{word});
    }
    int exitCode = -1;
    testing::internal::CaptureStderr();
    // The allowance for a leading '-' covers values, not every word: an unknown option after a
    // complete set command is still refused, and by name.
    EXPECT_FALSE(Parse({"set", "b.driver", "dev", "lcsv", "0.5", "--bogus"}, exitCode));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("--bogus"), std::string::npos);
    EXPECT_EQ(exitCode, 2);
    // With no value at all, set is incomplete, so the allowance above does not make the value
    // optional.
    EXPECT_FALSE(Parse({"set", "b.driver", "dev", "lcsv"}, exitCode));
    EXPECT_EQ(exitCode, 2);
}

// "--" ends options as in every POSIX tool: a bundle or a value that begins with '-' after it
// is a positional, even one that reads as an option of the command.
TEST(CliTest, TwoDashesEndOptions)
{
    struct Row
    {
        std::vector<std::string> Words;
        std::string Bundle;
        std::vector<std::string> Values;
        // Rows that leave this out expect text output.
        bool Json = false;
    };
    // Only the first "--" has a meaning. In {"info", "--json", "--", "--json"} the first --json
    // switches JSON on and the second is the bundle; in {"set", ..., "--", "--"} the second "--"
    // is the value stored. A "--" in the middle of the positionals, as in the get row, does not
    // disturb their order.
    const Row rows[] = {
        {{"info", "--", "-b.driver"}, "-b.driver", {}},
        {{"info", "--json", "--", "--json"}, "--json", {}, true},
        {{"get", "--", "-b.driver", "1", "nsrt"}, "-b.driver", {}},
        {{"get", "b.driver", "--", "1", "nsrt"}, "b.driver", {}},
        {{"watch", "--", "-b.driver"}, "-b.driver", {}},
        {{"run", "--record", "u=f", "--", "-b.driver"}, "-b.driver", {}},
        {{"set", "--", "-b.driver", "dev", "lcsv", "0.5"}, "-b.driver", {"0.5"}},
        {{"set", "b.driver", "dev", "lcsv", "--", "-0.5"}, "b.driver", {"-0.5"}},
        {{"set", "b.driver", "1", "qdlp", "--", "--json"}, "b.driver", {"--json"}},
        {{"set", "b.driver", "1", "qdlp", "--", "--"}, "b.driver", {"--"}},
        {{"set", "--json", "b.driver", "dev", "lcsv", "--", "-inf"}, "b.driver", {"-inf"}, true},
    };
    for (const Row& row : rows)
    {
        std::string line;
        for (const auto& word : row.Words)
            line += word + " ";
        int exitCode = -1;
        const auto options = Parse(row.Words, exitCode);
        ASSERT_TRUE(options) << line;
        // Success writes the code too: it starts at -1 and must come back as 0.
        EXPECT_EQ(exitCode, 0) << line;
        EXPECT_EQ(options->Bundle, row.Bundle) << line;
        EXPECT_EQ(options->Values, row.Values) << line;
        EXPECT_EQ(options->Json, row.Json) << line;
    }
}

// Accepted timebases keep ten years of uptime inside 63 bits and a frame at 192 kHz at least
// one tick; the edges of the range are where it stops.
TEST(CliTest, TimebasesAreBoundedSoTickArithmeticHolds)
{
    struct Row
    {
        Timebase Base;
        bool Accepted;
    };
    // Each bound appears with the first step beyond it: 1/25 and 1/26, 1000/1 and 1001/1. The last
    // two rows both equal 1/1 as ratios, yet only 1000000/1000000 is accepted, so the size of the
    // two numbers is limited as well as their ratio.
    const Row rows[] = {
        {{1, 1}, true},         {{125, 3}, true},           {{1, 25}, true},
        {{1, 26}, false},       {{1000, 1}, true},          {{1001, 1}, false},
        {{1, 10000000}, false}, {{1000000, 1000000}, true}, {{1000001, 1000001}, false}};
    // 315,576,000 seconds.
    const double tenYears = 10 * 365.25 * 86400;
    for (const Row& row : rows)
    {
        const std::string name =
            std::to_string(row.Base.Numer) + "/" + std::to_string(row.Base.Denom);
        // TimebaseProblem returns the reason for a refusal, so an empty result means accepted.
        EXPECT_EQ(!TimebaseProblem(row.Base).has_value(), row.Accepted) << name;
        if (!row.Accepted)
            continue;
        // A tick lasts Numer/Denom nanoseconds, so 125/3 gives 1e9 * 3 / 125 = 24,000,000 ticks a
        // second. Starting with 1e9 keeps the whole expression in floating point; dividing the two
        // integers first would cut the fraction off.
        const double ticksPerSecond = 1e9 * row.Base.Denom / row.Base.Numer;
        // The closest row is 1/25: 25e9 ticks a second over ten years make about 7.9e18, and 2^63
        // is about 9.2e18.
        EXPECT_LT(tenYears * ticksPerSecond, std::ldexp(1.0, 63)) << name;
        // The closest row is 1000/1: 1,000,000 ticks a second leave about 5.2 ticks for a frame.
        EXPECT_GE(ticksPerSecond / 192000.0, 1.0) << name;
    }
}

TEST(CliTest, VersionHelpAndUnknownCommandsSayWhatThereIs)
{
    struct Row
    {
        std::vector<std::string> Words;
        int ExitCode;
        std::string Out;  // on standard output
        std::string Err;  // on standard error
    };
    // The list of commands is matched as one string, so a command added to the parser or moved
    // within it changes these rows too.
    const Row rows[] = {
        {{"--version"}, 0, "hal-host ", ""},
        {{"help"}, 0, "watch", ""},
        {{"foo"},
         2,
         "",
         "unknown command \"foo\" (one of info, get, set, watch, check, run, demo)"},
        {{}, 2, "", "(one of info, get, set, watch, check, run, demo)"},
        {{"info", "--help"}, 0, "--verbose", ""},
        {{"--help"}, 0, "every 60 seconds", ""},
        {{"--help"}, 0, "QUENDREL_TRACING", ""},
    };
    for (const Row& row : rows)
    {
        std::string line;
        for (const auto& word : row.Words)
            line += word + " ";
        int exitCode = -1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Help and version also return no options: there is nothing left to run, and exit code 0
        // marks that as success.
        EXPECT_FALSE(Parse(row.Words, exitCode)) << line;
        // Both captures are read back before the first check, because googletest prints its
        // failures on standard output, where a capture still running would swallow them.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exitCode, row.ExitCode) << line;
        EXPECT_NE(out.find(row.Out), std::string::npos) << line << "\n" << out;
        EXPECT_NE(err.find(row.Err), std::string::npos) << line << "\n" << err;
    }
}

TEST(CliTest, CodesAndStatusesReadTheSameEverywhere)
{
    // The four bytes are read from the highest down: 0x51 'Q', 0x64 'd', 0x4D 'M', 0x31 '1'. The
    // bytes of 0 and 5 are not printable characters, so those values appear as plain numbers.
    EXPECT_EQ(CodeText(0x51644D31), "'QdM1'");
    EXPECT_EQ(CodeText(0), "0");
    EXPECT_EQ(CodeText(5), "5");
    // A status with a known name shows the name and then its code, written as CodeText writes one.
    // The statuses below show only their decimal value, sign included.
    EXPECT_EQ(StatusText(kAudioHardwareUnknownPropertyError),
              "kAudioHardwareUnknownPropertyError ('who?')");
    EXPECT_EQ(StatusText(kAudioHardwareBadObjectError), "kAudioHardwareBadObjectError ('!obj')");
    EXPECT_EQ(StatusText(0), "0");
    EXPECT_EQ(StatusText(-50), "-50");
}

// Nothing played and no --seconds: a recording that runs until interrupted.
TEST(CliTest, ARecordWithoutSecondsRunsUntilInterrupted)
{
    int exitCode = -1;
    const auto options =
        Parse({"run", "b.driver", "--record", "uid=x.wav", "--json", "--fail-on-gaps"}, exitCode);
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->Run.Seconds);
    // Where --json lands depends on the command: run has Run.Json and demo has Demo.Json, while
    // info and set fill the Json of the options themselves.
    EXPECT_TRUE(options->Run.Json);
    EXPECT_TRUE(options->Run.FailOnGaps);
    const auto demo = Parse({"demo", "--json"}, exitCode);
    ASSERT_TRUE(demo);
    EXPECT_TRUE(demo->Demo.Json);
}

// The commands as the parser declares them, so a command added there is in every test below.
std::vector<std::string> CommandNames()
{
    std::vector<std::string> names;
    for (const CommandOptions& command : DeclaredCommands())
        names.push_back(command.Name);
    return names;
}

TEST(CliTest, TheParserDeclaresEveryCommand)
{
    // Comparing vectors checks the order as well as the names. It is the order in which the
    // message for an unknown command lists them.
    EXPECT_EQ(CommandNames(),
              (std::vector<std::string>{"info", "get", "set", "watch", "check", "run", "demo"}));
}

// Every option a command's --help lists, and only those: what the reference is held to.
TEST(CliTest, HelpOnEveryCommandExitsWithZeroAndListsItsDeclaredOptions)
{
    for (const CommandOptions& command : DeclaredCommands())
    {
        int exitCode = -1;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Parse({command.Name, "--help"}, exitCode));
        const std::string help = testing::internal::GetCapturedStdout();
        EXPECT_EQ(exitCode, 0) << command.Name;
        EXPECT_NE(help.find("--state"), std::string::npos) << command.Name;
        // One direction: whatever is declared must be shown. The loop after it checks the other,
        // that whatever is shown is declared.
        for (const std::string& option : command.Options)
            EXPECT_NE(help.find(option), std::string::npos) << command.Name << " " << option;
        // An option is recognised by two spaces before its dashes, so a mention in running text
        // after a single space is not taken for a listed one.
        for (std::size_t at = help.find("  --"); at != std::string::npos;
             at = help.find("  --", at + 1))
        {
            // Skips the two spaces and stops at the first space, '=' or line end: "  --wait=2"
            // yields "--wait".
            const std::string listed =
                help.substr(at + 2, help.find_first_of(" =\n", at + 2) - (at + 2));
            // --help is listed for a command without being among its declared options.
            if (listed != "--help")
                EXPECT_NE(std::find(command.Options.begin(), command.Options.end(), listed),
                          command.Options.end())
                    << command.Name << " lists " << listed;
        }
    }
}

// docs/hal-host.md has a section per command ("## `hal-host NAME"), and each option the parser
// declares for a command is named in that command's section: the reference cannot drift.
TEST(CliTest, TheReferenceNamesEveryOptionOfEveryCommand)
{
    std::ifstream in(std::string(QUENDREL_DOCS_DIR) + "/hal-host.md");
    ASSERT_TRUE(in) << QUENDREL_DOCS_DIR "/hal-host.md";
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function named doc.
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const CommandOptions& command : DeclaredCommands())
    {
        // The leading newline ties the match to the start of a line. The closing backquote is left
        // out, so a heading may go on with arguments after the command's name.
        const std::string heading = "\n## `hal-host " + command.Name;
        const auto begin = doc.find(heading);
        ASSERT_NE(begin, std::string::npos) << "no section " << heading.substr(1);
        // Starts one past begin so as not to find the same heading again. For the last section end
        // is npos, and substr then takes the rest of the text.
        const auto end = doc.find("\n## ", begin + 1);
        const std::string section = doc.substr(begin, end - begin);
        // Only the opening backquote is part of the search, so an option written together with its
        // argument also counts.
        for (const std::string& option : command.Options)
            EXPECT_NE(section.find("`" + option), std::string::npos)
                << option << " of " << command.Name << " is not in its section of hal-host.md";
    }
}

// The notes common to all commands stand once, in hal-host --help; each command's help points
// there. Each option shows one default.
TEST(CliTest, CommonNotesStandOnceInTheMainHelp)
{
    // Returns what a help request prints, after checking that it ends with 0 and leaves nothing to
    // run.
    auto help = [](std::vector<std::string> words)
    {
        int exitCode = -1;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Parse(words, exitCode));
        EXPECT_EQ(exitCode, 0);
        return testing::internal::GetCapturedStdout();
    };
    // Counts every position where part begins, overlapping ones included.
    auto count = [](const std::string& text, const std::string& part)
    {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    const std::string main = help({"--help"});
    // Searched for as one piece, so the help must keep both identifiers and the "or" on one line.
    const std::string companions = std::string(quendrel::product::kCompanionBundleIDs[0]) + " or " +
                                   quendrel::product::kCompanionBundleIDs[1];
    // Each literal is wrapped in std::string because the list also holds companions, and a braced
    // list in a range-for needs a single type.
    for (const std::string& part :
         {std::string("Exit codes:"), std::string("Cycle model"), std::string("Presence:"),
          std::string("Tracing:"), companions, std::string("paths registered last"),
          std::string("audio server of its own"), std::string("\"--\", which ends them")})
        EXPECT_EQ(count(main, part), 1u) << part << "\n" << main;
    for (const std::string& command : CommandNames())
    {
        // A command's help carries none of the shared headings and exactly one pointer to the main
        // help.
        const std::string text = help({command, "--help"});
        EXPECT_EQ(count(text, "Exit codes:"), 0u) << command << "\n" << text;
        EXPECT_EQ(count(text, "Presence:"), 0u) << command << "\n" << text;
        EXPECT_EQ(count(text, "hal-host --help"), 1u) << command << "\n" << text;
    }
    // demo's --wait: its own default, shown once.
    const std::string demo = help({"demo", "--help"});
    const auto wait = demo.find("--wait");
    ASSERT_NE(wait, std::string::npos) << demo;
    // Cuts out the text of --wait alone, up to the next listed option or the end of the help, so
    // that a 30 elsewhere does not count.
    const std::string waitHelp = demo.substr(wait, demo.find("\n  --", wait) - wait);
    EXPECT_EQ(count(waitHelp, "30"), 1u) << waitHelp;
    // "=2" would be the default of 2 seconds that info has, shown beside demo's own.
    EXPECT_EQ(count(waitHelp, "=2"), 0u) << waitHelp;
    int exitCode = -1;
    // The default belongs to the command: the same field holds 30 for demo and 2 for info when
    // --wait is not given.
    EXPECT_EQ(Parse({"demo"}, exitCode)->WaitSeconds, 30.0);
    EXPECT_EQ(Parse({"demo", "--wait", "5"}, exitCode)->WaitSeconds, 5.0);
    EXPECT_EQ(Parse({"info", "b.driver"}, exitCode)->WaitSeconds, 2.0);
    EXPECT_NE(help({"watch", "--help"}).find("another hal-host process"), std::string::npos);
}

// watch takes what it writes once listening as run does: paths to register, assignments.
TEST(CliTest, WatchTakesRegistrationsAndAssignments)
{
    int exitCode = -1;
    const auto options =
        Parse({"watch", "b.driver", "--register", "/A/Quendrel.app", "--register",
               "/B/Quendrel.app", "--set", "Quendrel Speaker:volume=0.5", "--wait", "5"},
              exitCode);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->What, HostOptions::Command::Watch);
    // A repeated --register adds to the list, and the paths keep the order in which they were
    // given.
    EXPECT_EQ(options->Watch.Register,
              (std::vector<std::string>{"/A/Quendrel.app", "/B/Quendrel.app"}));
    ASSERT_EQ(options->Watch.Sets.size(), 1u);
    EXPECT_EQ(options->Watch.Sets[0].Object, "Quendrel Speaker");
    EXPECT_EQ(options->Watch.Sets[0].Selector, "volume");
    EXPECT_EQ(options->Watch.Sets[0].Values, std::vector<std::string>{"0.5"});
    EXPECT_EQ(options->WaitSeconds, 5.0);
}

TEST(CliTest, RunOptionsArriveAsRecords)
{
    int exitCode = -1;
    const auto options = Parse({"run",
                                "b.driver",
                                "--play",
                                "com.x.feed=in put.wav",
                                "--record",
                                "Quendrel Microphone=out.wav",
                                "--seconds",
                                "1.5",
                                "--buffer-frames",
                                "256",
                                "--clock",
                                "virtual",
                                "--timebase",
                                "125/3",
                                "--register",
                                "/Applications/Q.app",
                                "--set",
                                "com.x.speaker:lcsv=0.5",
                                "--input-safety",
                                "32",
                                "--state",
                                "/tmp/s"},
                               exitCode);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->What, HostOptions::Command::Run);
    EXPECT_EQ(options->Bundle, "b.driver");
    ASSERT_EQ(options->Run.Play.size(), 1u);
    // The word is split at the '=', so the dots of the device and the space in the file name stay
    // as they are.
    EXPECT_EQ(options->Run.Play[0].Device, "com.x.feed");
    // Made absolute before any plug-in loads (one may change the working directory).
    EXPECT_EQ(options->Run.Play[0].File, std::filesystem::current_path() / "in put.wav");
    EXPECT_EQ(options->Run.Record[0].Device, "Quendrel Microphone");
    EXPECT_EQ(options->Run.Seconds, 1.5);
    EXPECT_EQ(options->Run.Geometry.BufferFrames, 256u);
    EXPECT_EQ(options->Run.Clock.Kind, ClockKind::Virtual);
    EXPECT_EQ(options->Run.Clock.HostTimebase.Numer, 125u);
    EXPECT_EQ(options->Run.Clock.HostTimebase.Denom, 3u);
    EXPECT_EQ(options->Run.Register, std::vector<std::string>{"/Applications/Q.app"});
    ASSERT_EQ(options->Run.Sets.size(), 1u);
    EXPECT_EQ(options->Run.Sets[0].Object, "com.x.speaker");
    EXPECT_EQ(options->Run.Sets[0].Selector, "lcsv");
    // Giving --input-safety alone leaves OutputSafety unset.
    EXPECT_EQ(options->Run.Geometry.InputSafety, 32u);
    EXPECT_FALSE(options->Run.Geometry.OutputSafety);
    EXPECT_EQ(options->StateFolder, "/tmp/s");
    // True because --state was given; the folder's default test expects false for the same field.
    EXPECT_TRUE(options->StateGiven);
}

// Whether --wait was given, whichever command took it: run's registrations wait longer only when
// it was not.
TEST(CliTest, AGivenWaitIsKnownAsGiven)
{
    struct Row
    {
        std::vector<std::string> words;
        bool given;
        double seconds;
    };
    // The set row gives 2, which is also the default, so WaitGiven cannot be worked out by
    // comparing the seconds with the default.
    const Row rows[] = {
        {{"run", "b.driver", "--register", "/A.app", "--wait", "0.5"}, true, 0.5},
        {{"run", "b.driver", "--register", "/A.app"}, false, 2.0},
        {{"set", "b.driver", "1", "qdlp", "/A.app", "--wait", "2"}, true, 2.0},
        {{"info", "b.driver"}, false, 2.0},
    };
    for (const Row& row : rows)
    {
        int exitCode = -1;
        const auto options = Parse(row.words, exitCode);
        ASSERT_TRUE(options) << row.words[0];
        // The number of words (6, 4, 7 and 2) identifies the row in a failure, which the command's
        // name could not do for the two run rows.
        EXPECT_EQ(options->WaitGiven, row.given) << row.words.size();
        EXPECT_EQ(options->WaitSeconds, row.seconds) << row.words.size();
    }
}

TEST(CliTest, TheStateFolderDefaultsToTheXdgStateHome)
{
    int exitCode = -1;
    const char* home = std::getenv("HOME");
    // A copy, because the pointer from getenv may no longer be valid once the environment is
    // changed below.
    const std::string savedHome = home ? home : "";
    // XDG_STATE_HOME goes first because it takes precedence over HOME; it has to be removed before
    // the fallback can be seen. The folder is worked out anew at each parse, so a value remembered
    // from the first one would fail the checks that follow.
    setenv("XDG_STATE_HOME", "/var/tmp/xdg", 1);
    auto options = Parse({"info", "b.driver"}, exitCode);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->StateFolder, "/var/tmp/xdg/hal-host");
    EXPECT_FALSE(options->StateGiven);
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/someone", 1);
    options = Parse({"info", "b.driver"}, exitCode);
    ASSERT_TRUE(options);
    // Without XDG_STATE_HOME the path goes through .local/state under HOME, the default the XDG
    // convention gives for it.
    EXPECT_EQ(options->StateFolder, "/home/someone/.local/state/hal-host");
    // Neither: no folder at all (the store refuses that), never a shared one under /tmp.
    unsetenv("HOME");
    // Parsing still succeeds with no folder. The refusal comes when the command runs, which the
    // end-to-end test sees as exit code 7.
    options = Parse({"info", "b.driver"}, exitCode);
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->StateFolder.empty());
    // The tests of this program share one environment, so HOME is set again for those that run
    // later.
    setenv("HOME", savedHome.c_str(), 1);
}

TEST(CliTest, AssignmentsSplitAtTheLastColonBeforeTheEqualsSign)
{
    const auto a = ParseAssignment("Quendrel Speaker:lcsv=0.5");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Object, "Quendrel Speaker");
    EXPECT_EQ(a->Selector, "lcsv");
    EXPECT_EQ(a->Values, std::vector<std::string>{"0.5"});
    // The first '=' ends the left side, so the second one stays in the value "/x=y.app". In
    // "a:b:qdlp" the last colon divides, which lets an object's name contain colons.
    const auto b = ParseAssignment("a:b:qdlp=/x=y.app");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Object, "a:b");
    EXPECT_EQ(b->Values, std::vector<std::string>{"/x=y.app"});
    // Each string lacks one part: the colon, the object, the selector, the value, or the '='
    // itself.
    for (const char* bad : {"nocolon=1", ":lcsv=1", "dev:=1", "dev:lcsv=", "dev:lcsv"})
        EXPECT_FALSE(ParseAssignment(bad)) << bad;
}

TEST(CliTest, Timebases)
{
    EXPECT_TRUE(ParseTimebase("1/1"));
    EXPECT_EQ(ParseTimebase("125/3")->Numer, 125u);
    // Both numbers must be present, positive and the whole of the text: a zero on either side, a
    // sign, letters and a third part are all refused.
    for (const char* bad : {"", "1", "/3", "3/", "1/0", "0/1", "-1/3", "a/b", "1/2/3"})
        EXPECT_FALSE(ParseTimebase(bad)) << bad;
}

}  // namespace
}  // namespace halhost
