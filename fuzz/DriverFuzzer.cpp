// DriverFuzzer.cpp: the property interface of a freshly assembled, initialised driver, driven
// through its C function table as an audio server would, with arbitrary arguments: object,
// selector (mostly real ones, 'qdlp' among them), scope, element, qualifier, sizes and data
// through HasProperty, IsPropertySettable, GetPropertyDataSize, GetPropertyData and
// SetPropertyData. Every buffer handed over is a heap block of exactly the stated size, so
// AddressSanitizer reports any write past it; LeakSanitizer reports anything not released.
// Beyond that: a successful read never claims more bytes than the buffer holds, settable
// answers are booleans, CF values come back as CF strings or URLs (which we release), and
// queued configuration changes are performed or aborted after each write, as a host does. The
// host is hal-host's own interface (LocalHost), which also counts any call it had to refuse.
//
// Drivers have no watcher thread and injected probes. One input in 32 (by its first byte)
// builds a driver of its own, with stored paths and a folder probe from the input, and so
// reproduces alone; the others share one long-lived driver, as an audio server's calls do,
// which is many times faster (making a driver zeroes two 512 KiB rings).
#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <aspl/Driver.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/CfRef.hpp"
#include "plugin/LoopDriver.hpp"
#include "presence/Presence.hpp"
#include "product/ProductTable.hpp"
#include "props/PropertyAccess.hpp"
#include "props/SelectorTable.hpp"
#include "session/LocalHost.hpp"

namespace
{

namespace product = quendrel::product;
using halhost::CfRef;
using halhost::MakeCfString;

constexpr AudioObjectPropertySelector kAppPathProperty = product::kAppPathProperty;
constexpr std::size_t kMostCallsPerInput = 64;
constexpr UInt32 kLargestBuffer = 4096;

// The selectors the kit and the plug-in answer somewhere (the host's table and 'qdlp'), and a
// few they do not.
const std::vector<AudioObjectPropertySelector> kSelectors = []
{
    std::vector<AudioObjectPropertySelector> selectors;
    for (const halhost::SelectorEntry& entry : halhost::KnownSelectors())
        selectors.push_back(entry.Selector);
    const AudioObjectPropertySelector others[] = {
        kAppPathProperty,                      // the plug-in's own
        kAudioObjectPropertySelectorWildcard,  // never a property of its own
        0x7464656C,                            // 'tdel', no such property here
        0x6C63686E,                            // 'lchn'
        0x676C6F62,                            // 'glob' as a selector
        kAppPathProperty + 1,                  // next to the plug-in's own
        0x00000000,                            // the extremes
        0xFFFFFFFF,                            //
    };
    for (const AudioObjectPropertySelector other : others)
        selectors.push_back(other);
    return selectors;
}();

constexpr std::array<AudioObjectPropertyScope, 5> kScopes = {
    kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput,
    kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopePlayThrough,
    kAudioObjectPropertyScopeWildcard};

constexpr std::array<const char*, 5> kDeviceUIDs = {
    product::kMicrophone.UID, product::kMicrophoneFeed.UID, product::kSpeaker.UID,
    product::kSpeakerTap.UID, product::kModelUID};

// A companion path in the default applications folder.
const std::string kFolderAppPath = std::string(product::kApplicationsFolder) + "/Quendrel Fuzz.app";

// Values that are new CF objects owned by the reader.
bool IsCFValued(AudioObjectPropertySelector selector)
{
    if (selector == kAppPathProperty)
        return true;
    const halhost::SelectorEntry* entry = halhost::FindSelector(selector);
    return entry != nullptr && halhost::IsCfReference(entry->Type);
}

// Selectors whose qualifier is a CFStringRef.
bool TakesCFQualifier(AudioObjectPropertySelector selector)
{
    const halhost::SelectorEntry* entry = halhost::FindSelector(selector);
    return entry != nullptr && entry->Takes == halhost::Qualifier::CFString;
}

// CF objects this input made; released when the input is done.
using MadeObjects = std::vector<CfRef<CFTypeRef>>;

// Keeps a made object until the input is done and lends it out (null passes through).
template <typename T>
CFTypeRef Keep(MadeObjects& made, CfRef<T> object)
{
    const CFTypeRef lent = object.Get();
    made.emplace_back(object.Release());
    return lent;
}

// A heap block of exactly `size` bytes (a valid, empty one for 0).
struct ExactBuffer
{
    explicit ExactBuffer(std::size_t size) : Size(size), Bytes(new std::uint8_t[size]) {}
    std::size_t Size;
    std::unique_ptr<std::uint8_t[]> Bytes;
};

// A CF object to hand over by reference: mostly strings (from the input or well-known
// values), sometimes another type or nothing.
CFTypeRef MakeCFArgument(FuzzedDataProvider& in, MadeObjects& made, bool forPath)
{
    switch (in.ConsumeIntegralInRange<int>(0, 6))
    {
        case 0:
            return nullptr;
        case 1:
        {
            const int value = in.ConsumeIntegral<int>();
            return Keep(made,
                        CfRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberIntType, &value)));
        }
        case 2:
        {
            const std::string bytes = in.ConsumeRandomLengthString(64);
            return Keep(made, CfRef<CFDataRef>(CFDataCreate(
                                  nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()))));
        }
        case 3:
            return Keep(made,
                        MakeCfString(forPath ? kFolderAppPath
                                             : kDeviceUIDs[in.ConsumeIntegralInRange<std::size_t>(
                                                   0, kDeviceUIDs.size() - 1)]));
        default:
            // Any bytes: invalid UTF-8 yields no string, which is then passed as null.
            return Keep(made, MakeCfString(in.ConsumeRandomLengthString(forPath ? 1200 : 128)));
    }
}

// One property call's arguments.
struct Call
{
    AudioObjectID Object = 0;
    AudioObjectPropertyAddress Address{};
    pid_t ClientPID = 0;
    std::vector<std::uint8_t> Qualifier;  // its bytes (a CF reference for translations)
    bool NullQualifier = false;
};

// The kit's volume curve converts decibels to a raw step through an integer cast that is
// undefined for NaN and infinities (a fault of the kit, which is not ours to patch), so decibel
// inputs handed to it are kept finite. Nothing else about the bytes changes.
void KeepDecibelsFinite(AudioObjectPropertySelector selector, std::uint8_t* bytes, std::size_t size)
{
    if ((selector != kAudioLevelControlPropertyConvertDecibelsToScalar &&
         selector != kAudioLevelControlPropertyDecibelValue) ||
        size < sizeof(Float32))
        return;
    Float32 decibels = 0;
    std::memcpy(&decibels, bytes, sizeof decibels);
    if (!std::isfinite(decibels))
    {
        decibels = 0;
        std::memcpy(bytes, &decibels, sizeof decibels);
    }
}

class DriverSession
{
public:
    DriverSession(AudioServerPlugInDriverRef driver, halhost::LocalHost& host, MadeObjects& made)
        : driver_(driver), host_(host), made_(made)
    {
        CollectObjects(kAudioObjectPlugInObject, 0);
    }

    void RunOne(FuzzedDataProvider& in)
    {
        Call call = MakeCall(in);
        switch (in.ConsumeIntegralInRange<int>(0, 4))
        {
            case 0:
                (*driver_)->HasProperty(driver_, call.Object, call.ClientPID, &call.Address);
                break;
            case 1:
                IsSettable(call);
                break;
            case 2:
                DataSize(call);
                break;
            case 3:
                GetData(call, in);
                break;
            default:
                SetData(call, in);
                break;
        }
        // The driver names its storage keys and the addresses it reports.
        if (host_.Interface().RefusedCalls() != 0)
            std::abort();
    }

private:
    // Every object reachable through 'ownd' from the plug-in object, the plug-in first.
    void CollectObjects(AudioObjectID object, int depth)
    {
        if (depth > 4 || std::find(objects_.begin(), objects_.end(), object) != objects_.end())
            return;
        objects_.push_back(object);
        const halhost::PropertyAccess access(driver_);
        for (AudioObjectID id : access.Array<AudioObjectID>(
                 object, halhost::Address(kAudioObjectPropertyOwnedObjects)))
            CollectObjects(id, depth + 1);
    }

    Call MakeCall(FuzzedDataProvider& in)
    {
        Call call;
        const std::uint8_t objectPick = in.ConsumeIntegral<std::uint8_t>();
        call.Object = objectPick < 224 ? objects_[objectPick % objects_.size()]
                                       : in.ConsumeIntegral<AudioObjectID>();
        const std::uint8_t selectorPick = in.ConsumeIntegral<std::uint8_t>();
        call.Address.mSelector = selectorPick < 240 ? kSelectors[selectorPick % kSelectors.size()]
                                                    : in.ConsumeIntegral<UInt32>();
        const std::uint8_t scopePick = in.ConsumeIntegral<std::uint8_t>();
        call.Address.mScope =
            scopePick < 240 ? kScopes[scopePick % kScopes.size()] : in.ConsumeIntegral<UInt32>();
        switch (in.ConsumeIntegralInRange<int>(0, 7))
        {
            case 0:
                call.Address.mElement = kAudioObjectPropertyElementWildcard;
                break;
            case 1:
                call.Address.mElement = in.ConsumeIntegral<UInt32>();
                break;
            case 2:
                call.Address.mElement = 1;
                break;
            default:
                call.Address.mElement = kAudioObjectPropertyElementMain;
                break;
        }
        call.ClientPID = in.ConsumeBool() ? 0 : in.ConsumeIntegral<pid_t>();

        const int qualifierKind = in.ConsumeIntegralInRange<int>(0, 7);
        if (TakesCFQualifier(call.Address.mSelector) && qualifierKind < 5)
        {
            const CFTypeRef value = MakeCFArgument(in, made_, false);
            call.Qualifier.resize(sizeof(value));
            std::memcpy(call.Qualifier.data(), &value, sizeof(value));
        }
        else if (qualifierKind >= 5)
        {
            call.Qualifier = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 64));
            // Bytes the size of a reference would be taken for one: a host never sends those.
            if (TakesCFQualifier(call.Address.mSelector) &&
                call.Qualifier.size() == sizeof(CFTypeRef))
                call.Qualifier.pop_back();
        }
        call.NullQualifier = qualifierKind == 7;
        return call;
    }

    // The qualifier as its own exact heap block; null when empty or asked for.
    ExactBuffer Qualifier(const Call& call) const
    {
        ExactBuffer block(call.Qualifier.size());
        if (!call.Qualifier.empty())
            std::memcpy(block.Bytes.get(), call.Qualifier.data(), call.Qualifier.size());
        return block;
    }

    static const void* QualifierPointer(const Call& call, const ExactBuffer& block)
    {
        return call.NullQualifier || block.Size == 0 ? nullptr : block.Bytes.get();
    }

    void IsSettable(const Call& call)
    {
        ExactBuffer out(sizeof(Boolean));
        const OSStatus status =
            (*driver_)->IsPropertySettable(driver_, call.Object, call.ClientPID, &call.Address,
                                           reinterpret_cast<Boolean*>(out.Bytes.get()));
        if (status == kAudioHardwareNoError && out.Bytes[0] > 1)
            std::abort();  // settable is a yes or a no
    }

    void DataSize(const Call& call)
    {
        const ExactBuffer qualifier = Qualifier(call);
        ExactBuffer out(sizeof(UInt32));
        const OSStatus status = (*driver_)->GetPropertyDataSize(
            driver_, call.Object, call.ClientPID, &call.Address,
            static_cast<UInt32>(qualifier.Size), QualifierPointer(call, qualifier),
            reinterpret_cast<UInt32*>(out.Bytes.get()));
        UInt32 size = 0;
        std::memcpy(&size, out.Bytes.get(), sizeof size);
        if (status == kAudioHardwareNoError && IsCFValued(call.Address.mSelector) &&
            size != sizeof(CFTypeRef))
            std::abort();  // a CF value is passed as its reference
    }

    void GetData(const Call& call, FuzzedDataProvider& in)
    {
        const ExactBuffer qualifier = Qualifier(call);
        UInt32 size = 0;
        switch (in.ConsumeIntegralInRange<int>(0, 3))
        {
            case 0:
            {
                // The size the driver itself names, or one byte off it.
                UInt32 named = 0;
                (*driver_)->GetPropertyDataSize(driver_, call.Object, call.ClientPID, &call.Address,
                                                static_cast<UInt32>(qualifier.Size),
                                                QualifierPointer(call, qualifier), &named);
                size = std::min(named, kLargestBuffer) + in.ConsumeIntegralInRange(-1, 1);
                size = std::min(size, kLargestBuffer);
                break;
            }
            case 1:
                size = sizeof(CFTypeRef);
                break;
            default:
                size = in.ConsumeIntegralInRange<UInt32>(0, kLargestBuffer);
                break;
        }
        const bool cfValued = IsCFValued(call.Address.mSelector);
        ExactBuffer out(size);
        // In-out conversions read the buffer first; for CF values it starts zeroed, so a
        // reference written into it can be told apart.
        if (cfValued)
            std::memset(out.Bytes.get(), 0, size);
        else
        {
            const std::vector<std::uint8_t> fill = in.ConsumeBytes<std::uint8_t>(size);
            if (!fill.empty())
                std::memcpy(out.Bytes.get(), fill.data(), fill.size());
            std::memset(out.Bytes.get() + fill.size(), 0, size - fill.size());
            KeepDecibelsFinite(call.Address.mSelector, out.Bytes.get(), size);
        }
        const bool nullData = in.ConsumeIntegralInRange(0, 15) == 0;
        const bool nullSize = in.ConsumeIntegralInRange(0, 15) == 0;
        ExactBuffer outSize(sizeof(UInt32));
        const UInt32 unset = 0xDEADBEEF;
        std::memcpy(outSize.Bytes.get(), &unset, sizeof unset);

        const OSStatus status = (*driver_)->GetPropertyData(
            driver_, call.Object, call.ClientPID, &call.Address,
            static_cast<UInt32>(qualifier.Size), QualifierPointer(call, qualifier), size,
            nullSize ? nullptr : reinterpret_cast<UInt32*>(outSize.Bytes.get()),
            nullData ? nullptr : out.Bytes.get());

        UInt32 written = size;
        std::memcpy(&written, outSize.Bytes.get(), sizeof written);
        if (status == kAudioHardwareNoError && !nullSize && written > size)
            std::abort();  // claims more than the buffer holds
        if (cfValued && !nullData && size >= sizeof(CFTypeRef))
            ReleaseReturned(out, call.Address.mSelector);
    }

    // A CF value written into the buffer belongs to us now: check its type and release it.
    static void ReleaseReturned(const ExactBuffer& out, AudioObjectPropertySelector selector)
    {
        CfRef<CFTypeRef> value;
        std::memcpy(value.Slot(), out.Bytes.get(), sizeof(CFTypeRef));
        if (!value)
            return;
        const CFTypeID type = CFGetTypeID(value.Get());
        const bool expected =
            selector == kAudioDevicePropertyIcon || selector == kAudioPlugInPropertyResourceBundle
                ? type == CFURLGetTypeID() || type == CFStringGetTypeID()
                : type == CFStringGetTypeID();
        if (!expected)
            std::abort();
    }

    void SetData(const Call& call, FuzzedDataProvider& in)
    {
        const ExactBuffer qualifier = Qualifier(call);
        std::vector<std::uint8_t> bytes;
        if (call.Address.mSelector == kAppPathProperty && in.ConsumeIntegralInRange(0, 7) != 0)
        {
            const CFTypeRef value = MakeCFArgument(in, made_, true);
            bytes.resize(sizeof(value));
            std::memcpy(bytes.data(), &value, sizeof(value));
        }
        else
        {
            bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<UInt32>(0, 256));
            // As for qualifiers: reference-sized bytes for a CF value would be a wild pointer.
            if (call.Address.mSelector == kAppPathProperty && bytes.size() == sizeof(CFTypeRef))
                bytes.pop_back();
        }
        KeepDecibelsFinite(call.Address.mSelector, bytes.data(), bytes.size());
        ExactBuffer data(bytes.size());
        if (!bytes.empty())
            std::memcpy(data.Bytes.get(), bytes.data(), bytes.size());
        const bool nullData = in.ConsumeIntegralInRange(0, 15) == 0;
        (*driver_)->SetPropertyData(
            driver_, call.Object, call.ClientPID, &call.Address,
            static_cast<UInt32>(qualifier.Size), QualifierPointer(call, qualifier),
            static_cast<UInt32>(data.Size), nullData ? nullptr : data.Bytes.get());
        if (host_.PendingConfigurationChanges() != 0)
            host_.PerformConfigurationChanges(driver_, in.ConsumeIntegralInRange(0, 3) == 0);
    }

    AudioServerPlugInDriverRef driver_;
    halhost::LocalHost& host_;
    MadeObjects& made_;
    std::vector<AudioObjectID> objects_;
};

// Stored state and probes follow from the first byte of the input.
quendrel::LoopOptions OptionsFor(std::uint8_t flags)
{
    quendrel::LoopOptions options;
    options.WatchCompanionApp = true;
    options.PollSeconds = 0;  // no thread: the input alone decides what happens
    const quendrel::Presence atFolder =
        flags & 4 ? quendrel::Presence::Absent : quendrel::Presence::Present;
    options.Probe.Applications = [atFolder] { return atFolder; };
    options.Probe.Bundle = [](const std::string&) { return quendrel::Presence::Present; };
    return options;
}

// The paths key as an earlier run would have left it: any text (none when it is not UTF-8), or
// a value of the wrong type.
void SeedStorage(halhost::LocalHost& host, std::uint8_t flags, FuzzedDataProvider& in)
{
    if (flags & 1)
    {
        const std::string text = in.ConsumeRandomLengthString(2048);
        if (!host.StoreString(product::kAppPathsKey, text) && MakeCfString(text))
            std::abort();
    }
    else if (flags & 2)
    {
        const int seven = 7;
        const CfRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &seven));
        if (!host.Storage().Write(MakeCfString(product::kAppPathsKey).Get(), number.Get()))
            std::abort();
    }
}

// A driver and its host, initialised.
struct LoadedDriver
{
    explicit LoadedDriver(std::uint8_t flags) : Loop(quendrel::MakeLoopDriver(OptionsFor(flags)))
    {
        Ref = Loop.Driver->GetReference();
    }

    void Initialize()
    {
        if ((*Ref)->Initialize(Ref, Host.Ref()) != kAudioHardwareNoError)
            std::abort();
    }

    halhost::LocalHost Host;  // declared first: outlives the driver, which may call it to the end
    const quendrel::LoopDriver Loop;
    AudioServerPlugInDriverRef Ref = nullptr;
};

LoadedDriver& SharedDriver()
{
    static LoadedDriver* const shared = []
    {
        auto* loaded = new LoadedDriver(0);  // lives until exit: reachable, not a leak
        loaded->Initialize();
        return loaded;
    }();
    return *shared;
}

void RunCalls(LoadedDriver& loaded, FuzzedDataProvider& in, MadeObjects& made)
{
    DriverSession session(loaded.Ref, loaded.Host, made);
    for (std::size_t i = 0; i < kMostCallsPerInput && in.remaining_bytes() > 0; ++i)
        session.RunOne(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider in(bytes, size);
    const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();

    MadeObjects made;  // outlives the calls: setters only borrow
    // Not the bytes 0x00 and 0xFF the mutators favour: those would make most inputs build.
    if ((flags & 0xF8) == 0x50)
    {
        LoadedDriver own(flags);
        SeedStorage(own.Host, flags, in);
        own.Initialize();
        RunCalls(own, in, made);
    }
    else
    {
        RunCalls(SharedDriver(), in, made);
    }
    return 0;
}
