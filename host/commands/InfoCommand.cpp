// info: print the plug-in's object tree once its device list has settled.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "props/TreeReport.hpp"

namespace halhost
{
namespace
{

// Longer than any pause between the notifications of one change of the published devices.
constexpr std::chrono::milliseconds kDeviceListQuiet{500};

}  // namespace

void InfoCommand(const HostOptions& options)
{
    auto session = Session::Open(options.Bundle, options.StateFolder);
    // A plug-in may publish its devices a moment after it starts, and one at a time: report
    // the list once it has stopped changing, not the first device of several.
    const std::chrono::milliseconds wait = WaitOf(options);
    if (session->Tree().Devices.empty())
        session->WaitForDeviceListChange(0, wait);
    session->WaitForDeviceListToSettle(std::min(kDeviceListQuiet, wait), wait);
    session->WaitIdle(std::chrono::seconds(5));
    const ObjectTree tree = session->Tree();
    const std::string text =
        options.Json ? TreeJson(session->Info(), tree) : TreeText(session->Info(), tree);
    std::fputs(text.c_str(), stdout);
    CloseSession(*session);
}

}  // namespace halhost
