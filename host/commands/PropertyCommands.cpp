// info, get and set.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "commands/Commands.hpp"
#include "core/HostError.hpp"
#include "io/ClientRun.hpp"
#include "props/PropertyOps.hpp"
#include "props/TreeReport.hpp"

namespace halhost
{
namespace
{

// Longer than any pause between the notifications of one change of the published devices.
constexpr std::chrono::milliseconds kDeviceListQuiet{500};

std::chrono::milliseconds WaitOf(const HostOptions& options)
{
    return std::chrono::milliseconds(static_cast<long long>(options.WaitSeconds * 1000.0));
}

void CheckStorage(const Session& session)
{
    const std::string problem = session.StorageProblem();
    if (!problem.empty())
        throw HostError(ExitCode::State, problem);
}

}  // namespace

void InfoCommand(const HostOptions& options)
{
    InstallHostClock(ClockKind::Real, Timebase{});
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
    session->Close();
    CheckStorage(*session);
}

void GetCommand(const HostOptions& options)
{
    InstallHostClock(ClockKind::Real, Timebase{});
    auto session = Session::Open(options.Bundle, options.StateFolder);
    const ResolvedProperty property = ResolveProperty(*session, options.Target, WaitOf(options));
    std::printf("%s\n", ReadProperty(*session, property).c_str());
    session->Close();
    CheckStorage(*session);
}

void SetCommand(const HostOptions& options)
{
    InstallHostClock(ClockKind::Real, Timebase{});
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
    session->Close();
    CheckStorage(*session);
}

}  // namespace halhost
