// Storage.hpp: the host's persistent per-plug-in key/value store. Every operation fails while
// the driver is not initialised (no host). Any non-real-time thread may call it.
#pragma once

#include <aspl/Context.hpp>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace aspl
{

// Storage: each read returns the value and whether it was found with the right type; each
// write or delete returns whether the host accepted it. Values are stored as CFData, CFString,
// CFBoolean, CFNumber (SInt64 or Float64) or any property list.
class Storage
{
public:
    explicit Storage(std::shared_ptr<Context> context);
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    virtual ~Storage();

    std::shared_ptr<const Context> GetContext() const;

    std::pair<std::vector<UInt8>, bool> ReadBytes(std::string key) const;
    std::pair<std::string, bool> ReadString(std::string key) const;
    std::pair<bool, bool> ReadBoolean(std::string key) const;
    std::pair<SInt64, bool> ReadInt(std::string key) const;
    std::pair<Float64, bool> ReadFloat(std::string key) const;
    // The caller releases the list.
    std::pair<CFPropertyListRef, bool> ReadCustom(std::string key) const;

    bool WriteBytes(std::string key, std::vector<UInt8> value);
    bool WriteString(std::string key, std::string value);
    bool WriteBoolean(std::string key, bool value);
    bool WriteInt(std::string key, SInt64 value);
    bool WriteFloat(std::string key, Float64 value);
    // Does not take ownership of the list.
    bool WriteCustom(std::string key, CFPropertyListRef value);

    bool Delete(std::string key);

private:
    // +1 or null: the stored list, when the host has one for the key.
    CFPropertyListRef Copy(const std::string& key) const;
    bool Write(const std::string& key, CFPropertyListRef value);

    const std::shared_ptr<Context> context_;
};

}  // namespace aspl
