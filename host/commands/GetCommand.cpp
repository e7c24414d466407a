// get: read one property and print it.
#include <cstdio>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "props/PropertyOps.hpp"

namespace halhost
{
void GetCommand(const HostOptions& options)
{
    auto session = Session::Open(options.Bundle, options.StateFolder);
    const ResolvedProperty property = ResolveProperty(*session, options.Target, WaitOf(options));
    std::printf("%s\n", ReadProperty(*session, property).c_str());
    CloseSession(*session);
}

}  // namespace halhost
