// ControlRequestHandler.hpp: hooks a device calls when IO starts or stops and when clients come
// and go. Called on the host's control threads (never the IO thread), under the device's IO
// lock for StartIO/StopIO.
#pragma once

#include <aspl/Client.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <memory>

namespace aspl
{

class ControlRequestHandler
{
public:
    ControlRequestHandler() = default;
    ControlRequestHandler(const ControlRequestHandler&) = delete;
    ControlRequestHandler& operator=(const ControlRequestHandler&) = delete;
    virtual ~ControlRequestHandler();

    // The first client starts IO; an error aborts the start and reaches the host.
    // Default: kAudioHardwareNoError.
    virtual OSStatus OnStartIO();

    // The last client stopped IO. Default: nothing.
    virtual void OnStopIO();

    // A client joins; a null result refuses it. Default: a plain Client of the info.
    virtual std::shared_ptr<Client> OnAddClient(const ClientInfo& clientInfo);

    // A client left. Default: nothing.
    virtual void OnRemoveClient(std::shared_ptr<Client> client);
};

}  // namespace aspl
