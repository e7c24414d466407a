// Driver.hpp: the AudioServerPlugIn driver: the 23-slot interface the host calls, routed by
// object ID to the plug-in object, devices, streams and controls. Including this header brings
// in the whole kit. The host calls the interface from its threads; the IO slots run on each
// device's IO thread and touch nothing but that device.
#pragma once

#include <aspl/Context.hpp>
#include <aspl/DoubleBuffer.hpp>
#include <aspl/DriverRequestHandler.hpp>
#include <aspl/Plugin.hpp>
#include <aspl/Storage.hpp>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace aspl
{

// Driver: owns the interface table and hands the host GetReference().
//
// QueryInterface answers IUnknown and the driver interface; AddRef and Release only count.
// Initialize stores the host in the context, then runs the driver handler's OnInitialize,
// whose status the host receives.
class Driver
{
public:
    // Null arguments are replaced by default objects (the storage and plug-in share the
    // context).
    explicit Driver(std::shared_ptr<Context> context = {},
                    std::shared_ptr<Plugin> plugin = {},
                    std::shared_ptr<Storage> storage = {});
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    virtual ~Driver();

    std::shared_ptr<const Context> GetContext() const;
    std::shared_ptr<Plugin> GetPlugin() const;
    std::shared_ptr<Storage> GetStorage() const;

    const AudioServerPlugInDriverInterface& GetPluginInterface() const;

    // What the factory returns to the host.
    AudioServerPlugInDriverRef GetReference();
    // The driver behind a reference from GetReference (null for null).
    static Driver* GetDriver(AudioServerPlugInDriverRef driverRef);

    void SetDriverHandler(std::shared_ptr<DriverRequestHandler> handler);
    void SetDriverHandler(DriverRequestHandler* handler);  // not owned

protected:
    // Runs the handler's OnInitialize (success with no handler).
    virtual OSStatus Initialize();
    // Default: kAudioHardwareUnsupportedOperationError.
    virtual OSStatus CreateDevice(CFDictionaryRef description,
                                  const AudioServerPlugInClientInfo* clientInfo,
                                  AudioObjectID* outDeviceObjectID);
    // Default: kAudioHardwareUnsupportedOperationError.
    virtual OSStatus DestroyDevice(AudioObjectID objectID);

private:
    friend struct DriverBridge;

    // The reference handed out is the address of Interface; Owner leads back to the driver.
    struct Handle
    {
        AudioServerPlugInDriverInterface* Interface = nullptr;
        Driver* Owner = nullptr;
    };

    const std::shared_ptr<Context> context_;
    const std::shared_ptr<Plugin> plugin_;
    const std::shared_ptr<Storage> storage_;

    AudioServerPlugInDriverInterface interface_ = {};
    Handle handle_;
    std::atomic<ULONG> refCount_ = 1;  // the factory's reference

    mutable std::mutex handlerMutex_;
    std::shared_ptr<DriverRequestHandler> driverHandler_;  // guarded by handlerMutex_
};

}  // namespace aspl
