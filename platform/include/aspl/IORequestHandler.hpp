// IORequestHandler.hpp: the hooks a device calls for each IO operation of a cycle.
//
// Real-time: every method runs on the device's IO thread, under the device's IO lock. An
// override must not allocate, lock, block, log or make system calls; it may read the stream's
// format and call Stream::ApplyProcessing. Time stamps are sample times in frames.
#pragma once

#include <aspl/Client.hpp>
#include <aspl/Stream.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <memory>

namespace aspl
{

class IORequestHandler
{
public:
    IORequestHandler() = default;
    IORequestHandler(const IORequestHandler&) = delete;
    IORequestHandler& operator=(const IORequestHandler&) = delete;
    virtual ~IORequestHandler();

    // ReadInput: fill the buffer (physical format) with input. Default: zeros.
    virtual void OnReadClientInput(const std::shared_ptr<Client>& client,
                                   const std::shared_ptr<Stream>& stream,
                                   Float64 zeroTimestamp,
                                   Float64 timestamp,
                                   void* bytes,
                                   UInt32 bytesCount);

    // ProcessInput: process float input in place. Default: the stream's volume, then mute.
    virtual void OnProcessClientInput(const std::shared_ptr<Client>& client,
                                      const std::shared_ptr<Stream>& stream,
                                      Float64 zeroTimestamp,
                                      Float64 timestamp,
                                      Float32* frames,
                                      UInt32 frameCount,
                                      UInt32 channelCount);

    // MixOutput, first step: process one client's float output in place. Default: the
    // stream's volume, then mute.
    virtual void OnProcessClientOutput(const std::shared_ptr<Client>& client,
                                       const std::shared_ptr<Stream>& stream,
                                       Float64 zeroTimestamp,
                                       Float64 timestamp,
                                       Float32* frames,
                                       UInt32 frameCount,
                                       UInt32 channelCount);

    // MixOutput, second step: take one client's processed output. Default: nothing.
    virtual void OnWriteClientOutput(const std::shared_ptr<Client>& client,
                                     const std::shared_ptr<Stream>& stream,
                                     Float64 zeroTimestamp,
                                     Float64 timestamp,
                                     const Float32* frames,
                                     UInt32 frameCount,
                                     UInt32 channelCount);

    // ProcessMix: process the float mix of all clients in place. Default: the stream's
    // volume, then mute.
    virtual void OnProcessMixedOutput(const std::shared_ptr<Stream>& stream,
                                      Float64 zeroTimestamp,
                                      Float64 timestamp,
                                      Float32* frames,
                                      UInt32 frameCount,
                                      UInt32 channelCount);

    // WriteMix: take the mix (physical format). Default: nothing.
    virtual void OnWriteMixedOutput(const std::shared_ptr<Stream>& stream,
                                    Float64 zeroTimestamp,
                                    Float64 timestamp,
                                    const void* bytes,
                                    UInt32 bytesCount);
};

}  // namespace aspl
