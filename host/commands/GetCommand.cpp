// get: read one property and print it, once the device list has settled.
#include <cstdio>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "core/TerminalText.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{
void GetCommand(const HostOptions& options)
{
    auto session = OpenSettledSession(options, StateUse::ReadOnly);
    const ResolvedProperty property = ResolveOrExplain(*session, options.Target, WaitOf(options));
    std::fputs(ValueOutput(options, property, ReadPropertyValue(*session, property)).c_str(),
               stdout);
    // Which object answered, where it is not the one named (with --json: "device", "class").
    if (const std::string note = ControlNote(property); !note.empty() && !options.Json)
        PrintMessage("note: " + note);
    CloseSession(*session);
}

}  // namespace halhost
