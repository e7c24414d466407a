// Client.hpp: one client process of a device, as the host described it in AddDeviceClient.
// Immutable after construction, so any thread (the IO thread included) may read it.
#pragma once

#include <CoreAudio/AudioServerPlugIn.h>

#include <sys/types.h>
#include <string>

namespace aspl
{

// The host's client record, copied (the host's record lives only during the call).
struct ClientInfo
{
    UInt32 ClientID = 0;  // unique and non-zero for real clients
    pid_t ProcessID = 0;  // the client's process
    bool IsNativeEndian = false;
    std::string BundleID = "";  // empty when the host gave none
};

class Client
{
public:
    explicit Client(const ClientInfo& clientInfo);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    virtual ~Client();

    UInt32 GetClientID() const;
    pid_t GetProcessID() const;
    bool GetIsNativeEndian() const;
    std::string GetBundleID() const;

private:
    const ClientInfo info_;
};

}  // namespace aspl
