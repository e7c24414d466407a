/*
 * Takes a driver bundle from a path on disk to a driver interface ready to be called.
 * ReadBundleInfo reads Info.plist and finds the factory by two steps, plug-in type to factory UUID
 * and factory UUID to symbol, without running any of the bundle's code. LoadDriver then has
 * LoadFactory load the executable and resolve that symbol, calls the factory and asks its object
 * for the driver interface. Problems found on the way go through Fail, which throws, so later
 * steps can count on what earlier ones checked.
 */
#include "session/BundleLoader.hpp"

#include <dlfcn.h>
#include <standin/Bundles.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/CfRef.hpp"
#include "core/ExecutableKind.hpp"
#include "core/HostError.hpp"
#include "core/RegularFile.hpp"
#include "session/PlugInCall.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

// Kept as text because Info.plist keys are strings. Lookup matches it character for character, so
// the plist has to spell it in capitals, unlike the factory UUIDs, which are compared as UUIDs.
constexpr const char* kPlugInTypeUUID = "443ABAB8-E7B3-491A-B985-BEB9187030DB";

// The noreturn mark lets callers use a checked value straight after the test, and lets
// FindFactorySymbol end on a call to this without a return.
[[noreturn]] void Fail(const fs::path& bundle, const std::string& why)
{
    throw HostError(ExitCode::Bundle, "bundle " + bundle.string() + ": " + why);
}

// An Info.plist is a few kilobytes; anything near this is not one.
constexpr std::size_t kLargestInfoPlist = 4u << 20;

CfRef<CFPropertyListRef> ReadPlist(const fs::path& bundle, const fs::path& file)
{
    const FileRead read = ReadRegularFile(file, kLargestInfoPlist);
    if (read.What == FileRead::Outcome::Missing)
        Fail(bundle, "no Contents/Info.plist");
    if (read.What == FileRead::Outcome::Refused)
        Fail(bundle, "Contents/Info.plist " + read.Problem);
    CfRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, read.Bytes.data(),
                                       static_cast<CFIndex>(read.Bytes.size())));
    CfRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.Get(), kCFPropertyListImmutable, nullptr, nullptr));
    // The null test has to come first, since CFGetTypeID must not be given null. A valid property
    // list whose root is an array is turned down here too, because the callers cast the result to
    // a dictionary.
    if (!plist || CFGetTypeID(plist.Get()) != CFDictionaryGetTypeID())
        Fail(bundle, "Contents/Info.plist is not a dictionary property list");
    return plist;
}

// A borrowed value of the given type from a dictionary, or null.
CFTypeRef Lookup(CFDictionaryRef dict, const char* key, CFTypeID type)
{
    CfRef<CFStringRef> cfKey = MakeCfString(key);
    const void* value = CFDictionaryGetValue(dict, cfKey.Get());
    // A value of the wrong type counts as absent, which is what makes the callers' static_casts
    // sound. The result is not retained and lives only as long as the dictionary.
    if (value == nullptr || CFGetTypeID(value) != type)
        return nullptr;
    return value;
}

std::string RequireString(const fs::path& bundle, CFDictionaryRef dict, const char* key)
{
    // Lookup's null for a missing or mistyped key is passed straight on, so CfStringText has to
    // take null as no text.
    const std::optional<std::string> text = CfStringText(Lookup(dict, key, CFStringGetTypeID()));
    if (!text || text->empty())
        Fail(bundle, std::string("Info.plist has no ") + key + " string");
    return *text;
}

std::string FindFactoryUUID(const fs::path& bundle, CFDictionaryRef plist)
{
    const auto types =
        static_cast<CFDictionaryRef>(Lookup(plist, "CFPlugInTypes", CFDictionaryGetTypeID()));
    if (types == nullptr)
        Fail(bundle, "Info.plist has no CFPlugInTypes dictionary");
    const auto factories =
        static_cast<CFArrayRef>(Lookup(types, kPlugInTypeUUID, CFArrayGetTypeID()));
    if (factories == nullptr || CFArrayGetCount(factories) == 0)
        Fail(bundle, std::string("CFPlugInTypes has no factory for the AudioServerPlugIn type ") +
                         kPlugInTypeUUID);
    // Only the first factory counts: for a list of A and B, A is used and B is ignored. The count
    // test above keeps index 0 in range. Whether the text is a well-formed UUID shows only in
    // FindFactorySymbol, which parses it.
    const std::optional<std::string> uuid = CfStringText(CFArrayGetValueAtIndex(factories, 0));
    if (!uuid)
        Fail(bundle, "CFPlugInTypes lists a factory that is not a UUID string");
    return *uuid;
}

std::string FindFactorySymbol(const fs::path& bundle,
                              CFDictionaryRef plist,
                              const std::string& factoryUUID)
{
    const auto factories =
        static_cast<CFDictionaryRef>(Lookup(plist, "CFPlugInFactories", CFDictionaryGetTypeID()));
    if (factories == nullptr)
        Fail(bundle, "Info.plist has no CFPlugInFactories dictionary");
    // Keys are UUID text; compare as UUIDs so letter case does not matter.
    CfRef<CFStringRef> wantedText = MakeCfString(factoryUUID);
    CfRef<CFUUIDRef> wanted(CFUUIDCreateFromString(kCFAllocatorDefault, wantedText.Get()));
    if (!wanted)
        Fail(bundle, "factory UUID \"" + factoryUUID + "\" is not a UUID");
    const CFIndex count = CFDictionaryGetCount(factories);
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> values(static_cast<std::size_t>(count));
    // Fills both arrays so that keys[i] belongs to values[i]. The pointers are borrowed from the
    // dictionary and come in no promised order.
    CFDictionaryGetKeysAndValues(factories, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i)
    {
        if (CFGetTypeID(keys[i]) != CFStringGetTypeID())
            continue;
        CfRef<CFUUIDRef> key(
            CFUUIDCreateFromString(kCFAllocatorDefault, static_cast<CFStringRef>(keys[i])));
        // A key that is text but no UUID parses to null and is passed over, so one stray entry
        // does not spoil the rest.
        if (key && CFEqual(key.Get(), wanted.Get()))
        {
            const std::optional<std::string> symbol = CfStringText(values[i]);
            if (!symbol || symbol->empty())
                Fail(bundle, "CFPlugInFactories names no symbol for factory " + factoryUUID);
            return *symbol;
        }
    }
    Fail(bundle, "CFPlugInFactories has no entry for factory " + factoryUUID);
}

}  // namespace

BundleInfo ReadBundleInfo(const fs::path& bundle)
{
    struct stat st
    {
    };
    // stat follows symbolic links, so a link to a bundle folder is accepted.
    if (stat(bundle.c_str(), &st) != 0)
        Fail(bundle, errno == ENOENT || errno == ENOTDIR ? "not found (no such directory)"
                     : errno == ELOOP                    ? "is a loop of symbolic links"
                                      : "cannot be reached: " + std::string(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        Fail(bundle, "is a file, not a bundle folder");
    // Owns everything that dict and the lookups borrow, so it must live to the end of the
    // function. The strings are copied into info, which does not depend on it afterwards.
    CfRef<CFPropertyListRef> plist = ReadPlist(bundle, bundle / "Contents" / "Info.plist");
    const auto dict = static_cast<CFDictionaryRef>(plist.Get());
    BundleInfo info;
    info.Bundle = bundle;
    info.Identifier = RequireString(bundle, dict, "CFBundleIdentifier");
    info.Executable = RequireString(bundle, dict, "CFBundleExecutable");
    // The executable must live inside the bundle: no path parts in its name.
    if (info.Executable.find('/') != std::string::npos || info.Executable == "." ||
        info.Executable == "..")
        Fail(bundle, "CFBundleExecutable \"" + info.Executable + "\" is not a plain file name");
    info.FactoryUUID = FindFactoryUUID(bundle, dict);
    info.FactorySymbol = FindFactorySymbol(bundle, dict, info.FactoryUUID);
    // Comparing pointers is enough, as CFBoolean has a single true object. A missing key, false,
    // or the string "true" all give false.
    info.NetworkAsked = Lookup(dict, "AudioServerPlugIn_Network", CFBooleanGetTypeID()) ==
                        static_cast<CFTypeRef>(kCFBooleanTrue);
    return info;
}

PlugInFactory LoadFactory(const BundleInfo& info)
{
    const fs::path executable = info.Bundle / "Contents" / "MacOS" / info.Executable;
    // In words first where the loader would say only "invalid ELF header" or "not found".
    if (const std::string problem = ExecutableProblem(executable); !problem.empty())
        Fail(info.Bundle, problem);
    // RTLD_NOW makes unresolved symbols fail here with a message instead of in the middle of a
    // later driver call; RTLD_LOCAL keeps the driver's symbols from being used to resolve those of
    // libraries loaded later.
    void* library = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        Fail(info.Bundle, std::string("cannot load the executable: ") + dlerror());
    const auto factory =
        reinterpret_cast<PlugInFactory>(dlsym(library, info.FactorySymbol.c_str()));
    if (factory == nullptr)
        Fail(info.Bundle, "the executable exports no factory " + info.FactorySymbol);
    // As macOS does for the bundles it loads, so CFBundleGetBundleWithIdentifier finds it; the
    // library is never unloaded, so neither is the registration undone. The Info.plist was
    // just read, so this fails only if it changed since.
    if (!StandInRegisterBundle(info.Bundle.c_str()))
        Fail(info.Bundle, "Contents/Info.plist became unreadable while loading");
    return factory;
}

LoadedDriver LoadDriver(const BundleInfo& info, std::chrono::milliseconds callBound)
{
    const PlugInFactory factory = LoadFactory(info);
    void* unknown = nullptr;
    const std::string factoryCall = "its factory " + info.FactorySymbol;
    CallPlugIn(callBound, factoryCall.c_str(),
               [&] { unknown = factory(kCFAllocatorDefault, kAudioServerPlugInTypeUUID); });
    if (unknown == nullptr)
        Fail(info.Bundle, "factory " + info.FactorySymbol +
                              " returned no driver for the AudioServerPlugIn type");
    // A COM-style object begins with a pointer to its function table, so the object pointer is
    // read as a pointer to a table pointer.
    auto* table = *static_cast<IUnknownVTbl**>(unknown);
    void* driver = nullptr;
    HRESULT result = E_NOINTERFACE;
    CallPlugIn(callBound, "QueryInterface",
               [&]
               {
                   result = table->QueryInterface(
                       unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &driver);
               });
    // Both are checked, since a driver could report success and still leave the pointer null.
    if (result != S_OK || driver == nullptr)
        Fail(info.Bundle, "the driver does not offer the AudioServerPlugIn driver interface");
    // QueryInterface took its own reference; the factory's is no longer needed.
    CallPlugIn(callBound, "Release", [&] { table->Release(unknown); });
    LoadedDriver loaded;
    loaded.Info = info;
    // If the factory's object starts with one reference, QueryInterface makes it two and Release
    // brings it back to one. That last reference goes out with loaded and is not released here.
    loaded.Driver = static_cast<AudioServerPlugInDriverRef>(driver);
    return loaded;
}

}  // namespace halhost
