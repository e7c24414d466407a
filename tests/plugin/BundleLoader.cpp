// BundleLoader.cpp: see BundleLoader.hpp.
#include "BundleLoader.hpp"

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>

#include "FakeHost.hpp"

namespace quendrel::test
{
namespace
{

// Used as a dictionary key and matched character by character, so Info.plist has to spell it in
// the same upper case.
constexpr const char* kTypeUUIDText = "443ABAB8-E7B3-491A-B985-BEB9187030DB";

// A string value of the dictionary, or empty.
std::string StringValue(CFDictionaryRef dictionary, CFStringRef key)
{
    const CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    return ToString(static_cast<CFStringRef>(value));
}

// The result is borrowed from the outer dictionary: do not release it, and do not use it after
// that dictionary is gone.
CFDictionaryRef DictionaryValue(CFDictionaryRef dictionary, CFStringRef key)
{
    const CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID())
        return nullptr;
    return static_cast<CFDictionaryRef>(value);
}

// Fills everything but Handle and Factory from the parsed Info.plist.
void ReadInfo(CFDictionaryRef info, const std::string& bundleDir, LoadedBundle& bundle)
{
    // Each check stops at the first fault and leaves its reason in Error, which Load tests before
    // it opens anything. Fields filled before the fault keep their values.
    const std::string executable = StringValue(info, CFSTR("CFBundleExecutable"));
    if (executable.empty())
    {
        bundle.Error = "no CFBundleExecutable";
        return;
    }
    bundle.Executable = bundleDir + "/Contents/MacOS/" + executable;

    const CFDictionaryRef types = DictionaryValue(info, CFSTR("CFPlugInTypes"));
    const CFDictionaryRef factories = DictionaryValue(info, CFSTR("CFPlugInFactories"));
    if (types == nullptr || factories == nullptr)
    {
        bundle.Error = "no CFPlugInTypes or CFPlugInFactories";
        return;
    }
    const CFStringRef typeKey =
        CFStringCreateWithCString(kCFAllocatorDefault, kTypeUUIDText, kCFStringEncodingUTF8);
    const CFTypeRef uuids = CFDictionaryGetValue(types, typeKey);
    // Only the lookup needed the key. The value found belongs to the dictionary and stays valid.
    CFRelease(typeKey);
    if (uuids == nullptr || CFGetTypeID(uuids) != CFArrayGetTypeID() ||
        CFArrayGetCount(static_cast<CFArrayRef>(uuids)) < 1)
    {
        bundle.Error = "the AudioServerPlugIn type names no factory";
        return;
    }
    // The count check above makes index 0 valid. Only the first factory listed for the type is
    // used.
    const CFTypeRef uuid = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(uuids), 0);
    if (CFGetTypeID(uuid) != CFStringGetTypeID())
    {
        bundle.Error = "the factory UUID is not a string";
        return;
    }
    bundle.FactoryUUID = ToString(static_cast<CFStringRef>(uuid));
    // The UUID string just found serves directly as the key here: type to UUID, then UUID to
    // symbol name.
    bundle.FactoryName = StringValue(factories, static_cast<CFStringRef>(uuid));
    if (bundle.FactoryName.empty())
        bundle.Error = "CFPlugInFactories has no symbol for " + bundle.FactoryUUID;
}

LoadedBundle Load()
{
    LoadedBundle bundle;
    const std::string bundleDir = QUENDREL_BUNDLE_DIR;
    std::ifstream file(bundleDir + "/Contents/Info.plist", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened yields no bytes, the same as an empty one.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    if (bytes.empty())
    {
        bundle.Error = "no Contents/Info.plist in " + bundleDir;
        return bundle;
    }
    const CFDataRef data =
        CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                     static_cast<CFIndex>(bytes.size()));
    const CFPropertyListRef plist = CFPropertyListCreateWithData(
        kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID())
        bundle.Error = "Info.plist is not a dictionary";
    else
        ReadInfo(static_cast<CFDictionaryRef>(plist), bundleDir, bundle);
    // ReadInfo has copied what it needs into std::string members, so nothing in the bundle points
    // into the list any more.
    if (plist != nullptr)
        CFRelease(plist);
    if (!bundle.Error.empty())
        return bundle;

    // RTLD_NOW resolves the bundle's function references here, so a missing one is reported as a
    // load error and not at a later call. RTLD_LOCAL keeps its symbols from serving other
    // libraries.
    bundle.Handle = dlopen(bundle.Executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (bundle.Handle == nullptr)
    {
        bundle.Error = dlerror();
        return bundle;
    }
    bundle.Factory =
        reinterpret_cast<FactoryFunction>(dlsym(bundle.Handle, bundle.FactoryName.c_str()));
    // On this failure Handle is already set, so callers should judge success by Error and not by
    // Handle.
    if (bundle.Factory == nullptr)
        bundle.Error = "no symbol " + bundle.FactoryName;
    return bundle;
}

}  // namespace

const LoadedBundle& LoadBundle()
{
    // The static is initialised once even if threads race, and a failed load is kept too: later
    // calls return the same Error without a retry.
    static const LoadedBundle bundle = Load();
    return bundle;
}

CFUUIDRef PlugInType()
{
    // A constant UUID that the caller does not own and must not release.
    return kAudioServerPlugInTypeUUID;
}

}  // namespace quendrel::test
