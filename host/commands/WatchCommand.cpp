// watch: print every notification the plug-in sends, as it arrives, until SIGINT or SIGTERM.
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "core/Counted.hpp"
#include "core/TerminalText.hpp"
#include "product/QuendrelPlugin.hpp"
#include "props/FourCC.hpp"
#include "props/ValueJson.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{
namespace
{

std::string Seconds(std::chrono::steady_clock::duration elapsed)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", std::chrono::duration<double>(elapsed).count());
    return buffer;
}

// One line per address (or per configuration-change request), each written by one call so
// that a pipe reader gets whole lines.
void Print(bool json, const HostEvent& event, std::chrono::steady_clock::duration elapsed)
{
    if (event.What == HostEvent::Kind::ConfigurationChange)
    {
        std::string line;
        if (json)
            line = JsonText(nlohmann::json{{"time", std::stod(Seconds(elapsed))},
                                           {"object", event.Object},
                                           {"event", "configuration change request"},
                                           {"action", event.ChangeAction}});
        else
            line = Seconds(elapsed) + " s  object " + std::to_string(event.Object) +
                   "  configuration change request, action " + std::to_string(event.ChangeAction);
        std::printf("%s\n", line.c_str());
        return;
    }
    for (const AudioObjectPropertyAddress& address : event.Addresses)
    {
        const bool list = address.mSelector == kAudioPlugInPropertyDeviceList ||
                          address.mSelector == kAudioObjectPropertyOwnedObjects;
        std::string line;
        if (json)
            line = JsonText(nlohmann::json{{"time", std::stod(Seconds(elapsed))},
                                           {"object", event.Object},
                                           {"event", list ? "device list" : "property"},
                                           {"selector", FourCCText(address.mSelector)},
                                           {"scope", FourCCText(address.mScope)},
                                           {"element", address.mElement}});
        else
            line = Seconds(elapsed) + " s  object " + std::to_string(event.Object) + "  " +
                   CodeText(address.mSelector) + " scope " + CodeText(address.mScope) +
                   " element " + std::to_string(address.mElement) + (list ? "  (device list)" : "");
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

void WatchCommand(const HostOptions& options)
{
    // Blocked before any thread starts, so every thread (the plug-in's too) inherits the mask
    // and the signal reaches only the sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    const WatchOptions& watch = options.Watch;
    SessionOpening how = OpeningOf(options);
    // What it writes may be stored by the plug-in.
    how.Store.ReadOnly = watch.Register.empty() && watch.Sets.empty();
    const auto started = std::chrono::steady_clock::now();
    // Listening from the first notification on: a plug-in may publish its devices right after
    // Initialize.
    auto session = Session::Open(options.Bundle, options.StateFolder, how);
    SaySandbox(*session);
    const bool json = options.Json;
    session->SetEventListener(
        [json, started](const HostEvent& event, std::chrono::steady_clock::time_point arrived)
        { Print(json, event, arrived - started); });
    PrintMessage("watching " + options.Bundle.string() + " (" +
                 Counted(session->Tree().Devices.size(), "device", "devices") +
                 " listed); Ctrl-C ends");
    // Written once the listener is set: their notifications are printed like any other.
    const auto wait = WaitOf(options);
    for (const std::string& path : watch.Register)
    {
        RequireAppPath(*session, path, wait);
        PrintMessage("registered " + path);
    }
    for (const PropertyAssignment& assignment : watch.Sets)
    {
        const auto [property, value] = ApplyAssignment(*session, assignment, wait);
        PrintMessage("set " + property.Name + " = " + ValueText(value));
    }
    int signal = 0;
    while (sigwait(&stop, &signal) != 0)
    {
    }
    CloseSession(*session);
    std::fflush(stdout);
}

}  // namespace halhost
