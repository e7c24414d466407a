/*
 * Takes a command from its parsed options to an open session and back out. The options become a
 * sandbox request, a bound on plug-in calls and store settings, which Session::Open needs complete
 * before it runs. With the session open, a target is resolved once, and the resolved property then
 * serves for writing, reading and printing. Failed lookups pass through Explaining, which adds a
 * reason where there is one. CloseSession comes last, since it is where a failed storage write
 * turns into an error.
 */
#include "commands/CommandSupport.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "core/HostError.hpp"
#include "core/TerminalText.hpp"
#include "product/QuendrelPlugin.hpp"
#include "props/FourCC.hpp"
#include "props/ValueJson.hpp"

namespace halhost
{

// Multiplies before converting, so fractions of a second survive: 0.25 gives 250 ms. What is left
// below a millisecond is cut off.
std::chrono::milliseconds WaitOf(const HostOptions& options)
{
    return std::chrono::milliseconds(static_cast<long long>(options.WaitSeconds * 1000.0));
}

std::chrono::milliseconds PlugInCallBound(const HostOptions& options)
{
    // In seconds, and applied before the conversion: a wait of 0 or 1 gives 2000 ms, a wait of 5
    // gives 5000 ms.
    constexpr double kAtLeast = 2.0;
    return std::chrono::milliseconds(
        static_cast<long long>(std::max(options.WaitSeconds, kAtLeast) * 1000.0));
}

SandboxRequest SandboxOf(const HostOptions& options)
{
    SandboxRequest request;
    request.Enabled = options.Sandbox;
    if (!options.StateFolder.empty())
        request.HostWrites.push_back(options.StateFolder);
    // A File of "-" is not a path, so it adds nothing to the request.
    for (const DeviceFile& play : options.Run.Play)
        if (play.File != "-")
            request.HostReads.push_back(play.File);
    // The folder is allowed and not the file, which may not exist yet. absolute() has to come
    // first, because the parent of a bare name is empty: "take.wav" in /tmp/x gives /tmp/x.
    for (const DeviceFile& record : options.Run.Record)
        if (record.File != "-")
            request.HostWrites.push_back(std::filesystem::absolute(record.File).parent_path());
    return request;
}

std::vector<std::string> SandboxLines(const Sandbox& sandbox)
{
    const SandboxReport& report = sandbox.Report();
    std::vector<std::string> lines;
    // The order of the cases matters: a plug-in that asked for the network reads as allowed
    // whatever NetworkRestricted says, and "open" is left for neither.
    lines.push_back("sandbox: Landlock ABI " + std::to_string(report.Abi) + "; network " +
                    (report.NetworkAsked        ? "allowed (AudioServerPlugIn_Network)"
                     : report.NetworkRestricted ? "refused"
                                                : "open (the kernel cannot refuse it)"));
    for (const std::string& path : report.Reads)
        lines.push_back("sandbox: allows " + EscapeControls(path));
    for (const std::string& path : report.Writes)
        lines.push_back("sandbox: allows " + EscapeControls(path));
    for (const std::string& note : report.Notes)
        lines.push_back("sandbox: " + note);
    return lines;
}

void SaySandbox(const Session& session)
{
    // A null pointer means that no sandbox was applied, and nothing is printed.
    if (const Sandbox* sandbox = session.AppliedSandbox())
        for (const std::string& line : SandboxLines(*sandbox))
            std::fprintf(stderr, "hal-host: %s\n", line.c_str());
}

// Leaves Clock and Store at their defaults. A caller that needs others sets them before
// Session::Open: OpenSettledSession fills in Store, the demo fills in Clock.
SessionOpening OpeningOf(const HostOptions& options)
{
    SessionOpening how;
    how.Sandbox = SandboxOf(options);
    how.TraceDriverCalls = options.Verbose;
    how.PlugInCallBound = PlugInCallBound(options);
    return how;
}

std::shared_ptr<Session> OpenSettledSession(const HostOptions& options, StateUse use)
{
    SessionOpening how = OpeningOf(options);
    // At most one of these two flags is set; StateUse::Write leaves both false. The full --wait is
    // given to the lock here and again to the settling below.
    how.Store.ReadOnly = use == StateUse::ReadOnly;
    how.Store.WritableWhenWritten = use == StateUse::WriteIfStored;
    how.Store.LockWait = WaitOf(options);
    auto session = Session::Open(options.Bundle, options.StateFolder, how);
    SaySandbox(*session);
    // A write names its object and waits for that; a read reports what is there, so it waits
    // for devices a plug-in publishes a moment after it starts.
    session->WaitForDevicesToSettle(WaitOf(options), use == StateUse::ReadOnly);
    return session;
}

namespace
{

// What lookup() returns; a failed lookup's error carries the withdrawn-devices reason too.
template <typename Lookup>
auto Explaining(const Session& session, Lookup lookup)
{
    try
    {
        return lookup();
    }
    catch (const HostError& e)
    {
        // Worked out only once a lookup has failed. Errors with another code, and lookups without
        // a reason to add, are rethrown unchanged.
        const std::string why = WithdrawnDevicesText(session);
        if (e.Code() != ExitCode::Lookup || why.empty())
            throw;
        // Keeps the Lookup code, so the exit status is the same with or without the added reason.
        throw HostError(ExitCode::Lookup, std::string(e.what()) + ". " + why);
    }
}

}  // namespace

ResolvedProperty ResolveOrExplain(const Session& session,
                                  const PropertyTarget& target,
                                  std::chrono::milliseconds wait)
{
    // Capturing by reference is fine here, because Explaining runs the lambda before it returns.
    return Explaining(session, [&] { return ResolveProperty(session, target, wait); });
}

AudioObjectID RequireObjectOrExplain(const Session& session,
                                     const std::string& text,
                                     std::chrono::milliseconds wait)
{
    return Explaining(session, [&] { return RequireObject(session, text, wait); });
}

std::pair<ResolvedProperty, PropertyValue> ApplyAssignment(Session& session,
                                                           const PropertyAssignment& assignment,
                                                           std::chrono::milliseconds wait)
{
    // An assignment supplies only the object and the selector; the target's other fields keep
    // their defaults.
    PropertyTarget target;
    target.Object = assignment.Object;
    target.Selector = assignment.Selector;
    const ResolvedProperty property = ResolveOrExplain(session, target, wait);
    WriteProperty(session, property, assignment.Values);
    return {property, ReadPropertyValue(session, property)};
}

std::string ValueOutput(const HostOptions& options,
                        const ResolvedProperty& property,
                        const PropertyValue& value,
                        const std::string& note)
{
    // Without --json only the bare value is returned; property and note have no effect.
    if (!options.Json)
        return EscapeControls(ValueText(value)) + "\n";
    nlohmann::json item{{"object", property.Object},
                        {"selector", FourCCText(property.Address.mSelector)},
                        {"scope", FourCCText(property.Address.mScope)},
                        {"element", property.Address.mElement},
                        {"type", ValueTypeName(property.Type)},
                        {"value", ValueJson(value)}};
    // Set when a control answered for a device: "object" is then the control and "device" the
    // device it belongs to.
    if (property.Device != kAudioObjectUnknown)
    {
        item["device"] = property.Device;
        item["class"] = CodeJson(property.ControlClass);
    }
    if (!property.DeviceName.empty())
        item["device_name"] = property.DeviceName;
    if (!note.empty())
        item["note"] = note;
    return JsonText(item) + "\n";
}

std::string ControlNote(const ResolvedProperty& property)
{
    // The empty string also makes ValueOutput leave out its "note" key.
    if (property.Device == kAudioObjectUnknown)
        return {};
    return "'" + FourCCText(property.Address.mSelector) + "' of device " +
           std::to_string(property.Device) + " answered by its control " +
           std::to_string(property.Object) + " (class " + CodeText(property.ControlClass) + ")";
}

void CloseSession(Session& session)
{
    // Closing comes before the question, so a storage failure that shows up by the end of the
    // close is still reported.
    session.Close();
    if (const std::optional<std::string> problem = session.StorageProblem())
        throw HostError(ExitCode::State, *problem);
}

}  // namespace halhost
