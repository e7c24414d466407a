// DriverRequestHandler.hpp: the hook the driver calls inside the host's Initialize, after the
// host is stored (so storage and notifications work). Like the kit's own, this header includes
// nothing: its includer provides OSStatus and kAudioHardwareNoError.
#pragma once

namespace aspl
{

class DriverRequestHandler
{
public:
    DriverRequestHandler() = default;
    DriverRequestHandler(const DriverRequestHandler&) = delete;
    DriverRequestHandler& operator=(const DriverRequestHandler&) = delete;
    virtual ~DriverRequestHandler() = default;

    // Its status is the host's Initialize result. Default: kAudioHardwareNoError.
    virtual OSStatus OnInitialize() { return kAudioHardwareNoError; }
};

}  // namespace aspl
