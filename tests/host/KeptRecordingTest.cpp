// Recordings kept from a writer that died: a RecordingFile in a child process that offers its
// file (as a supervised session does) and ends without committing it; the parent keeps the file
// and its header then says what the file holds: every whole frame written, the samples intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/LengthHeader.hpp"
#include "audio/RecordingFile.hpp"
#include "core/RecordingOffers.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

using quendrel::test::TempFolder;

constexpr std::uint32_t kChannels = 2;
constexpr std::size_t kFrames = 12'345;

float SampleAt(std::size_t frame, std::uint32_t channel)
{
    // Multiples of 2^-15: exact in every encoding here.
    return static_cast<float>(static_cast<int>((frame * 7 + channel * 3) % 2000) - 1000) / 32768.0f;
}

// The fd of `target`'s recording as a child left it after writing `frames` frames and dying
// before its commit; -1 when no offer came. The caller closes it.
int DeadWritersFile(const std::filesystem::path& target,
                    SampleEncoding encoding,
                    std::size_t frames)
{
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0)
    {
        close(sockets[0]);
        UseRecordingOffers(sockets[1]);
        auto* file = new RecordingFile(target, 48000, kChannels, encoding);
        std::vector<float> block(1000 * kChannels);
        for (std::size_t done = 0; done < frames;)
        {
            const std::size_t count = std::min<std::size_t>(1000, frames - done);
            for (std::size_t f = 0; f < count; ++f)
                for (std::uint32_t c = 0; c < kChannels; ++c)
                    block[f * kChannels + c] = SampleAt(done + f, c);
            file->Write(block.data(), count);
            done += count;
        }
        // Gone without a commit or a destructor, as a crash leaves it.
        _exit(0);
    }
    close(sockets[1]);
    int status = 0;
    waitpid(child, &status, 0);
    RecordingsOnOffer offers;
    offers.Receive(sockets[0]);
    close(sockets[0]);
    if (!WIFEXITED(status) || offers.Open().size() != 1)
        return -1;
    return dup(offers.Open().begin()->second.Fd);
}

struct Kept
{
    std::string Name;
    SampleEncoding Encoding;
    int Major;  // SF_FORMAT_*: what libsndfile reads it as
};

const Kept kUncompressed[] = {
    {"float.wav", SampleEncoding::Float32, SF_FORMAT_WAVEX},
    {"int16.wav", SampleEncoding::Int16, SF_FORMAT_WAVEX},
    {"int32.rf64", SampleEncoding::Int32, SF_FORMAT_RF64},
    {"float.w64", SampleEncoding::Float32, SF_FORMAT_W64},
    {"float.caf", SampleEncoding::Float32, SF_FORMAT_CAF},
    {"float.aiff", SampleEncoding::Float32, SF_FORMAT_AIFF},
    {"int16.aif", SampleEncoding::Int16, SF_FORMAT_AIFF},
    {"float.au", SampleEncoding::Float32, SF_FORMAT_AU},
};

TEST(KeptRecordingTest, TheHeaderSaysEveryWholeFrameWrittenAndTheSamplesAreIntact)
{
    TempFolder folder("kept-recording");
    for (const Kept& kept : kUncompressed)
    {
        const std::filesystem::path target = folder.Path() / kept.Name;
        const int fd = DeadWritersFile(target, kept.Encoding, kFrames);
        ASSERT_GE(fd, 0) << kept.Name;
        // Half a frame the writer never finished: dropped.
        struct stat st
        {
        };
        ASSERT_EQ(fstat(fd, &st), 0);
        const char half[3] = {1, 2, 3};
        ASSERT_EQ(pwrite(fd, half, sizeof half, st.st_size), 3);
        const KeptRecording done = KeepRecordingFile(fd, target);
        EXPECT_EQ(done.Frames, kFrames) << kept.Name;
        EXPECT_FALSE(done.EncodedAgain) << kept.Name;
        close(fd);
        SF_INFO info{};
        SNDFILE* read = sf_open(target.c_str(), SFM_READ, &info);
        ASSERT_NE(read, nullptr) << kept.Name << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, kept.Major) << kept.Name;
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(kFrames)) << kept.Name;
        std::vector<float> samples(kFrames * kChannels);
        EXPECT_EQ(sf_readf_float(read, samples.data(), kFrames), static_cast<sf_count_t>(kFrames));
        sf_close(read);
        std::size_t wrong = 0;
        for (std::size_t f = 0; f < kFrames; ++f)
            for (std::uint32_t c = 0; c < kChannels; ++c)
                wrong += samples[f * kChannels + c] != SampleAt(f, c) ? 1 : 0;
        EXPECT_EQ(wrong, 0u) << kept.Name;
        EXPECT_EQ(std::filesystem::file_size(target) % 2, 0u) << kept.Name;
    }
}

// Compressed ones have no sizes to set: decoded as far as they go and written again, a clean
// file of the same format that holds what had reached the disk (all but the encoder's last block
// or Ogg page), the samples of a lossless one exactly.
TEST(KeptRecordingTest, ACompressedOneIsWrittenAgainCleanToWithinABlockOfItsEnd)
{
    struct Compressed
    {
        std::string Name;
        SampleEncoding Encoding;
        int Format;  // what libsndfile reads it as
        bool Lossless;
    };
    const Compressed kCompressed[] = {
        {"int16.flac", SampleEncoding::Int16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"float.flac", SampleEncoding::Float32, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true},
        {"float.ogg", SampleEncoding::Float32, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
    };
    constexpr std::size_t kWritten = 200'000;
    // An encoder's block and libsndfile's buffer before it, or an Ogg page of audio.
    constexpr std::size_t kBlock = 16'384;
    TempFolder folder("kept-recording");
    for (const Compressed& kept : kCompressed)
    {
        const std::filesystem::path target = folder.Path() / kept.Name;
        const int fd = DeadWritersFile(target, kept.Encoding, kWritten);
        ASSERT_GE(fd, 0) << kept.Name;
        const KeptRecording done = KeepRecordingFile(fd, target);
        close(fd);
        EXPECT_TRUE(done.EncodedAgain) << kept.Name;
        EXPECT_LE(done.Frames, kWritten) << kept.Name;
        EXPECT_GE(done.Frames + kBlock, kWritten) << kept.Name;
        SF_INFO info{};
        SNDFILE* read = sf_open(target.c_str(), SFM_READ, &info);
        ASSERT_NE(read, nullptr) << kept.Name << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), kept.Format) << kept.Name;
        EXPECT_EQ(static_cast<std::uint64_t>(info.frames), done.Frames) << kept.Name;
        std::vector<float> samples(kWritten * kChannels);
        const sf_count_t got = sf_readf_float(read, samples.data(), kWritten);
        sf_close(read);
        EXPECT_EQ(static_cast<std::uint64_t>(got), done.Frames) << kept.Name;
        if (!kept.Lossless)
            continue;
        std::size_t wrong = 0;
        for (std::size_t f = 0; f < static_cast<std::size_t>(got); ++f)
            for (std::uint32_t c = 0; c < kChannels; ++c)
                wrong += samples[f * kChannels + c] != SampleAt(f, c) ? 1 : 0;
        EXPECT_EQ(wrong, 0u) << kept.Name;
    }
}

// A .wav past what RIFF's 32-bit sizes hold when its writer died becomes RF64, as it would have
// at its end (the length made with a hole: nothing is written for it).
TEST(KeptRecordingTest, AWavPastFourGigabytesIsKeptAsRf64)
{
    TempFolder folder("kept-recording");
    const std::filesystem::path target = folder.Path() / "long.wav";
    const int fd = DeadWritersFile(target, SampleEncoding::Float32, kFrames);
    ASSERT_GE(fd, 0);
    constexpr off_t kLength = off_t{5} << 30;
    if (ftruncate(fd, kLength) != 0)
        GTEST_SKIP() << "this filesystem takes no 5 GiB file";
    const std::uint64_t frames = KeepRecordingFile(fd, target).Frames;
    close(fd);
    EXPECT_GT(frames, (std::uint64_t{1} << 32) / (4 * kChannels));
    SF_INFO info{};
    SNDFILE* read = sf_open(target.c_str(), SFM_READ, &info);
    ASSERT_NE(read, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(static_cast<std::uint64_t>(info.frames), frames);
    std::vector<float> first(kChannels * 4);
    EXPECT_EQ(sf_readf_float(read, first.data(), 4), 4);
    sf_close(read);
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i], SampleAt(i / kChannels, i % kChannels)) << i;
}

// A header that does not hold together (as a process the plug-in scribbled in may leave it) is
// not one to set sizes in: nothing is read outside it and the file stays as it was.
TEST(KeptRecordingTest, AHeaderThatDoesNotHoldTogetherIsLeftAsItIs)
{
    const auto bytes = [](std::initializer_list<const char*> parts, std::size_t pad)
    {
        std::string all;
        for (const char* part : parts)
            all.append(part, 4);
        return all + std::string(pad, '\x7f');
    };
    const std::string kHeaders[] = {
        bytes({"RIFF", "\0\0\0\0", "WAVE", "data", "\0\0\0\0"}, 64),  // no format chunk
        bytes({"RF64", "\xff\xff\xff\xff", "WAVE", "fmt ", "\x10\0\0\0"}, 16) +
            bytes({"data", "\0\0\0\0"}, 64),  // RF64 without ds64
        bytes({"FORM", "\0\0\0\0", "AIFF", "COMM", "\0\0\0\x12"}, 18) +
            bytes({"SSND", "\0\0\0\0", "\x7f\xff\xff\xff", "\0\0\0\0"}, 8),  // offset past
        bytes({".snd", "\x7f\xff\xff\xff", "\0\0\0\0", "\0\0\0\x06"}, 8),    // data past
        bytes({"caff", "\0\x01\0\0", "data"}, 2),                            // cut short
        bytes({"fLaC"}, 30),
    };
    TempFolder folder("kept-recording");
    const std::filesystem::path file = folder.Path() / "scribbled";
    for (const std::string& header : kHeaders)
    {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << header;
        }
        const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(SetSizesFromLength(fd).has_value()) << header.substr(0, 4);
        close(fd);
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), header)
            << header.substr(0, 4);
    }
}

}  // namespace
}  // namespace halhost
