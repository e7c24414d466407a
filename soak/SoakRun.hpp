// SoakRun: the long run. The bundle is loaded into this process as the audio server loads it,
// under a virtual host clock, and driven for hours of simulated time in rounds: in each round
// the four devices start and stop IO at random points with buffer sizes between 64 and 4096
// frames, volumes and mutes change between rounds, 'qdlp' is written from another thread, and
// now and then the registered companion application disappears or comes back in the middle of
// the IO (PresenceScript). Every recorded frame is checked against the frame played for its
// sample time (SoakSource, SoakSink). The same seed gives the same run: the same rounds, the same
// frames and the same decisions (Signature). One run per process (the host clock and the plug-in's
// driver are process-wide); the program must be linked with CheckTap's opendir exported.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PresenceScript.hpp"
#include "SoakSink.hpp"
#include "SoakSource.hpp"

namespace halsoak
{

struct SoakOptions
{
    double SimulatedSeconds = 6.0 * 3600.0;
    std::uint64_t Seed = 1;
    std::uint32_t LeastPresenceSequences = 4;  // the run goes on until it has had these too
    double LongestRoundSeconds = 120.0;
    double LongestGapSeconds = 5.0;
    std::filesystem::path Bundle;
    std::filesystem::path Companion;  // the example companion bundle, copied for the run
    std::filesystem::path Scratch;    // empty: a temporary folder, removed afterwards
    std::function<void(const std::string&)> Progress;  // a line now and then; may be empty
};

struct SoakReport
{
    double SimulatedSeconds = 0.0;
    double WallSeconds = 0.0;
    std::uint64_t Rounds = 0;
    std::uint64_t IoSessions = 0;     // StartIO .. StopIO of one device
    std::uint64_t SkippedStarts = 0;  // planned while the devices were withdrawn
    std::uint64_t Dropped = 0;        // sessions ended by the devices leaving the device list
    std::uint64_t Cycles = 0;
    std::uint32_t SmallestBuffer = 0;
    std::uint32_t LargestBuffer = 0;
    std::uint64_t GainChanges = 0;
    FrameTally Microphone;  // recorded by "Quendrel Microphone"
    FrameTally Speaker;     // recorded by "Quendrel Speaker Tap"
    PresenceTally Presence;
    std::uint64_t PathWrites = 0;
    std::uint64_t PathWritesRefused = 0;
    std::uint64_t StorageWrites = 0;
    std::uint64_t Signature = 0;  // digest of what must repeat for the seed
    std::vector<std::string> Failures;

    bool Passed() const;
};

SoakReport RunSoak(const SoakOptions& options);

// The report as lines of text.
std::string Describe(const SoakReport& report);

}  // namespace halsoak
