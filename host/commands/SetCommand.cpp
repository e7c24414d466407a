// set: write one property and print what it reads back.
#include <cstdio>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "props/PropertyOps.hpp"

namespace halhost
{
void SetCommand(const HostOptions& options)
{
    auto session = Session::Open(options.Bundle, options.StateFolder);
    const ResolvedProperty property = ResolveProperty(*session, options.Target, WaitOf(options));
    const std::uint64_t writesBefore = session->StorageWrites();
    WriteProperty(*session, property, options.Values);
    // A custom string property is usually taken on the plug-in's own thread and stored.
    if (property.Type == ValueType::CFString && !BuiltInValueType(property.Address.mSelector))
    {
        std::string text;
        for (std::size_t i = 0; i < options.Values.size(); ++i)
            text += (i ? " " : "") + options.Values[i];
        if (!WaitForCustomValue(*session, property, text, writesBefore, WaitOf(options)))
            std::fprintf(stderr, "hal-host: note: %s does not show the value yet\n",
                         property.Name.c_str());
    }
    std::printf("%s\n", ReadProperty(*session, property).c_str());
    CloseSession(*session);
}

}  // namespace halhost
