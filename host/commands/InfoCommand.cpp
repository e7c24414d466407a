// info: print the plug-in's object tree once its device list has settled.
#include <cstdio>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "product/QuendrelPlugin.hpp"
#include "tasks/TreeReport.hpp"

namespace halhost
{

void InfoCommand(const HostOptions& options)
{
    // A plug-in may publish its devices a moment after it starts, and one at a time: report
    // the list once it has stopped changing, not the first device of several.
    auto session = OpenSettledSession(options, StateUse::ReadOnly);
    const ObjectTree tree = session->Tree();
    std::string text =
        options.Json ? TreeJson(session->Info(), tree) : TreeText(session->Info(), tree);
    if (!options.Json)
        if (const std::string why = WithdrawnDevicesText(*session); !why.empty())
            text += "  " + why + "\n";
    std::fputs(text.c_str(), stdout);
    CloseSession(*session);
}

}  // namespace halhost
