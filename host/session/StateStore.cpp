#include "session/StateStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/CfRef.hpp"
#include "core/DeadWriter.hpp"
#include "core/HostError.hpp"
#include "core/RegularFile.hpp"
#include "core/WriteAll.hpp"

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
// fsyncs the folder. The reason when it fails; none when the file is in place.
std::optional<std::string> WriteAtomically(const fs::path& target,
                                           const UInt8* bytes,
                                           std::size_t size)
{
    const fs::path temp = target.string() + ".tmp." + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return temp.string() + ": " + ErrnoText(errno);
    if (const int error = WriteAll(fd, bytes, size); error != 0)
    {
        close(fd);
        unlink(temp.c_str());
        return temp.string() + ": " + ErrnoText(error);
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
    return std::nullopt;
}

// A storage file holds a few paths; anything near this is not one.
constexpr std::size_t kLargestStorageFile = 16u << 20;
constexpr const char* kLockName = "hal-host.lock";
constexpr const char* kTemporaryMark = ".plist.tmp.";

// Makes the folder and its missing parents, each 0700 (the XDG rule for state folders): the
// plug-in's storage is the user's alone. Never the home folder itself: a HOME that does not
// exist is a mistake to report, not a folder to make.
void CreateFolders(const fs::path& folder)
{
    const fs::path absolute = fs::absolute(folder).lexically_normal();
    std::error_code ec;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    {
        const fs::path homeFolder = fs::path(home).lexically_normal();
        const fs::path inside = absolute.lexically_relative(homeFolder);
        if (!inside.empty() && *inside.begin() != ".." && !fs::exists(homeFolder, ec))
            Fail("state folder " + folder.string() + ": the home folder " + homeFolder.string() +
                 " (HOME) does not exist, and hal-host does not create it: set HOME, or give "
                 "--state");
    }
    std::vector<fs::path> missing;
    for (fs::path at = absolute; !at.empty() && !fs::exists(fs::symlink_status(at, ec));
         at = at.parent_path())
    {
        missing.push_back(at);
        if (at == at.root_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            Fail("state folder " + folder.string() + ": " + it->string() + ": " + ErrnoText(errno));
}

void RequireFolder(const fs::path& folder, bool create)
{
    std::error_code ec;
    if (create)
        CreateFolders(folder);
    const fs::file_status status = fs::status(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        Fail("state folder " + folder.string() + ": " + ec.message());
    if (fs::exists(status) && !fs::is_directory(status))
        Fail("state folder " + folder.string() + ": not a directory");
}

// A writer replaces the storage file by renaming a new one over it, which would put a plain
// file in a symbolic link's place, and writing through to the link's target instead would
// replace a file outside the folder this process holds the lock of. So a link is refused, and
// stays as it is.
void RefuseLinkedStorage(const fs::path& file)
{
    struct stat info
    {
    };
    if (lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return;
    std::error_code ec;
    const fs::path target = fs::read_symlink(file, ec);
    Fail("storage file " + file.string() + " is a symbolic link" +
         (ec ? std::string() : " (to " + target.string() + ")") +
         "; hal-host replaces its storage file whole and would replace the link: give --state "
         "the folder that holds the file itself");
}

const char* ValueKind(CFTypeRef value)
{
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID())
        return "a string";
    if (type == CFNumberGetTypeID())
        return "a number";
    if (type == CFBooleanGetTypeID())
        return "a boolean";
    if (type == CFDataGetTypeID())
        return "data";
    if (type == CFDateGetTypeID())
        return "a date";
    if (type == CFArrayGetTypeID())
        return "an array";
    if (type == CFDictionaryGetTypeID())
        return "a dictionary";
    return "a value of another type";
}

// A stored value nests a few levels; one nested deeper than this is refused before the copy
// and the writer, which go down a level a call.
constexpr int kDeepestValue = 512;

bool NestsWithin(CFTypeRef value, int depth)
{
    if (depth > kDeepestValue)
        return false;
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFArrayGetTypeID())
    {
        const auto array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            if (!NestsWithin(CFArrayGetValueAtIndex(array, i), depth + 1))
                return false;
    }
    else if (type == CFDictionaryGetTypeID())
    {
        const auto dictionary = static_cast<CFDictionaryRef>(value);
        std::vector<const void*> values(static_cast<std::size_t>(CFDictionaryGetCount(dictionary)));
        if (!values.empty())
            CFDictionaryGetKeysAndValues(dictionary, nullptr, values.data());
        for (const void* item : values)
            if (!NestsWithin(item, depth + 1))
                return false;
    }
    return true;
}

// Temporary files that writers which died between write and rename left behind.
void RemoveStaleTemporaries(const fs::path& folder)
{
    RemoveDeadWritersFiles(folder,
                           [](const std::string& name)
                           {
                               const auto mark = name.rfind(kTemporaryMark);
                               return mark == std::string::npos
                                          ? std::string()
                                          : name.substr(mark + std::strlen(kTemporaryMark));
                           });
}

// The pid written in the lock file, for saying who holds it.
std::string LockHolder(int fd)
{
    char buffer[32] = {};
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.find_first_not_of("0123456789") == std::string::npos ? text : std::string();
}

// Takes the folder's lock, waiting up to `wait`, and writes this process's id into it. The
// lock lasts as long as the descriptor: to the end of the process for a session.
int LockFolder(const fs::path& folder, std::chrono::milliseconds wait)
{
    const fs::path lockFile = folder / kLockName;
    const int fd =
        open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        Fail("state folder " + folder.string() + " cannot be written: " + lockFile.string() + ": " +
             ErrnoText(errno));
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        close(fd);
        Fail("state folder " + folder.string() + ": " + lockFile.string() +
             " is not a regular file");
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            const int error = errno;
            close(fd);
            Fail("state folder " + folder.string() + ": cannot lock " + lockFile.string() + ": " +
                 ErrnoText(error));
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            const std::string holder = LockHolder(fd);
            close(fd);
            Fail("state folder " + folder.string() + " is in use by " +
                 (holder.empty() ? std::string("another process") : "hal-host process " + holder) +
                 " (its lock " + lockFile.string() +
                 "); one process uses a state folder at a time: wait for it, give a longer "
                 "--wait, or use another --state");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0)
    {
        // The lock holds without the note; only the message naming the holder loses it.
    }
    return fd;
}

// The folder's lock, shared by every store of this process on that folder (flock conflicts
// between two descriptors even in one process), released with the last of them.
std::shared_ptr<void> ShareFolderLock(const fs::path& folder, std::chrono::milliseconds wait)
{
    struct Held
    {
        int Fd = -1;
        ~Held() { close(Fd); }
    };
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<Held>> held;
    std::error_code ec;
    const std::string key = fs::weakly_canonical(fs::absolute(folder, ec), ec).string();
    std::lock_guard lock(mutex);
    if (auto existing = held[key].lock())
        return existing;
    auto made = std::make_shared<Held>();
    made->Fd = LockFolder(folder, wait);
    held[key] = made;
    return made;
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
    const FileRead read = ReadRegularFile(file, kLargestStorageFile);
    if (read.What == FileRead::Outcome::Missing)
        return CopyMap(nullptr);
    if (read.What == FileRead::Outcome::Refused)
        Fail("storage file " + file.string() + " " + read.Problem);
    CfRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, read.Bytes.data(),
                                       static_cast<CFIndex>(read.Bytes.size())));
    // Either form: binary as written now, XML as earlier versions of the host wrote.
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
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return fs::path(home) / ".local" / "state" / "hal-host";
    // No shared fallback such as /tmp/hal-host: another user could have made it first.
    return {};
}

StateStore::StateStore(const fs::path& folder, const std::string& bundleID)
    : StateStore(folder, bundleID, StoreOpening{})
{
}

StateStore::StateStore(const fs::path& folder,
                       const std::string& bundleID,
                       const StoreOpening& opening)
    : readOnly_(opening.ReadOnly)
{
    if (folder.empty())
        Fail("no state folder: set --state or HOME (or XDG_STATE_HOME)");
    if (!IsSafeBundleID(bundleID))
        Fail("bundle identifier \"" + bundleID + "\" cannot name a storage file");
    file_ = folder / (bundleID + ".plist");
    if (!readOnly_)
    {
        try
        {
            RequireFolder(folder, true);
            lock_ = ShareFolderLock(folder, opening.LockWait);
            RemoveStaleTemporaries(folder);
        }
        catch (const HostError& e)
        {
            if (!opening.WritableWhenWritten)
                throw;
            // Perhaps nothing is stored: read as a reading command does, and refuse a write
            // when the plug-in attempts one.
            readOnly_ = true;
            unwritable_ = e.what();
        }
    }
    if (readOnly_)
        RequireFolder(folder, false);
    // After the read, which says what is wrong with a link to something that is not a file.
    map_ = LoadMap(file_);
    if (!readOnly_)
        RefuseLinkedStorage(file_);
}

StateStore::~StateStore() = default;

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
    if (!NestsWithin(value, 1))
    {
        std::lock_guard lock(mutex_);
        lastError_ = "storage value \"" + CfStringText(key).value_or("?") +
                     "\" not written: it nests deeper than the " + std::to_string(kDeepestValue) +
                     " levels a stored value may have";
        return false;
    }
    CfRef<CFPropertyListRef> copy(
        CFPropertyListCreateDeepCopy(kCFAllocatorDefault, value, kCFPropertyListImmutable));
    if (!copy)
        return false;
    std::lock_guard lock(mutex_);
    // A stored value of another type is one the plug-in could not read (it saw nothing): what
    // the user had stays, and the write fails saying so.
    const void* stored = CFDictionaryGetValue(map_.Get(), key);
    if (stored != nullptr && !file_.empty() && !readOnly_ &&
        CFGetTypeID(stored) != CFGetTypeID(copy.Get()))
    {
        lastError_ = "storage file " + file_.string() + ": \"" + CfStringText(key).value_or("?") +
                     "\" holds " + ValueKind(stored) + " where the plug-in writes " +
                     ValueKind(copy.Get()) +
                     "; the file is kept as it was: correct or remove that value to store a "
                     "new one";
        return false;
    }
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

std::optional<std::string> StateStore::LastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool StateStore::Save(CFDictionaryRef map)
{
    // A command that only reads keeps the plug-in's writes for this process alone, and a store
    // in memory has no file.
    if (!unwritable_.empty())
    {
        lastError_ = "storage file not written: " + unwritable_;
        return false;
    }
    if (readOnly_ || file_.empty())
        return true;
    // Binary, as the platform writes preference files: it holds any string, where XML cannot
    // carry control characters such as 0x01 or ESC.
    CfRef<CFErrorRef> error;
    CfRef<CFDataRef> data(CFPropertyListCreateData(
        kCFAllocatorDefault, map, kCFPropertyListBinaryFormat_v1_0, 0, error.Slot()));
    if (!data)
    {
        lastError_ =
            "storage file " + file_.string() + ": value cannot be written as a property list";
        return false;
    }
    const auto size = static_cast<std::size_t>(CFDataGetLength(data.Get()));
    // A file the next session would refuse to read is not written: what the user had stays.
    if (size > kLargestStorageFile)
    {
        lastError_ = "storage file " + file_.string() + " not written: it would be " +
                     std::to_string(size) + " bytes, more than the " +
                     std::to_string(kLargestStorageFile) + " such a file can sensibly hold";
        return false;
    }
    const std::optional<std::string> failure =
        WriteAtomically(file_, CFDataGetBytePtr(data.Get()), size);
    if (failure)
    {
        lastError_ = "storage file not written: " + *failure;
        return false;
    }
    return true;
}

}  // namespace halhost
