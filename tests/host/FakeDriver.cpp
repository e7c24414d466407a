/*
 * Builds a driver interface whose functions log their calls as short strings in Calls and succeed
 * without doing any audio work. The constructor fills the function table with captureless lambdas,
 * which convert to plain C function pointers and so carry no state. Each one gets back to its
 * fixture through From and the driver reference it is passed. WillDoIOOperation answers from
 * Answers and leaves no entry in Calls, while DoIOOperation also hands its buffers to OnDo.
 */
#include "FakeDriver.hpp"

namespace halhost::test
{

std::string OpName(std::uint32_t op)
{
    std::string text(4, ' ');
    // Takes the highest byte first: 0x72656164 is shifted by 24, 16, 8 and 0, giving "read".
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((op >> (24 - 8 * i)) & 0xFF);
    return text;
}

FakeDriver& FakeDriver::From(void* driver)
{
    // Ref() returns the address of self_.Table. Table is the first member of Self, so that is also
    // the address of the Self, and the cast finds Owner beside it. Table has to stay first.
    return *static_cast<Self*>(driver)->Owner;
}

FakeDriver::FakeDriver()
{
    // Stores pointers into this very object, so it must stay where it was built. Slots not
    // assigned below stay null.
    self_ = Self{&table_, this};
    table_.AddDeviceClient = [](AudioServerPlugInDriverRef d, AudioObjectID,
                                const AudioServerPlugInClientInfo* info) -> OSStatus
    {
        From(d).Calls.push_back("add " + std::to_string(info->mClientID));
        return 0;
    };
    table_.RemoveDeviceClient = [](AudioServerPlugInDriverRef d, AudioObjectID,
                                   const AudioServerPlugInClientInfo* info) -> OSStatus
    {
        From(d).Calls.push_back("remove " + std::to_string(info->mClientID));
        return 0;
    };
    table_.StartIO = [](AudioServerPlugInDriverRef d, AudioObjectID, UInt32 client) -> OSStatus
    {
        From(d).Calls.push_back("start " + std::to_string(client));
        return 0;
    };
    table_.StopIO = [](AudioServerPlugInDriverRef d, AudioObjectID, UInt32 client) -> OSStatus
    {
        From(d).Calls.push_back("stop " + std::to_string(client));
        return 0;
    };
    table_.GetZeroTimeStamp = [](AudioServerPlugInDriverRef d, AudioObjectID, UInt32,
                                 Float64* sample, UInt64* host, UInt64* seed) -> OSStatus
    {
        // The same time stamp comes back on every call, so the clock this driver reports never
        // advances.
        From(d).Calls.push_back("zts");
        *sample = 0.0;
        *host = 1000;
        *seed = 1;
        return 0;
    };
    table_.WillDoIOOperation = [](AudioServerPlugInDriverRef d, AudioObjectID, UInt32 client,
                                  UInt32 op, Boolean* will, Boolean* inPlace) -> OSStatus
    {
        const auto& answers = From(d).Answers;
        // A missing pair answers not will, but in place, matching the defaults of WillDo.
        const auto it = answers.find({client, op});
        *will = it != answers.end() && it->second.Will;
        *inPlace = it == answers.end() || it->second.InPlace;
        return 0;
    };
    table_.BeginIOOperation = [](AudioServerPlugInDriverRef d, AudioObjectID, UInt32 client,
                                 UInt32 op, UInt32, const AudioServerPlugInIOCycleInfo*) -> OSStatus
    {
        From(d).Calls.push_back("begin " + OpName(op) + " " + std::to_string(client));
        return 0;
    };
    table_.EndIOOperation = [](AudioServerPlugInDriverRef d, AudioObjectID, UInt32 client,
                               UInt32 op, UInt32, const AudioServerPlugInIOCycleInfo*) -> OSStatus
    {
        From(d).Calls.push_back("end " + OpName(op) + " " + std::to_string(client));
        return 0;
    };
    table_.DoIOOperation = [](AudioServerPlugInDriverRef d, AudioObjectID, AudioObjectID stream,
                              UInt32 client, UInt32 op, UInt32 frames,
                              const AudioServerPlugInIOCycleInfo* info, void* main,
                              void* secondary) -> OSStatus
    {
        FakeDriver& self = From(d);
        self.Calls.push_back("do " + OpName(op) + " " + std::to_string(client) + " s" +
                             std::to_string(stream));
        // The call is logged before the hook runs, so a hook finds its own entry last in Calls. An
        // empty hook is skipped, as calling it would throw.
        if (self.OnDo)
            self.OnDo(client, op, stream, *info, main, secondary, frames);
        return 0;
    };
}

}  // namespace halhost::test
