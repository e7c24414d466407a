// PresenceScript: the companion application coming and going during the soak, and the
// watcher's decisions held check by check to the plug-in's own VisibilityRule, fed with what
// each check finds on disk as this script set it up. The companion is a copy of the example
// bundle in a scratch folder, registered through 'qdlp'; it disappears by being renamed into
// another folder and comes back the same way. A sequence steps the watcher one
// check at a time (CheckTap), each check triggered by a 'qdlp' write from the PathWriter's
// thread of a path that is not there (taken in and dropped, so it changes nothing but asks
// for a check); the companion's state changes while a check is held, before it probes the
// registered paths. After each check the script waits until the host has handled what the
// plug-in reported, then compares the host's device list with the expectation.
// Called from the soak's scheduler thread while no IO cycle runs (the cycle gate left).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PathWriter.hpp"
#include "presence/Presence.hpp"
#include "session/Session.hpp"

namespace halsoak
{

struct PresenceTally
{
    std::uint64_t Sequences = 0;  // runs of Run
    std::uint64_t Checks = 0;     // checks stepped and their decisions compared
    std::uint64_t Mismatches = 0;
    std::uint64_t Hides = 0;
    std::uint64_t Shows = 0;
    std::uint64_t Renames = 0;
};

class PresenceScript
{
public:
    // `failures` collects a line for each problem found.
    PresenceScript(halhost::Session& session,
                   PathWriter& writer,
                   const std::filesystem::path& companion,
                   const std::filesystem::path& scratch,
                   std::vector<std::string>& failures);

    // Checks that the devices were withdrawn at load (no companion anywhere), then registers
    // the companion and waits for them to come back. False when the plug-in did not follow.
    bool Begin();

    // One check per entry: the companion is present for it or not. Extra absent checks follow
    // when needed so the decision is settled at the end. False when the watcher stopped
    // answering (the soak cannot go on).
    bool Run(std::vector<bool> present);

    bool CompanionPresent() const { return present_; }
    bool DevicesExpected() const { return expected_.Visible; }
    const std::string& CompanionPath() const { return companionPath_; }
    const std::string& PokePath() const { return pokePath_; }
    const PresenceTally& Tally() const { return tally_; }

    // Whether the host lists all four devices (true), none (false); a mix is reported.
    bool HostListsDevices();

private:
    // Feeds the rule what a check finds: the companion, or nothing of ours (the default folder
    // holds none; Begin's first comparison would catch one there).
    void Expect(bool present);
    bool Step(std::uint64_t& held);
    void SetCompanion(bool present);
    void Compare(const char* when);
    AudioObjectID PokeTarget();

    halhost::Session& session_;
    PathWriter& writer_;
    std::vector<std::string>& failures_;
    std::filesystem::path here_;  // where the companion is registered
    std::filesystem::path away_;  // where it goes when it disappears
    std::string companionPath_;
    std::string pokePath_;
    bool present_ = true;
    quendrel::VisibilityRule expected_;
    PresenceTally tally_;
    std::uint64_t pokes_ = 0;
};

}  // namespace halsoak
