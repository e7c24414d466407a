// get: read one property and print it, once the device list has settled.
#include <cstdio>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "props/PropertyOps.hpp"

namespace halhost
{
void GetCommand(const HostOptions& options)
{
    auto session = OpenSettledSession(options, StateUse::ReadOnly);
    const ResolvedProperty property = ResolveOrExplain(*session, options.Target, WaitOf(options));
    std::fputs(ValueOutput(options, property, ReadPropertyValue(*session, property)).c_str(),
               stdout);
    CloseSession(*session);
}

}  // namespace halhost
