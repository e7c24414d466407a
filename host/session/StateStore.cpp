#include "session/StateStore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/HostError.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& message)
{
    throw HostError(ExitCode::State, message);
}

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// Writes all bytes to a new file beside the target, fsyncs, renames over the target and
// fsyncs the folder. Empty on success, else the reason.
std::string WriteAtomically(const fs::path& target, const UInt8* bytes, std::size_t size)
{
    const fs::path temp = target.string() + ".tmp." + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return temp.string() + ": " + ErrnoText(errno);
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            const int error = errno;
            close(fd);
            unlink(temp.c_str());
            return temp.string() + ": " + ErrnoText(error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0)
    {
        const int error = errno;
        unlink(temp.c_str());
        return temp.string() + ": " + ErrnoText(error);
    }
    if (rename(temp.c_str(), target.c_str()) != 0)
    {
        const int error = errno;
        unlink(temp.c_str());
        return target.string() + ": " + ErrnoText(error);
    }
    const int dir = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        fsync(dir);
        close(dir);
    }
    return {};
}

void CheckFolderWritable(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        Fail("state folder " + folder.string() + ": " + ec.message());
    if (!fs::is_directory(folder, ec))
        Fail("state folder " + folder.string() + ": not a directory");
    // Probe with a real file: access() says nothing about read-only mounts.
    const fs::path probe = folder / (".probe." + std::to_string(getpid()));
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("state folder " + folder.string() + " cannot be written: " + ErrnoText(errno));
    close(fd);
    unlink(probe.c_str());
}

// A mutable copy of a dictionary, without `skip` when given.
CfRef<CFMutableDictionaryRef> CopyMap(CFDictionaryRef source, CFTypeRef skip = nullptr)
{
    CfRef<CFMutableDictionaryRef> copy(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    const CFIndex count = source ? CFDictionaryGetCount(source) : 0;
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> values(static_cast<std::size_t>(count));
    if (count > 0)
        CFDictionaryGetKeysAndValues(source, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i)
        if (skip == nullptr || !CFEqual(keys[i], skip))
            CFDictionarySetValue(copy.Get(), keys[i], values[i]);
    return copy;
}

CfRef<CFMutableDictionaryRef> LoadMap(const fs::path& file)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)))
        return CopyMap(nullptr);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        Fail("storage file " + file.string() + " cannot be read: " + ErrnoText(errno));
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (in.bad())
        Fail("storage file " + file.string() + " cannot be read");
    CfRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                       reinterpret_cast<const UInt8*>(bytes.data()),
                                       static_cast<CFIndex>(bytes.size())));
    CfRef<CFErrorRef> error;
    CfRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.Get(), kCFPropertyListImmutable, nullptr, error.Slot()));
    if (!plist || CFGetTypeID(plist.Get()) != CFDictionaryGetTypeID())
        Fail("storage file " + file.string() +
             " is corrupt (not a dictionary property list); move it away to start afresh");
    return CopyMap(static_cast<CFDictionaryRef>(plist.Get()));
}

}  // namespace

bool IsSafeBundleID(const std::string& bundleID)
{
    if (bundleID.empty() || bundleID.size() > 200 || bundleID[0] == '.')
        return false;
    for (char c : bundleID)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

fs::path DefaultStateFolder()
{
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        return fs::path(xdg) / "hal-host";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local" / "state" / "hal-host";
    return fs::path("/tmp") / "hal-host";
}

StateStore::StateStore(const fs::path& folder, const std::string& bundleID)
{
    if (!IsSafeBundleID(bundleID))
        Fail("bundle identifier \"" + bundleID + "\" cannot name a storage file");
    CheckFolderWritable(folder);
    file_ = folder / (bundleID + ".plist");
    map_ = LoadMap(file_);
}

StateStore::StateStore() : map_(CopyMap(nullptr)) {}

CFPropertyListRef StateStore::Copy(CFStringRef key) const
{
    std::lock_guard lock(mutex_);
    const void* value = key ? CFDictionaryGetValue(map_.Get(), key) : nullptr;
    if (value == nullptr)
        return nullptr;
    return CFPropertyListCreateDeepCopy(kCFAllocatorDefault, value, kCFPropertyListImmutable);
}

bool StateStore::Write(CFStringRef key, CFPropertyListRef value)
{
    if (key == nullptr || value == nullptr)
        return false;
    CfRef<CFPropertyListRef> copy(
        CFPropertyListCreateDeepCopy(kCFAllocatorDefault, value, kCFPropertyListImmutable));
    if (!copy)
        return false;
    std::lock_guard lock(mutex_);
    CfRef<CFMutableDictionaryRef> next = CopyMap(map_.Get());
    CFDictionarySetValue(next.Get(), key, copy.Get());
    if (!Save(next.Get()))
        return false;
    map_ = std::move(next);
    return true;
}

bool StateStore::Delete(CFStringRef key)
{
    if (key == nullptr)
        return false;
    std::lock_guard lock(mutex_);
    if (!CFDictionaryContainsKey(map_.Get(), key))
        return true;
    CfRef<CFMutableDictionaryRef> next = CopyMap(map_.Get(), key);
    if (!Save(next.Get()))
        return false;
    map_ = std::move(next);
    return true;
}

std::string StateStore::LastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool StateStore::Save(CFDictionaryRef map)
{
    if (file_.empty())
        return true;  // in memory only
    CfRef<CFErrorRef> error;
    CfRef<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, map,
                                                   kCFPropertyListXMLFormat_v1_0, 0, error.Slot()));
    if (!data)
    {
        lastError_ =
            "storage file " + file_.string() + ": value cannot be written as a property list";
        return false;
    }
    const std::string failure = WriteAtomically(
        file_, CFDataGetBytePtr(data.Get()), static_cast<std::size_t>(CFDataGetLength(data.Get())));
    if (!failure.empty())
    {
        lastError_ = "storage file not written: " + failure;
        return false;
    }
    return true;
}

}  // namespace halhost
