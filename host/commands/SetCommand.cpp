// set: write one property and print what it reads back.
#include <cstdio>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "core/HostError.hpp"
#include "core/TerminalText.hpp"
#include "product/QuendrelPlugin.hpp"
#include "props/FourCC.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{
namespace
{

constexpr const char* kNotPersisted =
    "control values live in the plug-in and are not persisted: a new hal-host process starts "
    "from the plug-in's defaults";

bool IsControlValue(AudioObjectPropertySelector selector)
{
    return selector == kAudioLevelControlPropertyScalarValue ||
           selector == kAudioLevelControlPropertyDecibelValue ||
           selector == kAudioBooleanControlPropertyValue;
}

}  // namespace

void SetCommand(const HostOptions& options)
{
    // What the plug-in is known to store needs the folder from the start; anything else (a
    // control value) needs it only if the plug-in stores something after all.
    const bool stored = ParseFourCC(options.Target.Selector) == product::kAppPathProperty;
    auto session = OpenSettledSession(options, stored ? StateUse::Write : StateUse::WriteIfStored);
    const ResolvedProperty property = ResolveOrExplain(*session, options.Target, WaitOf(options));
    std::string text;
    for (std::size_t i = 0; i < options.Values.size(); ++i)
        text += (i ? " " : "") + options.Values[i];
    const bool appPath = session->Info().Identifier == product::kPluginBundleID &&
                         property.Address.mSelector == product::kAppPathProperty;
    if (appPath)
    {
        // Taken on the plug-in's own thread; it announces the property once it has the path.
        RequireAppPath(*session, text, WaitOf(options));
    }
    else
    {
        const std::uint64_t writesBefore = session->StorageWrites();
        WriteProperty(*session, property, options.Values);
        // Another plug-in's custom string property: taken, perhaps on its own thread, and
        // stored.
        if (property.Type == ValueType::CFString && !BuiltInValueType(property.Address.mSelector) &&
            !WaitForCustomValue(*session, property, text, writesBefore, WaitOf(options)))
            throw HostError(ExitCode::Value, property.Name + " does not show \"" + text +
                                                 "\" within --wait: the plug-in did not take it");
    }
    const std::string note = IsControlValue(property.Address.mSelector) ? kNotPersisted : "";
    std::fputs(ValueOutput(options, property, ReadPropertyValue(*session, property), note).c_str(),
               stdout);
    if (const std::string control = ControlNote(property); !control.empty() && !options.Json)
        PrintMessage("note: " + control);
    if (!note.empty() && !options.Json)
        PrintMessage("note: " + note);
    CloseSession(*session);
}

}  // namespace halhost
