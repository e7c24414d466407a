// KitFixture.hpp: a driver with a silent tracer and a test host, plus helpers that make every
// property and IO call through the driver's C function table, as the audio server does.
#pragma once

#include "TestHost.hpp"

#include <aspl/Driver.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kittest
{

// Collects the lines a Custom tracer would print.
class RecordingTracer : public aspl::Tracer
{
public:
    // Custom mode hands the finished lines to the Print override below, so tracing stays in
    // memory.
    explicit RecordingTracer(Style style = Style::Hierarchical) : Tracer(Mode::Custom, style) {}

    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // printing.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // Searches the copy from Lines and takes no lock itself; holding the mutex here would
    // deadlock, since Lines locks it again and std::mutex is not recursive.
    bool Contains(const std::string& part) const
    {
        for (const std::string& line : Lines())
        {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

protected:
    void Print(const char* message) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(message);
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline AudioObjectPropertyAddress Address(
    AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return {selector, scope, kAudioObjectPropertyElementMain};
}

// The driver's text of a CFString (empty for null or a non-string).
inline std::string Text(CFTypeRef value)
{
    // Text whose UTF-8 form does not fit in 4096 bytes with its terminator also comes back empty,
    // because the conversion fails and is not cut short.
    char buffer[4096] = {};
    // The null test must come first, as CFGetTypeID may not be called on null. The type test then
    // makes the cast valid.
    if (!value || CFGetTypeID(value) != CFStringGetTypeID() ||
        !CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof(buffer),
                            kCFStringEncodingUTF8))
        return {};
    return buffer;
}

// Builds the object chain tracer, context, plug-in, driver, reference, each made from the one
// before. The constructor does not call Initialize, so a test that needs the host in the context
// must do so itself.
class KitFixture : public ::testing::Test
{
protected:
    KitFixture()
        : tracer(std::make_shared<RecordingTracer>()),
          context(std::make_shared<aspl::Context>(tracer)),
          plugin(std::make_shared<aspl::Plugin>(context)),
          driver(std::make_shared<aspl::Driver>(context, plugin)),
          ref(driver->GetReference())
    {
    }

    // The reference points to a pointer to the table, as in COM, hence the double dereference.
    const AudioServerPlugInDriverInterface& Table() const { return **ref; }

    OSStatus Initialize() { return Table().Initialize(ref, host.Ref()); }

    // A device built and published the way a plug-in does it.
    std::shared_ptr<aspl::Device> MakeDevice(const aspl::DeviceParameters& params = {})
    {
        // Construction alone makes the device reachable by its ID in table calls; it joins the
        // plug-in's device list only when a test calls AddDevice.
        return std::make_shared<aspl::Device>(context, params);
    }

    Boolean Has(AudioObjectID id, AudioObjectPropertyAddress address) const
    {
        return Table().HasProperty(ref, id, 0, &address);
    }

    OSStatus Settable(AudioObjectID id, AudioObjectPropertyAddress address, Boolean& out) const
    {
        return Table().IsPropertySettable(ref, id, 0, &address, &out);
    }

    OSStatus Size(AudioObjectID id,
                  AudioObjectPropertyAddress address,
                  UInt32& out,
                  UInt32 qualifierSize = 0,
                  const void* qualifier = nullptr) const
    {
        return Table().GetPropertyDataSize(ref, id, 0, &address, qualifierSize, qualifier, &out);
    }

    // Raw data of at most `capacity` bytes; `status` receives the call's result.
    std::vector<UInt8> Data(AudioObjectID id,
                            AudioObjectPropertyAddress address,
                            UInt32 capacity,
                            OSStatus& status,
                            UInt32 qualifierSize = 0,
                            const void* qualifier = nullptr) const
    {
        std::vector<UInt8> buffer(capacity);
        UInt32 written = 0;
        status = Table().GetPropertyData(ref, id, 0, &address, qualifierSize, qualifier, capacity,
                                         &written, buffer.data());
        // Trims the buffer to the bytes reported, and to nothing on failure, so an empty result is
        // ambiguous unless the caller looks at the status.
        buffer.resize(status == kAudioHardwareNoError ? written : 0);
        return buffer;
    }

    template <typename T>
    OSStatus Get(AudioObjectID id, AudioObjectPropertyAddress address, T& out) const
    {
        UInt32 written = 0;
        const OSStatus status =
            Table().GetPropertyData(ref, id, 0, &address, 0, nullptr, sizeof(T), &written, &out);
        // T must have exactly the size of the property; a mismatch fails the test here and would
        // otherwise leave part of the value unset. On an error the size is not checked.
        if (status == kAudioHardwareNoError)
        {
            EXPECT_EQ(sizeof(T), written);
        }
        return status;
    }

    template <typename T>
    T Get(AudioObjectID id, AudioObjectPropertyAddress address) const
    {
        // On failure the test is marked as failed but runs on with a zero value, so callers need
        // no check of their own.
        T value{};
        EXPECT_EQ(kAudioHardwareNoError, Get(id, address, value));
        return value;
    }

    // The whole array: size first, then data.
    template <typename T>
    std::vector<T> GetArray(AudioObjectID id, AudioObjectPropertyAddress address) const
    {
        UInt32 size = 0;
        EXPECT_EQ(kAudioHardwareNoError, Size(id, address, size));
        std::vector<T> items(size / sizeof(T));
        UInt32 written = 0;
        EXPECT_EQ(kAudioHardwareNoError, Table().GetPropertyData(ref, id, 0, &address, 0, nullptr,
                                                                 size, &written, items.data()));
        // The data call may return fewer bytes than the size call announced, so the array is cut
        // to what was really written.
        items.resize(written / sizeof(T));
        return items;
    }

    // A CFString property as text; the +1 result is released here.
    std::string GetString(AudioObjectID id, AudioObjectPropertyAddress address) const
    {
        // Stays null if the call fails; Text then gives an empty string and the release is
        // skipped, because CFRelease does not accept null.
        CFStringRef value = nullptr;
        EXPECT_EQ(kAudioHardwareNoError, Get(id, address, value));
        const std::string text = Text(value);
        if (value)
            CFRelease(value);
        return text;
    }

    // The size passed to the driver is that of T, so the argument's type matters: a Float64
    // property needs a Float64 and not an integer literal.
    template <typename T>
    OSStatus Set(AudioObjectID id, AudioObjectPropertyAddress address, const T& value)
    {
        return Table().SetPropertyData(ref, id, 0, &address, 0, nullptr, sizeof(T), &value);
    }

    // Declared first and so destroyed last: after Initialize the context holds a pointer to this
    // host, which must stay valid while the driver is torn down.
    TestHost host;
    std::shared_ptr<RecordingTracer> tracer;
    std::shared_ptr<aspl::Context> context;
    std::shared_ptr<aspl::Plugin> plugin;
    std::shared_ptr<aspl::Driver> driver;
    // Taken from the driver when the fixture is built, so it must stay declared after driver;
    // members are initialised in order of declaration.
    AudioServerPlugInDriverRef ref;
};

}  // namespace kittest
