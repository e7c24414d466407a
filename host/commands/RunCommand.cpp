// run: clients playing and recording on the plug-in's devices.
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "core/HostError.hpp"
#include "io/IoDrive.hpp"
#include "product/Product.hpp"
#include "props/PropertyOps.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

std::chrono::milliseconds Millis(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// A recording's folder must exist and take files before any IO runs.
void CheckWritable(const fs::path& file)
{
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || access(folder.c_str(), W_OK) != 0)
        throw HostError(ExitCode::AudioFile, "audio file " + file.string() + ": folder " +
                                                 folder.string() +
                                                 " does not exist or cannot be written");
}

const DeviceNode& RequireDevice(const Session& session,
                                const std::string& text,
                                std::chrono::milliseconds wait,
                                bool output,
                                ObjectTree& tree)
{
    const AudioObjectID id = RequireObject(session, text, wait);
    tree = session.Tree();
    const DeviceNode* device = tree.FindDevice(id);
    if (device == nullptr)
        throw HostError(ExitCode::Lookup, "\"" + text + "\" is not a device");
    if (output && !device->HasOutput())
        throw HostError(ExitCode::Lookup,
                        "device \"" + device->Name + "\" has no output to play into");
    if (!output && !device->HasInput())
        throw HostError(ExitCode::Lookup,
                        "device \"" + device->Name + "\" has no input to record from");
    return *device;
}

}  // namespace

void RunCommand(const HostOptions& options)
{
    const RunOptions& run = options.Run;
    for (const DeviceFile& record : run.Record)
        CheckWritable(record.File);
    for (const DeviceFile& play : run.Play)
    {
        std::error_code ec;
        if (!fs::is_regular_file(play.File, ec))
            throw HostError(ExitCode::AudioFile,
                            "audio file " + play.File.string() + ": not found");
    }
    auto session = Session::Open(options.Bundle, options.StateFolder, run.Clock);

    // Registered paths bring the devices back a moment later: wait longer for them then.
    const double waitSeconds =
        run.Register.empty() ? options.WaitSeconds : std::max(options.WaitSeconds, 10.0);
    const auto wait = Millis(waitSeconds);
    for (const std::string& path : run.Register)
        RequireAppPath(*session, path, wait);
    for (const PropertyAssignment& assignment : run.Sets)
    {
        PropertyTarget target;
        target.Object = assignment.Object;
        target.Selector = assignment.Selector;
        const ResolvedProperty property = ResolveProperty(*session, target, wait);
        WriteProperty(*session, property, assignment.Values);
        std::printf("%s = %s\n", property.Name.c_str(), ReadProperty(*session, property).c_str());
    }

    std::vector<ClientPlan> plans;
    std::vector<std::pair<const DeviceFile*, std::shared_ptr<RecordSink>>> recordings;
    double rate = 48000.0;
    std::size_t longest = 0;
    for (const DeviceFile& play : run.Play)
    {
        ObjectTree tree;
        const DeviceNode& device = RequireDevice(*session, play.Device, wait, true, tree);
        rate = device.SampleRate > 0 ? device.SampleRate : rate;
        auto source = std::make_shared<PlaySource>(ReadAudioFile(play.File, rate));
        longest = std::max(longest, source->Audio().Frames());
        plans.push_back(ClientPlan{device.ID, source, nullptr});
        std::printf("playing %s into \"%s\" (%s)\n", play.File.c_str(), device.Name.c_str(),
                    device.UID.c_str());
    }
    // Without --seconds: the longest sound and the time it takes to come back through a loop.
    const std::uint64_t frames = run.Seconds
                                     ? static_cast<std::uint64_t>(std::llround(*run.Seconds * rate))
                                     : longest + 3ull * run.Geometry.BufferFrames +
                                           run.Geometry.InputOffset() + run.Geometry.OutputOffset();
    for (const DeviceFile& record : run.Record)
    {
        ObjectTree tree;
        const DeviceNode& device = RequireDevice(*session, record.Device, wait, false, tree);
        const double deviceRate = device.SampleRate > 0 ? device.SampleRate : 48000.0;
        auto sink = std::make_shared<RecordSink>(deviceRate, frames);
        plans.push_back(ClientPlan{device.ID, nullptr, sink});
        recordings.emplace_back(&record, sink);
    }
    if (!plans.empty())
        PlayAndRecord(*session, plans, run.Geometry, frames);

    std::vector<fs::path> written;
    try
    {
        for (const auto& [record, sink] : recordings)
        {
            WriteWavFile(record->File, sink->Audio(), kWavFileRate);
            written.push_back(record->File);
            std::printf("recorded \"%s\" into %s (%zu frames)\n", record->Device.c_str(),
                        record->File.c_str(), sink->Audio().Frames());
        }
    }
    catch (const HostError&)
    {
        // All recordings or none.
        std::error_code ec;
        for (const fs::path& file : written)
            fs::remove(file, ec);
        throw;
    }
    CloseSession(*session);
}

}  // namespace halhost
