#include "product/QuendrelPlugin.hpp"

#include <system_error>

#include "core/HostError.hpp"
#include "core/TerminalText.hpp"
#include "ops/PropertyOps.hpp"
#include "props/FourCC.hpp"

namespace halhost
{

std::filesystem::path DefaultBundle()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
    {
        const fs::path beside =
            self.parent_path().parent_path() / "bundle" / "QuendrelMicrophone.driver";
        if (fs::is_directory(beside, ec))
            return beside;
    }
    return QUENDREL_BUNDLE_DIR;
}

std::filesystem::path ExampleCompanion()
{
    return std::filesystem::path(QUENDREL_EXAMPLES_DIR) / "Quendrel Companion.app";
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
    return "Presence: the plug-in publishes its devices only while a companion application is "
           "registered (set BUNDLE 1 " +
           FourCCText(product::kAppPathProperty) + " " + ExampleAppPath() +
           ", or run --register) or found in " + product::kApplicationsFolder +
           ". It looks again every " + std::to_string(product::kPresencePollSeconds) +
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

bool RegisterAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait)
{
    PropertyTarget target;
    target.Object = std::to_string(kAudioObjectPlugInObject);
    target.Selector = FourCCText(product::kAppPathProperty);
    const ResolvedProperty property = ResolveProperty(session, target, wait);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A path already in the list changes nothing, so no announcement follows its write.
    const bool known = ReadProperty(session, property).find(path) != std::string::npos;
    const std::uint64_t before = session.PropertyNotifications(product::kAppPathProperty);
    WriteProperty(session, property, {path});
    if (known)
        return true;
    // The plug-in takes the path on its own thread and announces 'qdlp' once it has confirmed
    // and stored its list: each announcement is a moment to look.
    std::uint64_t seen = before;
    for (;;)
    {
        if (seen > before && ReadProperty(session, property).find(path) != std::string::npos)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            !session.WaitForPropertyNotification(product::kAppPathProperty, seen, left))
            return seen > before && ReadProperty(session, property).find(path) != std::string::npos;
        seen = session.PropertyNotifications(product::kAppPathProperty);
    }
}

void RequireAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait)
{
    if (!RegisterAppPath(session, path, wait))
        throw HostError(ExitCode::Value, "the plug-in did not take \"" + EscapeControls(path) +
                                             "\" within " +
                                             std::to_string(wait.count() / 1000.0).substr(0, 4) +
                                             " s: " + AcceptedAppPathsText() +
                                             " (a longer --wait helps when the machine is busy)");
}

}  // namespace halhost
