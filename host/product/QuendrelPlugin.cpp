/*
 * Holds the host's dealings with one particular plug-in: finding its files, registering a
 * companion path with it, and wording help, warnings and errors about it. Facts such as UIDs,
 * selectors and limits are read from the product table, so most texts follow that table.
 * Registration runs from RequireAppPath to RegisterAppPath, which writes the property and then
 * sleeps between notifications. On success RequireAppPath waits for the devices, and on failure it
 * builds an error from what the plug-in did and what the disk shows. Nothing is remembered here
 * between calls; counts and lists come from the Session.
 */
#include "product/QuendrelPlugin.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/Counted.hpp"
#include "core/HostError.hpp"
#include "core/TerminalText.hpp"
#include "loop/LoopRing.hpp"
#include "props/FourCC.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{

namespace
{

// This executable's folder, or empty when it cannot be told.
std::filesystem::path OwnFolder()
{
    std::error_code ec;
    // The link leads to the real executable, so the answer depends neither on the working
    // directory nor on how the program was started.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

// `relative` from this executable's folder when that is a folder, else empty.
std::filesystem::path FolderBeside(const std::filesystem::path& relative)
{
    const std::filesystem::path own = OwnFolder();
    // Without this test an empty folder would leave `relative` to be looked up from the working
    // directory.
    if (own.empty())
        return {};
    std::error_code ec;
    // The ".." parts are folded as text: /x/build/host with ../bundle/B.driver becomes
    // /x/build/bundle/B.driver.
    const std::filesystem::path beside = (own / relative).lexically_normal();
    // With an error code passed in, a folder that cannot be looked at counts as absent instead of
    // throwing.
    return std::filesystem::is_directory(beside, ec) ? beside : std::filesystem::path();
}

}  // namespace

std::filesystem::path DefaultBundle()
{
    // The build folder's (build/host/hal-host beside build/bundle), then an install's.
    for (const char* relative : {"../bundle/QuendrelMicrophone.driver", QUENDREL_INSTALLED_BUNDLE})
        if (std::filesystem::path beside = FolderBeside(relative); !beside.empty())
            return beside;
    // The last resort is returned without a look at the disk, so a caller can still get a path
    // that does not exist.
    return QUENDREL_BUNDLE_DIR;
}

std::filesystem::path ExampleCompanion()
{
    // The installed examples folder decides the choice; the companion inside it is not checked
    // for.
    const std::filesystem::path installed = FolderBeside(QUENDREL_INSTALLED_EXAMPLES);
    return (installed.empty() ? std::filesystem::path(QUENDREL_EXAMPLES_DIR) : installed) /
           "Quendrel Companion.app";
}

namespace
{

// Matches by UID, because object IDs are the plug-in's to hand out. The result points into the
// product table and is null for a device the table does not list.
const product::DeviceEntry* EntryOf(const DeviceNode& device)
{
    for (const product::DeviceEntry& entry : product::kDevices)
        if (device.UID == entry.UID)
            return &entry;
    return nullptr;
}

}  // namespace

std::string LoopbackLossWarning(const Session& session,
                                const DeviceNode& output,
                                const DeviceNode& input,
                                const CycleGeometry& geometry)
{
    const product::DeviceEntry* out = EntryOf(output);
    const product::DeviceEntry* in = EntryOf(input);
    // The null tests must stay ahead of the Direction and Ring tests, which follow the pointers. A
    // loopback pair is an output and an input on the same Ring; two devices of different rings
    // share no audio, so no delay between them matters.
    if (session.Info().Identifier != product::kPluginBundleID || out == nullptr || in == nullptr ||
        out->Direction != product::DeviceDirection::Output ||
        in->Direction != product::DeviceDirection::Input || out->Ring != in->Ring)
        return {};
    // Each device's own offsets are applied separately, since the two ends may ask for different
    // ones.
    const CycleGeometry played =
        geometry.WithDeviceOffsets(output.Input.SafetyOffset, output.Output.SafetyOffset);
    const CycleGeometry recorded =
        geometry.WithDeviceOffsets(input.Input.SafetyOffset, input.Output.SafetyOffset);
    // The extra buffer brings the sum to the message's three buffers plus both offsets: 512-frame
    // cycles with offsets of 64 and 32 need 1536 + 96 = 1632 frames. A need equal to
    // ReadableFrames still fits.
    const std::int64_t needed = LoopbackDelay(played, recorded) + recorded.BufferFrames;
    if (needed <= quendrel::LoopRing::ReadableFrames)
        return {};
    return "warning: the host runs cycles of " + std::to_string(geometry.BufferFrames) +
           " frames with an output safety offset of " + std::to_string(played.OutputOffset()) +
           " and an input safety offset of " + std::to_string(recorded.InputOffset()) +
           " frames, so \"" + input.Name +
           "\" reads each frame 3 x buffer + both offsets = " + std::to_string(needed) +
           " frames after \"" + output.Name + "\" began writing it; the plug-in keeps the last " +
           std::to_string(quendrel::LoopRing::ReadableFrames) +
           " frames, so the recording will hold what it delivers then, not what was played "
           "(smaller offsets or buffer keep it)";
}

std::string AcceptedAppPathsText()
{
    std::string ids;
    for (const char* id : product::kCompanionBundleIDs)
        ids += (ids.empty() ? "" : " or ") + std::string(id);
    return "the plug-in accepts an absolute path to an existing .app bundle whose "
           "CFBundleIdentifier is " +
           ids;
}

namespace
{

// A companion path as examples show it.
std::string ExampleAppPath()
{
    return std::string("/path/To/") + product::kCompanionNamePrefix + ".app";
}

}  // namespace

std::string PresenceHelp()
{
    // The selector, folder, path limit and poll interval follow the product table, but the two
    // looks in a row are fixed words here and must be changed by hand with the plug-in's rule.
    return "Presence: the plug-in publishes its devices only while a companion application is "
           "registered (set BUNDLE 1 " +
           FourCCText(product::kAppPathProperty) + " " + ExampleAppPath() +
           ", or run --register) or found in " + product::kApplicationsFolder + "; " +
           AcceptedAppPathsText() + ". It keeps the " + std::to_string(product::kMostAppPaths) +
           " paths registered last, dropping the oldest. It looks again every " +
           std::to_string(product::kPresencePollSeconds) +
           " seconds and withdraws the devices after two looks in a row find none; a "
           "registered path is taken on its own thread a moment after the write.";
}

std::string StoredPropertyHelp()
{
    return "'" + FourCCText(product::kAppPathProperty) + "'";
}

std::string RegisterHelp()
{
    return "Register a companion application bundle path through '" +
           FourCCText(product::kAppPathProperty) + "' on the plug-in object first";
}

std::string WithdrawnDevicesText(const Session& session)
{
    // Both conditions matter: an empty device list from another plug-in says nothing about
    // companions, and one listed device is enough to show that these were not withdrawn.
    if (session.Info().Identifier != product::kPluginBundleID || !session.Tree().Devices.empty())
        return {};
    return "The plug-in has withdrawn its devices: it publishes them only while a companion "
           "application is registered or found in " +
           std::string(product::kApplicationsFolder) +
           " (usually none is registered in this state folder and none is installed). "
           "Register one with `hal-host set " +
           session.Info().Bundle.string() + " 1 " + FourCCText(product::kAppPathProperty) + " " +
           ExampleAppPath() + "` or `hal-host run --register " + ExampleAppPath() + " ...`";
}

namespace
{

// True when `path` is one whole line of the list the plug-in answers for kAppPathProperty
// (its paths joined by newlines); the empty string never is.
bool ListHolds(const std::string& list, const std::string& path)
{
    // An empty path would otherwise equal the single empty line of an empty list.
    if (path.empty())
        return false;
    std::size_t begin = 0;
    for (;;)
    {
        const std::size_t end = list.find('\n', begin);
        // Comparing whole lines keeps a prefix from matching. In "/a/B.app\n/a/C.app" the first
        // line is compared from 0 for 8 characters, so "/a/B" differs from it, and the next line
        // begins at 9. The last line has no newline and runs to the end of the text.
        if (list.compare(begin, end == std::string::npos ? std::string::npos : end - begin, path) ==
            0)
            return true;
        if (end == std::string::npos)
            return false;
        begin = end + 1;
    }
}

ResolvedProperty AppPathProperty(Session& session, std::chrono::milliseconds wait)
{
    // The target is filled in as text, the way a command line would name it, so that
    // ResolveProperty does the lookup.
    PropertyTarget target;
    target.Object = std::to_string(kAudioObjectPlugInObject);
    target.Selector = FourCCText(product::kAppPathProperty);
    return ResolveProperty(session, target, wait);
}

}  // namespace

bool RegisterAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait)
{
    const ResolvedProperty property = AppPathProperty(session, wait);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Reads the list from the plug-in anew at each call, so every use sees its present state.
    const auto stored = [&] { return ListHolds(ReadProperty(session, property), path); };
    // A path already in the list changes nothing, so no announcement follows its write.
    const bool known = stored();
    // Taken before the write, so that an announcement sent while the write is still returning is
    // counted. Taken afterwards, it could hide the one announcement being waited for.
    const std::uint64_t before = session.PropertyNotifications(product::kAppPathProperty);
    WriteProperty(session, property, {path});
    if (known)
        return true;
    // The plug-in takes the path on its own thread and announces 'qdlp' once it has confirmed
    // and stored its list: each announcement is a moment to look. A path it drops is never
    // announced, so only the wait ends that.
    std::uint64_t seen = before;
    for (;;)
    {
        // Skipped on the first pass, when seen equals before. Say before is 4: announcement 5 may
        // belong to another path, so the list is read, lacks this one, and the loop waits for a
        // count above 5.
        if (seen > before && stored())
            return true;
        // Worked out afresh on each pass, so that unrelated announcements cannot stretch the total
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // When time runs out the list gets a last look, but only if an announcement came at all.
        if (left.count() <= 0 ||
            !session.WaitForPropertyNotification(product::kAppPathProperty, seen, left))
            return seen > before && stored();
        // Takes the newest count rather than adding one: several announcements that arrived
        // together need a single look at the list.
        seen = session.PropertyNotifications(product::kAppPathProperty);
    }
}

std::string AppPathHint(const std::string& path)
{
    // The tests go from the path's text to the disk, and the first that fails gives the answer, so
    // each later one may count on those before it.
    if (path.empty())
        return "it is empty";
    if (path.front() != '/')
        return "it is not an absolute path";
    // The word struct is needed because stat is also the name of the function called below.
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR
                   ? "it does not exist"
                   : std::string("it cannot be reached: ") + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder (an application bundle is one)";
    const std::string plist = path + "/Contents/Info.plist";
    if (stat(plist.c_str(), &st) != 0)
        return "it has no Contents/Info.plist";
    return {};
}

namespace
{

// The plug-in announces 'qdlp' once it has stored a path, and publishes its devices a moment
// later from its own thread, one notification each: waits (up to `deadline`) until it lists
// them all, so the command goes on with the plug-in as it settles rather than part-way through.
// A plug-in that publishes none (it found no companion there) is left to say so.
void WaitForPublishedDevices(const Session& session, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        // The generation must be read before the tree. A device published between the two then
        // makes the wait below end at once, where the opposite order could sleep through it.
        const std::uint64_t generation = session.DeviceListGeneration();
        const ObjectTree tree = session.Tree();
        std::size_t listed = 0;
        for (const quendrel::product::DeviceEntry& entry : product::kDevices)
            for (const DeviceNode& device : tree.Devices)
                listed += device.UID == entry.UID;
        // Success needs every device of the product table, so a list caught half-way keeps the
        // loop going.
        if (listed == std::size(product::kDevices))
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Running out of time is no error here: the path has been taken already, and the caller
        // goes on with what is listed.
        if (left.count() <= 0 || !session.WaitForDeviceListChange(generation, left))
            return;
    }
}

}  // namespace

void RequireAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait)
{
    // Fixed before the registration, so the wait for devices gets only the time that registering
    // left over.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // RegisterAppPath keeps its own count to itself, so a second one is taken here for the error
    // text.
    const std::uint64_t before = session.PropertyNotifications(product::kAppPathProperty);
    if (RegisterAppPath(session, path, wait))
    {
        WaitForPublishedDevices(session, deadline);
        return;
    }
    const std::uint64_t announced =
        session.PropertyNotifications(product::kAppPathProperty) - before;
    const std::string list = ReadProperty(session, AppPathProperty(session, wait));
    // The paths are joined by newlines, so two paths hold one newline and 1 + 1 = 2; an empty list
    // holds none and is counted apart.
    const std::size_t held =
        list.empty() ? 0 : static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) + 1;
    std::string said = "the plug-in did not take \"" + EscapeControls(path) + "\": ";
    const std::string selector = "'" + FourCCText(product::kAppPathProperty) + "'";
    said += announced == 0 ? "it sent no notification of " + selector
                           : "its " + Counted(announced, "notification", "notifications") + " of " +
                                 selector + " came without the path";
    char seconds[32];
    // %g drops trailing zeros: 1500 ms reads "1.5" and 2000 ms reads "2".
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(wait.count()) / 1000.0);
    said += std::string(" within ") + seconds + " s, and its list holds " +
            Counted(held, "path", "paths") + ", not this one";
    // What the host can see of the path, said after the plug-in's answer, never instead of it.
    if (const std::string hint = AppPathHint(path); !hint.empty())
        said += " (" + hint + ")";
    said += "; " + AcceptedAppPathsText() + "; a longer --wait helps only when the machine is busy";
    throw HostError(ExitCode::Value, said);
}

}  // namespace halhost
