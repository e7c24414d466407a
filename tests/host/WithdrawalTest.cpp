// Devices the plug-in withdraws while IO runs on them: the pass ends for them at once, says at
// which frame, and their streamed recording ends there (no padding to the planned length). The
// companion disappears by being renamed away once audio flows; 'qdlp' writes of a path that is
// not there make the plug-in look again until it withdraws (it hides on the second Absent in a
// row). In-process (nothing outside the
// host can make the plug-in look).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/RecordingFile.hpp"
#include "io/StreamedRecordSink.hpp"
#include "product/QuendrelPlugin.hpp"
#include "props/FourCC.hpp"
#include "support/TempFolder.hpp"
#include "support/TestBundles.hpp"
#include "tasks/IoDrive.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A recording sink that passes everything on and notes that audio has arrived.
class NoticingSink final : public RecordSink
{
public:
    explicit NoticingSink(std::shared_ptr<RecordSink> inner) : inner_(std::move(inner)) {}

    void Store(std::int64_t offset,
               std::uint32_t frames,
               std::uint32_t channels,
               const float* in) noexcept override
    {
        inner_->Store(offset, frames, channels, in);
        stored_.store(true, std::memory_order_release);
    }
    void WaitReady() override { inner_->WaitReady(); }

    // Until the first Store, checked every millisecond; false after the failure guard.
    bool WaitForAudio() const
    {
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (!stored_.load(std::memory_order_acquire))
        {
            if (std::chrono::steady_clock::now() > guard)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    std::shared_ptr<RecordSink> inner_;
    std::atomic<bool> stored_{false};
};

TEST(WithdrawalTest, ADeviceWithdrawnMidRunEndsItsRecordingThere)
{
    quendrel::test::TempFolder folder;
    const fs::path companion = folder / "Apps" / "Quendrel Companion.app";
    fs::create_directories(companion.parent_path());
    fs::copy(ExampleCompanion(), companion, fs::copy_options::recursive);
    {
        auto session = Session::Open(test::QuendrelBundle(), folder / "state");
        ASSERT_TRUE(RegisterAppPath(*session, companion.string(), 60s));
        const AudioObjectID microphone = RequireObject(*session, product::kMicrophone.UID, 60000ms);
        constexpr std::int64_t kPlanned = 48000 * 30;
        auto sink = std::make_shared<StreamedRecordSink>(
            std::make_unique<RecordingFile>(folder / "mic.wav", 48000, 2, SampleEncoding::Float32),
            kPlanned, 512, 48000);

        const auto noticing = std::make_shared<NoticingSink>(sink);

        std::thread withdraw(
            [&]
            {
                if (!noticing->WaitForAudio())
                    return;
                fs::rename(companion.parent_path(), folder / "Gone");
                PropertyTarget target;
                target.Object = std::to_string(kAudioObjectPlugInObject);
                target.Selector = FourCCText(product::kAppPathProperty);
                const ResolvedProperty property = ResolveProperty(*session, target, 1000ms);
                // Each write makes the plug-in look once more; looked at until the device list
                // changes (the withdrawal), with a failure guard.
                const std::uint64_t generation = session->DeviceListGeneration();
                for (int i = 0; i < 300; ++i)
                {
                    WriteProperty(*session, property, {(folder / "nothing-here.app").string()});
                    if (session->WaitForDeviceListChange(generation, 100ms))
                        break;
                }
            });
        const auto started = std::chrono::steady_clock::now();
        const std::vector<DeviceIoReport> reports =
            PlayAndRecord(*session, {{microphone, nullptr, noticing}}, CycleGeometry{},
                          RunLength{30.0, 0, false});
        const auto took = std::chrono::steady_clock::now() - started;
        withdraw.join();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_GE(reports[0].WithdrawnAt, 0) << "the pass saw the withdrawal";
        EXPECT_LT(reports[0].WithdrawnAt, kPlanned);
        EXPECT_LT(took, 20s) << "it did not run on to the planned 30 s";
        sink->Finish(false);
        EXPECT_EQ(sink->FramesWritten(), static_cast<std::uint64_t>(sink->FramesReached()));
        EXPECT_LE(sink->FramesReached(), reports[0].WithdrawnAt);
        SF_INFO info{};
        SNDFILE* handle = sf_open((folder / "mic.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr);
        sf_close(handle);
        EXPECT_EQ(info.frames, sink->FramesReached()) << "ends where the audio did, unpadded";
        EXPECT_GT(info.frames, 0);
    }
    Session::CloseAll();
}

}  // namespace
}  // namespace halhost
