// FakeDriver: a driver interface table that records every call the host makes, answers
// WillDoIOOperation from a table, and lets a test act inside DoIOOperation. For testing the
// host's IO order without a bundle. One per test (the table leads back to its fixture).
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halhost::test
{

class FakeDriver
{
public:
    struct WillDo
    {
        bool Will = false;
        bool InPlace = true;
    };
    using DoHook = std::function<void(std::uint32_t client,
                                      std::uint32_t op,
                                      AudioObjectID stream,
                                      const AudioServerPlugInIOCycleInfo& info,
                                      void* main,
                                      void* secondary,
                                      std::uint32_t frames)>;

    FakeDriver();
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

    AudioServerPlugInDriverRef Ref() { return &self_.Table; }

    // Answers for (client, operation); anything not listed is "no".
    std::map<std::pair<std::uint32_t, std::uint32_t>, WillDo> Answers;
    DoHook OnDo;
    // "begin cycl 0", "do read 1 s3", "end read 1", "zts", "start 1", ...
    std::vector<std::string> Calls;

private:
    struct Self
    {
        AudioServerPlugInDriverInterface* Table;
        FakeDriver* Owner;
    };
    static FakeDriver& From(void* driver);
    AudioServerPlugInDriverInterface table_{};
    Self self_{};
};

// Four-character text of an operation ("read").
std::string OpName(std::uint32_t op);

}  // namespace halhost::test
