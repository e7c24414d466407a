// Failures said when they happen and with their actual reason: a recording the disk stops taking
// is given up at once (its space freed) and reported while IO goes on for the others; a sound
// shorter than its header claims says how much is missing; a folder that is missing, read-only
// or a loop of symbolic links is named as such.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioFile.hpp"
#include "audio/AudioInput.hpp"
#include "audio/RecordingFile.hpp"
#include "core/HostError.hpp"
#include "io/StreamedRecordSink.hpp"
#include "session/BundleLoader.hpp"
#include "support/HostErrorOf.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

// The message of the HostError `action` throws (a bundle's or an audio file's), or "".
std::string ErrorOf(const std::function<void()>& action)
{
    return test::HostErrorOf(std::nullopt, action);
}

// The files of `folder` this process holds open: recordings on their way to disk, whether
// unnamed (O_TMPFILE) or under a temporary name.
std::size_t FilesBeingWritten(const fs::path& folder)
{
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec))
    {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        n += !ec && target.parent_path() == folder;
    }
    return n;
}

// One of two recordings reaches its limit (standing for a full disk: the same failing Write)
// in the second cycle of sixteen. It is reported before the next cycle is stored, its temporary
// file is gone then, and the other records all sixteen.
TEST(PromptReportsTest, ARecordingTheDiskStopsTakingIsReportedAtOnceAndTheOthersGoOn)
{
    quendrel::test::TempFolder folder;
    constexpr std::uint32_t kB = 64;
    constexpr std::int64_t kCycles = 16;
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::string> reports;
    auto listener = [&](const std::string& why)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(why);
        told.notify_all();
    };
    // 1000 bytes: 125 stereo float frames.
    StreamedRecordSink full(std::make_unique<RecordingFile>(folder / "full.wav", 48000, 2,
                                                            SampleEncoding::Float32, 1000),
                            kCycles * kB, kB, 48000, 0.0, listener);
    StreamedRecordSink other(
        std::make_unique<RecordingFile>(folder / "other.wav", 48000, 2, SampleEncoding::Float32),
        kCycles * kB, kB, 48000, 0.0, listener);
    const std::vector<float> block(kB * 2, 0.25f);
    for (std::int64_t cycle = 0; cycle < kCycles; ++cycle)
    {
        full.WaitReady();
        other.WaitReady();
        full.Store(cycle * kB, kB, 2, block.data());
        other.Store(cycle * kB, kB, 2, block.data());
        // What the IO thread does right after each cycle.
        full.Nudge();
        other.Nudge();
        if (cycle == 1)
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A failure guard, not a timing: the writer reports as soon as it takes the block.
            ASSERT_TRUE(
                told.wait_for(lock, std::chrono::seconds(60), [&] { return !reports.empty(); }))
                << "not reported while the run goes on";
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].find("full.wav"), std::string::npos) << reports[0];
            EXPECT_NE(reports[0].find("at frame 64"), std::string::npos) << reports[0];
            EXPECT_EQ(FilesBeingWritten(folder.Path()), 1u)
                << "the failed one's space is freed at once";
        }
    }
    other.Finish(true);
    EXPECT_EQ(static_cast<std::int64_t>(ReadAudioFile(folder / "other.wav", 48000).Frames()),
              kCycles * kB);
    EXPECT_NE(ErrorOf([&] { full.Finish(true); }).find("full.wav"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "full.wav"));
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(FilesBeingWritten(folder.Path()), 0u);
}

// A FLAC file cut in half still claims all its frames in its header, and breaks off where it is
// cut; a WAV file cut in half claims them in its data chunk, which libsndfile trims to the file.
TEST(PromptReportsTest, ASoundShorterThanItsHeaderSaysHowMuchIsMissing)
{
    quendrel::test::TempFolder folder;
    constexpr sf_count_t kFrames = 48000;
    struct Row
    {
        const char* name;
        int format;
        bool cut;
    };
    const Row rows[] = {
        {"whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
    };
    for (const Row& row : rows)
    {
        const fs::path file = folder / row.name;
        {
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 1;
            info.format = row.format;
            SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
            ASSERT_NE(handle, nullptr);
            std::vector<short> ramp(kFrames);
            for (sf_count_t i = 0; i < kFrames; ++i)
                ramp[static_cast<std::size_t>(i)] = static_cast<short>(i % 1000 * 20);
            ASSERT_EQ(sf_writef_short(handle, ramp.data(), kFrames), kFrames);
            sf_close(handle);
        }
        if (row.cut)
            fs::resize_file(file, fs::file_size(file) / 2);
        // At another rate, through the converter.
        SoundReader reader(file, 48000);
        EXPECT_EQ(reader.ClaimedFrames(), kFrames) << row.name;
        std::vector<float> out(2 * 4096);
        while (reader.Read(out.data(), 4096) > 0)
        {
        }
        if (!row.cut)
        {
            EXPECT_EQ(reader.MissingFrames(), 0) << row.name;
            continue;
        }
        EXPECT_GT(reader.MissingFrames(), kFrames / 4) << row.name;
        EXPECT_LT(reader.MissingFrames(), kFrames) << row.name;
    }
}

// A read-only folder as root takes a read-only mount (a mode does not stop root); otherwise its
// mode does.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const fs::path& path) : path_(path)
    {
        fs::create_directory(path_);
        if (geteuid() == 0)
            mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;
        else
            chmod(path_.c_str(), 0555);
    }
    ~ReadOnlyFolder()
    {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
        chmod(path_.c_str(), 0755);
    }
    bool ReadOnly() const { return access(path_.c_str(), W_OK) != 0; }

private:
    fs::path path_;
    bool mounted_ = false;
};

TEST(PromptReportsTest, AFoldersProblemIsNamedAsWhatItIs)
{
    quendrel::test::TempFolder folder;
    fs::create_symlink(folder / "loop", folder / "loop");
    fs::create_symlink(folder / "self.wav", folder / "self.wav");
    const std::string file = folder.WriteFile("file", "x");
    const ReadOnlyFolder readOnly(folder / "ro");
    struct Row
    {
        fs::path target;
        std::string says;
        std::string never;
    };
    std::vector<Row> rows = {
        {folder / "missing" / "x.wav", "missing does not exist", "cannot be written"},
        {folder / "loop" / "x.wav", "loop of symbolic links", "does not exist"},
        {folder / "self.wav", "self.wav: is a loop of symbolic links", "does not exist"},
        {fs::path(file) / "x.wav", "is a file, not a folder", "does not exist"},
    };
    if (readOnly.ReadOnly())
        rows.push_back({folder / "ro" / "x.wav", "ro cannot be written: ", "does not exist"});
    else
        ADD_FAILURE() << "no read-only folder could be made here";
    for (const Row& row : rows)
    {
        const std::string error = ErrorOf([&] { CheckRecordTarget(row.target); });
        EXPECT_NE(error.find(row.says), std::string::npos) << row.target << ": " << error;
        EXPECT_EQ(error.find(row.never), std::string::npos) << row.target << ": " << error;
    }
    const std::string played = ErrorOf([&] { SoundReader reader(folder / "self.wav", 48000); });
    EXPECT_NE(played.find("loop of symbolic links"), std::string::npos) << played;
    const std::string bundle = ErrorOf([&] { ReadBundleInfo(folder / "loop"); });
    EXPECT_NE(bundle.find("loop of symbolic links"), std::string::npos) << bundle;
    EXPECT_EQ(bundle.find("no such directory"), std::string::npos) << bundle;
}

}  // namespace
}  // namespace halhost
