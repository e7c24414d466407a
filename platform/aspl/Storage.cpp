// Storage.cpp: typed values over the host's CopyFromStorage/WriteToStorage/DeleteFromStorage.

#include <aspl/Storage.hpp>

#include "Convert.hpp"

namespace aspl
{

namespace
{

// Releases a CF object at scope exit.
struct CFReleaser
{
    // Owns one reference and may be null, which CFRelease does not accept, hence the test in the
    // destructor. A copy of this struct would release the same reference twice, so it is used as a
    // plain local.
    CFTypeRef Object;
    ~CFReleaser()
    {
        if (Object)
            CFRelease(Object);
    }
};

}  // namespace

// A null context is replaced by a fresh one, so context_ is never null here and the methods below
// use it without a test.
Storage::Storage(std::shared_ptr<Context> context)
    : context_(context ? std::move(context) : std::make_shared<Context>())
{
}

Storage::~Storage() = default;

std::shared_ptr<const Context> Storage::GetContext() const
{
    return context_;
}

// Returns a reference the caller must release, or null when there is no host, the key cannot be
// converted or the host reports an error. The Read methods build on this and differ in which CF
// type they accept.
CFPropertyListRef Storage::Copy(const std::string& key) const
{
    // Loaded once, so that the test and the call below use the same host pointer even if another
    // thread stores a new one in between.
    AudioServerPlugInHostRef host = context_->Host.load();
    if (!host || !host->CopyFromStorage)
    {
        context_->Tracer->Message("Storage: cannot read \"%s\": no host yet", key.c_str());
        return nullptr;
    }
    CFStringRef cfKey = detail::CreateCFString(key);
    if (!cfKey)
        return nullptr;
    CFReleaser keyRelease{cfKey};
    CFPropertyListRef value = nullptr;
    const OSStatus status = host->CopyFromStorage(host, cfKey, &value);
    if (status != kAudioHardwareNoError)
    {
        // A failing call may still have filled in a value; nobody else would release it.
        if (value)
            CFRelease(value);
        context_->Tracer->Message("Storage: reading \"%s\" failed with status %d", key.c_str(),
                                  int(status));
        return nullptr;
    }
    return value;
}

// Borrows the value: the caller keeps its reference and releases it after the call. A null value
// is refused with false and never reaches the host.
bool Storage::Write(const std::string& key, CFPropertyListRef value)
{
    AudioServerPlugInHostRef host = context_->Host.load();
    if (!host || !host->WriteToStorage)
    {
        context_->Tracer->Message("Storage: cannot write \"%s\": no host yet", key.c_str());
        return false;
    }
    if (!value)
        return false;
    CFStringRef cfKey = detail::CreateCFString(key);
    if (!cfKey)
        return false;
    CFReleaser keyRelease{cfKey};
    const OSStatus status = host->WriteToStorage(host, cfKey, value);
    if (status != kAudioHardwareNoError)
    {
        context_->Tracer->Message("Storage: writing \"%s\" failed with status %d", key.c_str(),
                                  int(status));
        return false;
    }
    return true;
}

// The second member tells a stored empty block, {empty, true}, from a missing key or a value of
// another type, {empty, false}.
std::pair<std::vector<UInt8>, bool> Storage::ReadBytes(std::string key) const
{
    CFPropertyListRef value = Copy(key);
    CFReleaser release{value};
    if (!value || CFGetTypeID(value) != CFDataGetTypeID())
        return {{}, false};
    const CFDataRef data = static_cast<CFDataRef>(value);
    const UInt8* bytes = CFDataGetBytePtr(data);
    const CFIndex length = CFDataGetLength(data);
    // A null pointer is fine for length 0, where the range below is simply empty; with a positive
    // length the copy would read through null.
    if (length > 0 && !bytes)
        return {{}, false};
    return {std::vector<UInt8>(bytes, bytes + length), true};
}

// The text is copied into the result before the CF value is released at scope exit, so it does not
// depend on that value's lifetime.
std::pair<std::string, bool> Storage::ReadString(std::string key) const
{
    CFPropertyListRef value = Copy(key);
    CFReleaser release{value};
    std::string text;
    if (!detail::StringFromCF(value, text))
        return {"", false};
    return {text, true};
}

// Accepts a CFBoolean only: a stored number 1 is not converted and gives {false, false}.
std::pair<bool, bool> Storage::ReadBoolean(std::string key) const
{
    CFPropertyListRef value = Copy(key);
    CFReleaser release{value};
    if (!value || CFGetTypeID(value) != CFBooleanGetTypeID())
        return {false, false};
    return {CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0, true};
}

std::pair<SInt64, bool> Storage::ReadInt(std::string key) const
{
    CFPropertyListRef value = Copy(key);
    CFReleaser release{value};
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID())
        return {0, false};
    SInt64 number = 0;
    // CFNumberGetValue returns false when the conversion loses information, so a stored 2.5 gives
    // {0, false} rather than a rounded 2.
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number))
        return {0, false};
    return {number, true};
}

// Integers are accepted too, as both are CFNumber: a 3 written by WriteInt reads back as 3.0.
std::pair<Float64, bool> Storage::ReadFloat(std::string key) const
{
    CFPropertyListRef value = Copy(key);
    CFReleaser release{value};
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID())
        return {0, false};
    Float64 number = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, &number))
        return {0, false};
    return {number, true};
}

// Unlike the other readers this one does not release the value: the reference passes to the
// caller, who must release it when the second member is true.
std::pair<CFPropertyListRef, bool> Storage::ReadCustom(std::string key) const
{
    CFPropertyListRef value = Copy(key);
    return {value, value != nullptr};
}

// CFDataCreate copies the bytes, and the temporary CFData is released once Write returns. If it
// cannot be created the result is false and the host is not called.
bool Storage::WriteBytes(std::string key, std::vector<UInt8> value)
{
    CFDataRef data = CFDataCreate(nullptr, value.data(), CFIndex(value.size()));
    CFReleaser release{data};
    return data && Write(key, data);
}

bool Storage::WriteString(std::string key, std::string value)
{
    CFStringRef string = detail::CreateCFString(value);
    CFReleaser release{string};
    // Tested here and not left to Write, which would return false for a null value without naming
    // the cause.
    if (!string)
    {
        context_->Tracer->Message("Storage: cannot write \"%s\": the text is not UTF-8",
                                  key.c_str());
        return false;
    }
    return Write(key, string);
}

bool Storage::WriteBoolean(std::string key, bool value)
{
    // The two CFBoolean constants are shared and not created here, so there is no reference to
    // release.
    return Write(key, value ? kCFBooleanTrue : kCFBooleanFalse);
}

bool Storage::WriteInt(std::string key, SInt64 value)
{
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    CFReleaser release{number};
    return number && Write(key, number);
}

bool Storage::WriteFloat(std::string key, Float64 value)
{
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
    CFReleaser release{number};
    return number && Write(key, number);
}

// The caller keeps its reference to the value; null gives false, as in Write.
bool Storage::WriteCustom(std::string key, CFPropertyListRef value)
{
    return Write(key, value);
}

// A status other than success becomes false without a trace message; only a missing host is
// traced.
bool Storage::Delete(std::string key)
{
    AudioServerPlugInHostRef host = context_->Host.load();
    if (!host || !host->DeleteFromStorage)
    {
        context_->Tracer->Message("Storage: cannot delete \"%s\": no host yet", key.c_str());
        return false;
    }
    CFStringRef cfKey = detail::CreateCFString(key);
    if (!cfKey)
        return false;
    CFReleaser keyRelease{cfKey};
    return host->DeleteFromStorage(host, cfKey) == kAudioHardwareNoError;
}

}  // namespace aspl
