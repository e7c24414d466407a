// RequestHandlers.cpp: the default hooks of the control and IO request handlers.

#include <aspl/ControlRequestHandler.hpp>
#include <aspl/IORequestHandler.hpp>

#include <cstring>

namespace aspl
{

// Supplies the behaviour a device gets when a handler overrides nothing: control requests succeed
// and do nothing more, input reads as silence, and written output is dropped. The audio hooks
// split into two kinds: the processing hooks hand Float32 frames to the stream, which works on the
// caller's buffer, while the read and write hooks are the ends of the path. Nothing here keeps
// state between calls, so the hooks depend on no earlier call.
ControlRequestHandler::~ControlRequestHandler() = default;

OSStatus ControlRequestHandler::OnStartIO()
{
    return kAudioHardwareNoError;
}

void ControlRequestHandler::OnStopIO() {}

// Makes a new Client for each call, even for a repeated client ID. The Client holds its own copy
// of the record.
std::shared_ptr<Client> ControlRequestHandler::OnAddClient(const ClientInfo& clientInfo)
{
    return std::make_shared<Client>(clientInfo);
}

// The pointer is taken by value, so this call's reference is released when it returns; no other
// cleanup is needed because OnAddClient keeps no list.
void ControlRequestHandler::OnRemoveClient(std::shared_ptr<Client>) {}

IORequestHandler::~IORequestHandler() = default;

void IORequestHandler::OnReadClientInput(const std::shared_ptr<Client>&,
                                         const std::shared_ptr<Stream>&,
                                         Float64,
                                         Float64,
                                         void* bytes,
                                         UInt32 bytesCount)
{
    // The count is in bytes, not frames: 512 stereo Float32 frames are 512 * 2 * 4 = 4096.
    // All-zero bytes are silence in both Float32 and signed integer samples. A null buffer is
    // skipped, as memset must not be given one.
    if (bytes)
        std::memset(bytes, 0, bytesCount);
}

void IORequestHandler::OnProcessClientInput(const std::shared_ptr<Client>&,
                                            const std::shared_ptr<Stream>& stream,
                                            Float64,
                                            Float64,
                                            Float32* frames,
                                            UInt32 frameCount,
                                            UInt32 channelCount)
{
    // Without a stream the frames stay as they came in.
    if (stream)
        stream->ApplyProcessing(frames, frameCount, channelCount);
}

void IORequestHandler::OnProcessClientOutput(const std::shared_ptr<Client>&,
                                             const std::shared_ptr<Stream>& stream,
                                             Float64,
                                             Float64,
                                             Float32* frames,
                                             UInt32 frameCount,
                                             UInt32 channelCount)
{
    if (stream)
        stream->ApplyProcessing(frames, frameCount, channelCount);
}

void IORequestHandler::OnWriteClientOutput(const std::shared_ptr<Client>&,
                                           const std::shared_ptr<Stream>&,
                                           Float64,
                                           Float64,
                                           const Float32*,
                                           UInt32,
                                           UInt32)
{
}

// Takes no client, because the frames are already the mix.
void IORequestHandler::OnProcessMixedOutput(const std::shared_ptr<Stream>& stream,
                                            Float64,
                                            Float64,
                                            Float32* frames,
                                            UInt32 frameCount,
                                            UInt32 channelCount)
{
    if (stream)
        stream->ApplyProcessing(frames, frameCount, channelCount);
}

void IORequestHandler::OnWriteMixedOutput(const std::shared_ptr<Stream>&,
                                          Float64,
                                          Float64,
                                          const void*,
                                          UInt32)
{
}

}  // namespace aspl
