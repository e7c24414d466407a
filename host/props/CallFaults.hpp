// CallFaults: what a plug-in did wrong with the buffers of the property calls the host made, as
// PropertyAccess sees each call: an outDataSize above the inDataSize it was given, bytes written
// past the buffer (into guard bytes the host places after every buffer it hands over), a data
// call given the size the size call answered filling less of it. Noted as the calls happen, on
// whichever thread makes them; the rules turn them into findings. Each kind is kept once per
// object and address (the host reads the same properties again and again), with a count.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace halhost
{

struct CallFault
{
    enum class Kind : std::uint8_t
    {
        SizeOverBuffer,   // outDataSize larger than inDataSize
        WrotePastBuffer,  // guard bytes after the buffer changed
        SizeDisagrees,    // the data call filled less than the size call answered
    };
    Kind What = Kind::SizeOverBuffer;
    AudioObjectID Object = kAudioObjectUnknown;
    AudioObjectPropertyAddress Address{};
    UInt32 QualifierSize = 0;
    UInt32 SizeAnswer = 0;    // what GetPropertyDataSize answered
    UInt32 InSize = 0;        // the buffer handed to GetPropertyData
    UInt32 Used = 0;          // the outDataSize it answered
    UInt32 GuardChanged = 0;  // guard bytes found changed (WrotePastBuffer)
    std::uint64_t Count = 1;  // calls seen doing it
};

class CallFaultLog
{
public:
    // Bounds the distinct faults kept, whatever a plug-in does; the count goes on.
    static constexpr std::size_t kMaxKept = 256;

    void Note(const CallFault& fault);
    std::vector<CallFault> Faults() const;

private:
    mutable std::mutex mutex_;
    std::vector<CallFault> faults_;  // guarded by mutex_
};

}  // namespace halhost
