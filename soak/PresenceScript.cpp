#include "PresenceScript.hpp"

#include <chrono>
#include <system_error>

#include "CheckTap.hpp"
#include "SoakDevices.hpp"

namespace halsoak
{
namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A failure guard only: every wait ends on its condition long before.
constexpr auto kBound = 30s;
constexpr std::size_t kMostFailures = 50;
constexpr const char* kCompanionName = "Quendrel Companion.app";

}  // namespace

PresenceScript::PresenceScript(halhost::Session& session,
                               PathWriter& writer,
                               const fs::path& companion,
                               const fs::path& scratch,
                               std::vector<std::string>& failures)
    : session_(session), writer_(writer), failures_(failures)
{
    fs::create_directories(scratch / "apps");
    fs::create_directories(scratch / "away");
    here_ = scratch / "apps" / kCompanionName;
    away_ = scratch / "away" / kCompanionName;
    fs::copy(companion, here_, fs::copy_options::recursive);
    companionPath_ = here_.string();
    // Acceptable as a path, never there: taken in, found absent, dropped.
    pokePath_ = (scratch / "apps" / "Quendrel Nowhere.app").string();
}

bool PresenceScript::Begin()
{
    // The first look at load found no companion: the first decision hides at once.
    Expect(false);
    Compare("at load");
    const std::uint64_t writes = session_.StorageWrites();
    writer_.Write(kAudioObjectPlugInObject, companionPath_);
    for (const DeviceRole& role : kRoles)
        session_.WaitForObject(role.UID, kBound);
    session_.WaitIdle(kBound);
    Expect(true);
    Compare("after registering the companion");
    if (!session_.WaitForStorageWrite(writes, kBound))
        failures_.push_back("the registered companion path was never stored");
    return failures_.empty();
}

bool PresenceScript::Run(std::vector<bool> present)
{
    // Background writes first; then three held checks, the last of which took in nothing but
    // this script's own writes, so from it on each check sees exactly the state set for it.
    writer_.Drain();
    CheckTap::Hold(true);
    std::uint64_t held = CheckTap::Arrived();
    bool ok = Step(held) && Step(held) && Step(held);
    std::size_t next = 0;
    while (ok)
    {
        bool state = present_;
        if (next < present.size())
            state = present[next++];
        else if (expected_.Visible == present_)
            break;  // more checks that find the same keep the decision as it is
        SetCompanion(state);
        const bool before = expected_.Visible;
        Expect(state);
        ok = Step(held);
        if (!ok)
            break;
        session_.WaitIdle(kBound);
        ++tally_.Checks;
        if (before != expected_.Visible)
            ++(expected_.Visible ? tally_.Shows : tally_.Hides);
        Compare("after a stepped check");
    }
    CheckTap::Hold(false);
    CheckTap::ReleaseAll();
    ++tally_.Sequences;
    return ok;
}

bool PresenceScript::HostListsDevices()
{
    int listed = 0;
    for (const DeviceRole& role : kRoles)
        if (session_.FindObject(role.UID) != kAudioObjectUnknown)
            ++listed;
    if (listed != 0 && listed != static_cast<int>(kRoles.size()) &&
        failures_.size() < kMostFailures)
        failures_.push_back("the host lists " + std::to_string(listed) + " of the four devices");
    return listed == static_cast<int>(kRoles.size());
}

void PresenceScript::Expect(bool present)
{
    expected_.Next(present ? quendrel::Presence::Present : quendrel::Presence::Absent);
}

bool PresenceScript::Step(std::uint64_t& held)
{
    writer_.Write(PokeTarget(), pokePath_);
    CheckTap::Release(held);
    const std::uint64_t arrived = CheckTap::WaitArrival(held, kBound);
    if (arrived == 0)
    {
        failures_.push_back("the watcher made no check after a 'qdlp' write");
        return false;
    }
    held = arrived;
    return true;
}

void PresenceScript::SetCompanion(bool present)
{
    if (present == present_)
        return;
    std::error_code ec;
    fs::rename(present ? away_ : here_, present ? here_ : away_, ec);
    if (ec)
    {
        if (failures_.size() < kMostFailures)
            failures_.push_back("renaming the companion failed: " + ec.message());
        return;
    }
    present_ = present;
    ++tally_.Renames;
}

void PresenceScript::Compare(const char* when)
{
    const bool listed = HostListsDevices();
    if (listed == expected_.Visible)
        return;
    ++tally_.Mismatches;
    if (failures_.size() < kMostFailures)
        failures_.push_back(std::string("decision ") + when + ": devices " +
                            (listed ? "shown" : "withdrawn") + ", expected " +
                            (expected_.Visible ? "shown" : "withdrawn") + " (companion " +
                            (present_ ? "present" : "absent") + ", " +
                            std::to_string(expected_.AbsentCount) + " absent in a row)");
}

AudioObjectID PresenceScript::PokeTarget()
{
    // 'qdlp' lives on the plug-in object and on the feed device; use both while it is listed.
    if (++pokes_ % 2 == 0)
        if (const AudioObjectID feed = session_.FindObject(kRoles[0].UID);
            feed != kAudioObjectUnknown)
            return feed;
    return kAudioObjectPlugInObject;
}

}  // namespace halsoak
