// Bundle.cpp: the bundles a host has registered (the plug-ins it loaded), found by identifier,
// with their Info.plist and their resources.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <standin/Bundles.h>
#include "Runtime.hpp"
#include "String.hpp"

struct __CFBundle final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kBundleTypeID;

    __CFBundle(std::string folder, CFDictionaryRef info, CFStringRef identifier)
        : CFObject(kTypeID), Folder(std::move(folder)), Info(info), Identifier(identifier)
    {
    }
    // Identifier needs no release of its own, since Info keeps it alive; it must not be used after
    // Info is gone.
    ~__CFBundle() override { CFRelease(Info); }

    const std::string Folder;      // without a trailing slash
    const CFDictionaryRef Info;    // owned
    const CFStringRef Identifier;  // borrowed from Info
};

namespace
{

// Count is the number of outstanding registrations of one folder under an identifier. The bundle
// pointer is also held in Kept, which outlasts this entry.
struct Registration
{
    __CFBundle* Bundle;
    int Count;
};

// Every bundle ever registered, kept: a plug-in holds borrowed references for its lifetime.
std::mutex gRegistryMutex;
// Keyed by the identifier in UTF-8. Callers hold gRegistryMutex while they use the map or an
// iterator into it.
std::map<std::string, Registration>& Registry()
{
    static auto* registry = new std::map<std::string, Registration>;  // outlives every user
    return *registry;
}
// Nothing is removed from this list, so a bundle pointer handed out earlier stays valid after its
// identifier is unregistered.
std::vector<__CFBundle*>& Kept()
{
    static auto* kept = new std::vector<__CFBundle*>;
    return *kept;
}

// Returns a dictionary the caller must release, or null when the file cannot be opened or does not
// hold a dictionary.
CFDictionaryRef ReadInfo(const std::string& folder)
{
    std::ifstream file(folder + "/Contents/Info.plist", std::ios::binary);
    if (!file)
        return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    // A property list may have another type at its top, such as an array, and the cast below would
    // then be wrong.
    if (plist != nullptr && CFGetTypeID(plist) != CFDictionaryGetTypeID())
    {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

// The result is borrowed from info and lasts no longer than it does. A missing key and a value of
// another type both give null.
CFStringRef StringValue(CFDictionaryRef info, const char* key)
{
    CFTypeRef value = CFDictionaryGetValue(info, __CFStringMakeConstantString(key));
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()
               ? static_cast<CFStringRef>(value)
               : nullptr;
}

// The caller owns the returned URL. The final true marks the path as a directory without looking
// at the disk.
CFURLRef DirectoryUrl(const std::string& path)
{
    CFStringRef text = standin::MakeStringFromUtf8(path.data(), path.size());
    if (text == nullptr)
        return nullptr;
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle, true);
    CFRelease(text);
    return url;
}

}  // namespace

extern "C"
{
    Boolean StandInRegisterBundle(const char* folder)
    {
        if (folder == nullptr || *folder == '\0')
            return false;
        std::string path = folder;
        // Folders are compared as text later, so "/a/b/" and "/a/b" must become the same string.
        // The size test keeps "/" from becoming empty.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        CFDictionaryRef info = ReadInfo(path);
        if (info == nullptr)
            return false;
        CFStringRef identifier = StringValue(info, "CFBundleIdentifier");
        if (identifier == nullptr)
        {
            CFRelease(info);
            return false;
        }
        // The file was read before this point, so other threads do not wait on that disk access.
        // The lock covers Registry and Kept together.
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        // An existing entry is left as it is. A new one starts with a null Bundle, which is why
        // added is tested before Bundle is followed below.
        auto [entry, added] =
            Registry().try_emplace(standin::StringUtf8(identifier), Registration{nullptr, 0});
        // Registering the same folder again keeps the first bundle and its Info; the dictionary
        // just read is dropped and the count goes up.
        if (!added && entry->second.Bundle->Folder == path)
        {
            CFRelease(info);
            ++entry->second.Count;
            return true;
        }
        // Reached for a new identifier, or for a known one from a different folder. In the second
        // case the new bundle takes over the entry with a count of 1, and the earlier one remains
        // in Kept. The bundle now owns info.
        Kept().push_back(new __CFBundle(path, info, identifier));
        entry->second = {Kept().back(), 1};
        return true;
    }

    void StandInUnregisterBundle(CFStringRef identifier)
    {
        if (standin::CastTo<__CFString>(identifier) == nullptr)
            return;
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto entry = Registry().find(standin::StringUtf8(identifier));
        // Undoes one registration: after two of the same folder, the first call leaves a count of
        // 1 and the second erases the entry. The bundle object itself is not deleted.
        if (entry != Registry().end() && --entry->second.Count == 0)
            Registry().erase(entry);
    }

    CFTypeID CFBundleGetTypeID(void)
    {
        return __CFBundle::kTypeID;
    }

    // The bundle is returned without a retain, so the caller does not own it.
    CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
    {
        if (standin::CastTo<__CFString>(bundleID) == nullptr)
            return nullptr;
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto entry = Registry().find(standin::StringUtf8(bundleID));
        return entry != Registry().end() ? entry->second.Bundle : nullptr;
    }

    CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
    {
        const auto* object = standin::CastTo<__CFBundle>(bundle);
        return object != nullptr ? object->Info : nullptr;
    }

    // The value is borrowed from the bundle's Info, and the caller must not release it.
    CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
    {
        const auto* object = standin::CastTo<__CFBundle>(bundle);
        if (object == nullptr || key == nullptr)
            return nullptr;
        return CFDictionaryGetValue(object->Info, key);
    }

    CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
    {
        const auto* object = standin::CastTo<__CFBundle>(bundle);
        return object != nullptr ? object->Identifier : nullptr;
    }

    CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
    {
        const auto* object = standin::CastTo<__CFBundle>(bundle);
        return object != nullptr ? DirectoryUrl(object->Folder) : nullptr;
    }

    // The path is put together without checking that the directory exists. The caller owns the
    // URL.
    CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle)
    {
        const auto* object = standin::CastTo<__CFBundle>(bundle);
        return object != nullptr ? DirectoryUrl(object->Folder + "/Contents/Resources") : nullptr;
    }

    CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle,
                                     CFStringRef resourceName,
                                     CFStringRef resourceType,
                                     CFStringRef subDirName)
    {
        const auto* object = standin::CastTo<__CFBundle>(bundle);
        // The name is required. Type and subdirectory may be null, but a non-null one must be a
        // string.
        if (object == nullptr || standin::CastTo<__CFString>(resourceName) == nullptr ||
            (resourceType != nullptr && standin::CastTo<__CFString>(resourceType) == nullptr) ||
            (subDirName != nullptr && standin::CastTo<__CFString>(subDirName) == nullptr))
            return nullptr;
        std::string file = standin::StringUtf8(resourceName);
        if (resourceType != nullptr && CFStringGetLength(resourceType) > 0)
        {
            const std::string& type = standin::StringUtf8(resourceType);
            // The type may come with or without its dot: "icon" with "png" or ".png" gives
            // "icon.png".
            file += type[0] == '.' ? type : "." + type;
        }
        std::string sub;
        if (subDirName != nullptr && CFStringGetLength(subDirName) > 0)
            sub = standin::StringUtf8(subDirName) + "/";
        // The path goes to stat as a C string, which a NUL would cut short, so the file tested
        // would not be the one named in the URL.
        if (file.empty() || file.find('\0') != std::string::npos ||
            sub.find('\0') != std::string::npos)
            return nullptr;

        CFStringRef region = StringValue(object->Info, "CFBundleDevelopmentRegion");
        std::string developmentRegion = region != nullptr ? standin::StringUtf8(region) : "en";
        const std::string resources = object->Folder + "/Contents/Resources/";
        // The order sets the priority: a plain resource wins over Base.lproj, which wins over the
        // development region. With region "en", the last path tried is en.lproj/, then the
        // subdirectory, then the file.
        for (const std::string& localization :
             {std::string(), std::string("Base.lproj/"), developmentRegion + ".lproj/"})
        {
            std::string path = resources + localization + sub + file;
            struct stat status;
            if (stat(path.c_str(), &status) != 0)
                continue;
            CFStringRef text = standin::MakeStringFromUtf8(path.data(), path.size());
            if (text == nullptr)
                return nullptr;
            // The result of stat decides whether the URL is marked as a directory, since a
            // resource may itself be a folder.
            CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle,
                                                         S_ISDIR(status.st_mode));
            CFRelease(text);
            return url;
        }
        return nullptr;
    }

}  // extern "C"
