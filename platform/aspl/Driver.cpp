// Driver.cpp: the driver object and the 23 C entry points the host calls. Property calls go to
// any object; device calls to devices only; the IO slots find their device without locks.

#include <aspl/Driver.hpp>

#include "ClassNames.hpp"

#include <cstring>
#include <type_traits>
#include <utility>

namespace aspl
{

namespace
{

// CFUUIDCreateFromUUIDBytes returns a reference this function owns, so it is released on the path
// that got one. A failed creation counts as "not equal", which makes QueryInterface answer that it
// has no such interface.
bool SameUUID(REFIID requested, CFUUIDRef known)
{
    CFUUIDRef asked = CFUUIDCreateFromUUIDBytes(nullptr, requested);
    if (!asked)
        return false;
    const bool equal = CFEqual(asked, known);
    CFRelease(asked);
    return equal;
}

// Traces one host call from entry to status, unless the operation is real-time.
class TraceScope
{
public:
    // Keeps its own copy of the operation, so that OperationEnd gets the same name, IDs and data
    // pointers as OperationBegin did. The tracer is held by reference, so the context must outlive
    // the scope.
    TraceScope(const Context& context, const Tracer::Operation& operation)
        : tracer_(*context.Tracer), operation_(operation)
    {
        tracer_.OperationBegin(operation_);
    }
    // A copy could report the end of the same call a second time.
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    // Hands its argument straight back so that a return statement can be wrapped in it. There is
    // no destructor to close the trace: each path that leaves after construction has to go through
    // End, or the tracer sees a beginning without an end.
    OSStatus End(OSStatus status)
    {
        tracer_.OperationEnd(operation_, status);
        return status;
    }

private:
    Tracer& tracer_;
    Tracer::Operation operation_;
};

// Fills in what the calls have in common; the property calls add qualifier and data fields
// afterwards. The address pointer is stored, not the address itself, so the operation must not
// outlive the host call it describes.
Tracer::Operation MakeOperation(const char* name,
                                AudioObjectID objectID,
                                pid_t clientPID = 0,
                                const AudioObjectPropertyAddress* address = nullptr)
{
    Tracer::Operation operation;
    operation.Name = name;
    operation.ObjectID = objectID;
    operation.ClientPID = clientPID;
    operation.PropertyAddress = address;
    return operation;
}

}  // namespace

// The C entry points, each recovering the driver from the reference.
struct DriverBridge
{
    // The COM-style calls pass void* and the others the typed reference; both name the same
    // handle. A null reference gives a null driver, which each entry point tests before it touches
    // the context.
    static Driver* From(void* ref)
    {
        return Driver::GetDriver(static_cast<AudioServerPlugInDriverRef>(ref));
    }

    // The returned shared_ptr keeps the object alive for the length of the call, even if another
    // thread drops its last other owner meanwhile. It takes the dispatcher's lock, so the IO slots
    // use FindDeviceRealtime instead.
    static std::shared_ptr<Object> Find(Driver& driver, AudioObjectID objectID)
    {
        return driver.context_->Dispatcher->FindObject(objectID);
    }

    // Gives null both for an ID nobody holds and for an object that is not a device, so the
    // callers need only one test.
    static std::shared_ptr<Device> FindDevice(Driver& driver, AudioObjectID objectID)
    {
        return std::dynamic_pointer_cast<Device>(Find(driver, objectID));
    }

    // A traced call on the object the operation names, found as a Target (Object or Device);
    // BadObject when there is none.
    template <typename Target, typename Call>
    static OSStatus Traced(AudioServerPlugInDriverRef ref,
                           const Tracer::Operation& operation,
                           Call&& call)
    {
        // Has to come before the trace, since the tracer is reached through the driver's context.
        // A call with a null reference is therefore refused without a trace.
        Driver* driver = From(ref);
        if (!driver)
            return kAudioHardwareBadObjectError;
        TraceScope trace(*driver->context_, operation);
        // Lives until after call returns, which is what lets the callbacks take a plain reference
        // to the object.
        std::shared_ptr<Target> target;
        // Must be if constexpr: Find returns a shared_ptr to Object, which does not convert to a
        // shared_ptr to Device, so the other branch would not compile for Device.
        if constexpr (std::is_same_v<Target, Device>)
            target = FindDevice(*driver, operation.ObjectID);
        else
            target = Find(*driver, operation.ObjectID);
        if (!target)
            return trace.End(kAudioHardwareBadObjectError);
        return trace.End(call(*target));
    }

    // A traced control call on the device objectID names.
    template <typename Call>
    static OSStatus OnDevice(AudioServerPlugInDriverRef ref,
                             const char* name,
                             AudioObjectID objectID,
                             Call&& call)
    {
        // The callback runs before this returns, so the lambdas passed in below may capture the
        // entry point's parameters by reference.
        return Traced<Device>(ref, MakeOperation(name, objectID), std::forward<Call>(call));
    }

    // Real-time: no lock, no allocation, no RTTI. Every Device, and only a Device, carries the
    // kit's device class name, so the cast is exact; any other object is not a device.
    static Device* FindDeviceRealtime(AudioServerPlugInDriverRef ref, AudioObjectID objectID)
    {
        Driver* driver = From(ref);
        if (!driver)
            return nullptr;
        // A bare pointer without ownership, unlike Find: nothing here extends the device's life,
        // so it must stay registered and alive for the whole IO call.
        Object* object = driver->context_->Dispatcher->FindObjectRealtime(objectID);
        if (!object || object->GetClassName() != detail::kDeviceClassName)
            return nullptr;
        // A static_cast checks nothing by itself. It rests entirely on the class name test above,
        // so an object of another type must never report the device class name.
        return static_cast<Device*>(object);
    }

    // On success the caller gets the driver's one reference and a count that is one higher, to be
    // given back through Release. On failure neither *outInterface nor the count is changed.
    static HRESULT QueryInterface(void* ref, REFIID uuid, LPVOID* outInterface)
    {
        Driver* driver = From(ref);
        if (!driver || !outInterface)
            return E_POINTER;
        // Both accepted UUIDs lead to the same reference, because the driver's function table
        // starts with the three IUnknown calls.
        if (!SameUUID(uuid, IUnknownUUID) && !SameUUID(uuid, kAudioServerPlugInDriverInterfaceUUID))
            return E_NOINTERFACE;
        *outInterface = driver->GetReference();
        ++driver->refCount_;
        return S_OK;
    }

    static ULONG AddRef(void* ref)
    {
        Driver* driver = From(ref);
        // The increment is atomic and yields the new count, so the number returned belongs to this
        // call even when several threads add references at once.
        return driver ? ++driver->refCount_ : 0;
    }

    // Only counts: the driver lives as long as its owner keeps it.
    static ULONG Release(void* ref)
    {
        Driver* driver = From(ref);
        if (!driver)
            return 0;
        // A plain decrement could take the unsigned count below 0 and wrap it, so the loop lowers
        // it only while it is positive. From 2 it stores 1 and returns 1; at 0 it stores nothing
        // and returns 0. When another thread changes the count first, compare_exchange_weak
        // reloads count and the test is made again.
        ULONG count = driver->refCount_.load();
        while (count > 0 && !driver->refCount_.compare_exchange_weak(count, count - 1))
        {
        }
        return count > 0 ? count - 1 : 0;
    }

    // The host calls this with the interface it offers to the plug-in, and a null host is refused
    // before anything is stored.
    static OSStatus Initialize(AudioServerPlugInDriverRef ref, AudioServerPlugInHostRef host)
    {
        Driver* driver = From(ref);
        if (!driver)
            return kAudioHardwareBadObjectError;
        TraceScope trace(*driver->context_, MakeOperation("Initialize", kAudioObjectPlugInObject));
        if (!host)
            return trace.End(kAudioHardwareIllegalOperationError);
        // Stored before the driver's own Initialize runs, so that an OnInitialize handler already
        // finds the host in the context. It stays stored even if that handler then fails.
        driver->context_->Host.store(host);
        return trace.End(driver->Initialize());
    }

    static OSStatus CreateDevice(AudioServerPlugInDriverRef ref,
                                 CFDictionaryRef description,
                                 const AudioServerPlugInClientInfo* clientInfo,
                                 AudioObjectID* outDeviceObjectID)
    {
        // Spelled out instead of going through Traced, because the call is made on the driver
        // itself and there is no object to look up. The trace is filed under the plug-in object.
        Driver* driver = From(ref);
        if (!driver)
            return kAudioHardwareBadObjectError;
        TraceScope trace(*driver->context_,
                         MakeOperation("CreateDevice", kAudioObjectPlugInObject));
        return trace.End(driver->CreateDevice(description, clientInfo, outDeviceObjectID));
    }

    static OSStatus DestroyDevice(AudioServerPlugInDriverRef ref, AudioObjectID objectID)
    {
        Driver* driver = From(ref);
        if (!driver)
            return kAudioHardwareBadObjectError;
        // The trace carries the ID of the device to be destroyed, but no lookup is made: whether
        // the ID means anything is left to Driver::DestroyDevice.
        TraceScope trace(*driver->context_, MakeOperation("DestroyDevice", objectID));
        return trace.End(driver->DestroyDevice(objectID));
    }

    static OSStatus AddDeviceClient(AudioServerPlugInDriverRef ref,
                                    AudioObjectID objectID,
                                    const AudioServerPlugInClientInfo* clientInfo)
    {
        // The ID is used twice, once to find the device and once as an argument, since the Device
        // methods take the ID they were addressed by.
        return OnDevice(ref, "AddDeviceClient", objectID,
                        [&](Device& device) { return device.AddClient(objectID, clientInfo); });
    }

    static OSStatus RemoveDeviceClient(AudioServerPlugInDriverRef ref,
                                       AudioObjectID objectID,
                                       const AudioServerPlugInClientInfo* clientInfo)
    {
        return OnDevice(ref, "RemoveDeviceClient", objectID,
                        [&](Device& device) { return device.RemoveClient(objectID, clientInfo); });
    }

    static OSStatus PerformDeviceConfigurationChange(AudioServerPlugInDriverRef ref,
                                                     AudioObjectID objectID,
                                                     UInt64 changeAction,
                                                     void* changeInfo)
    {
        // The action code and the info pointer go to the device as they came; nothing here
        // interprets them or takes ownership.
        return OnDevice(
            ref, "PerformDeviceConfigurationChange", objectID,
            [&](Device& device)
            { return device.PerformConfigurationChange(objectID, changeAction, changeInfo); });
    }

    static OSStatus AbortDeviceConfigurationChange(AudioServerPlugInDriverRef ref,
                                                   AudioObjectID objectID,
                                                   UInt64 changeAction,
                                                   void* changeInfo)
    {
        return OnDevice(
            ref, "AbortDeviceConfigurationChange", objectID,
            [&](Device& device)
            { return device.AbortConfigurationChange(objectID, changeAction, changeInfo); });
    }

    // Answers with a Boolean rather than a status, which is why it repeats the steps of Traced
    // instead of using it. An unknown object and a property the object lacks both give false.
    static Boolean HasProperty(AudioServerPlugInDriverRef ref,
                               AudioObjectID objectID,
                               pid_t clientPID,
                               const AudioObjectPropertyAddress* address)
    {
        Driver* driver = From(ref);
        if (!driver)
            return false;
        Tracer::Operation operation = MakeOperation("HasProperty", objectID, clientPID, address);
        // Marks calls that only read, so the tracer can tell them from changes. SetPropertyData
        // leaves the flag alone.
        operation.Flags = Tracer::Flags::Readonly;
        TraceScope trace(*driver->context_, operation);
        std::shared_ptr<Object> object = Find(*driver, objectID);
        const Boolean has = object ? object->HasProperty(objectID, clientPID, address) : false;
        // The answer is turned into a status for the tracer alone, so "no" is traced as an unknown
        // property, even when it was the object that was missing. The host sees the Boolean.
        trace.End(has ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError);
        return has;
    }

    // Goes through Traced with Object as the target, so it works for any registered object,
    // devices and streams alike, not just for devices.
    static OSStatus IsPropertySettable(AudioServerPlugInDriverRef ref,
                                       AudioObjectID objectID,
                                       pid_t clientPID,
                                       const AudioObjectPropertyAddress* address,
                                       Boolean* outIsSettable)
    {
        Tracer::Operation operation =
            MakeOperation("IsPropertySettable", objectID, clientPID, address);
        operation.Flags = Tracer::Flags::Readonly;
        return Traced<Object>(
            ref, operation,
            [&](Object& object)
            { return object.IsPropertySettable(objectID, clientPID, address, outIsSettable); });
    }

    static OSStatus GetPropertyDataSize(AudioServerPlugInDriverRef ref,
                                        AudioObjectID objectID,
                                        pid_t clientPID,
                                        const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierDataSize,
                                        const void* qualifierData,
                                        UInt32* outDataSize)
    {
        Tracer::Operation operation =
            MakeOperation("GetPropertyDataSize", objectID, clientPID, address);
        operation.Flags = Tracer::Flags::Readonly;
        operation.QualifierDataSize = qualifierDataSize;
        operation.QualifierData = qualifierData;
        // The pointer is recorded, not the value behind it. When OperationEnd runs the object has
        // had its chance to fill it in, so the size can be read then; at OperationBegin it may
        // still hold whatever the caller left there.
        operation.OutDataSize = outDataSize;
        return Traced<Object>(ref, operation,
                              [&](Object& object)
                              {
                                  return object.GetPropertyDataSize(objectID, clientPID, address,
                                                                    qualifierDataSize,
                                                                    qualifierData, outDataSize);
                              });
    }

    static OSStatus GetPropertyData(AudioServerPlugInDriverRef ref,
                                    AudioObjectID objectID,
                                    pid_t clientPID,
                                    const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize,
                                    const void* qualifierData,
                                    UInt32 inDataSize,
                                    UInt32* outDataSize,
                                    void* outData)
    {
        Tracer::Operation operation =
            MakeOperation("GetPropertyData", objectID, clientPID, address);
        operation.Flags = Tracer::Flags::Readonly;
        operation.QualifierDataSize = qualifierDataSize;
        operation.QualifierData = qualifierData;
        // inDataSize is the room the caller offers in outData, while *outDataSize is where the
        // object reports how much it wrote. Both are recorded so that the trace can show the two
        // side by side.
        operation.InDataSize = inDataSize;
        operation.OutDataSize = outDataSize;
        operation.OutData = outData;
        return Traced<Object>(ref, operation,
                              [&](Object& object)
                              {
                                  return object.GetPropertyData(objectID, clientPID, address,
                                                                qualifierDataSize, qualifierData,
                                                                inDataSize, outDataSize, outData);
                              });
    }

    static OSStatus SetPropertyData(AudioServerPlugInDriverRef ref,
                                    AudioObjectID objectID,
                                    pid_t clientPID,
                                    const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize,
                                    const void* qualifierData,
                                    UInt32 inDataSize,
                                    const void* inData)
    {
        Tracer::Operation operation =
            MakeOperation("SetPropertyData", objectID, clientPID, address);
        operation.QualifierDataSize = qualifierDataSize;
        operation.QualifierData = qualifierData;
        operation.InDataSize = inDataSize;
        // The data to be written is known before the call, so unlike OutData it can already be
        // read at OperationBegin.
        operation.InData = inData;
        return Traced<Object>(ref, operation,
                              [&](Object& object)
                              {
                                  return object.SetPropertyData(objectID, clientPID, address,
                                                                qualifierDataSize, qualifierData,
                                                                inDataSize, inData);
                              });
    }

    // Not treated as real-time: it takes the dispatcher's lock and is traced. The device is held
    // by a shared_ptr while its handler starts the hardware.
    static OSStatus StartIO(AudioServerPlugInDriverRef ref, AudioObjectID objectID, UInt32 clientID)
    {
        return OnDevice(ref, "StartIO", objectID,
                        [&](Device& device) { return device.StartIO(objectID, clientID); });
    }

    // Found and traced in the same way as StartIO, so a stop for an ID that names no device fails
    // before any count is touched.
    static OSStatus StopIO(AudioServerPlugInDriverRef ref, AudioObjectID objectID, UInt32 clientID)
    {
        return OnDevice(ref, "StopIO", objectID,
                        [&](Device& device) { return device.StopIO(objectID, clientID); });
    }

    // Real-time from here on: the device traces these itself when it is asked to.
    static OSStatus GetZeroTimeStamp(AudioServerPlugInDriverRef ref,
                                     AudioObjectID objectID,
                                     UInt32 clientID,
                                     Float64* outSampleTime,
                                     UInt64* outHostTime,
                                     UInt64* outSeed)
    {
        // No TraceScope and no shared_ptr in this slot or the four after it: opening a trace or
        // taking the dispatcher's lock could hold up the IO thread. A missing device is reported
        // by status alone.
        Device* device = FindDeviceRealtime(ref, objectID);
        if (!device)
            return kAudioHardwareBadObjectError;
        return device->GetZeroTimeStamp(objectID, clientID, outSampleTime, outHostTime, outSeed);
    }

    static OSStatus WillDoIOOperation(AudioServerPlugInDriverRef ref,
                                      AudioObjectID objectID,
                                      UInt32 clientID,
                                      UInt32 operationID,
                                      Boolean* outWillDo,
                                      Boolean* outWillDoInPlace)
    {
        Device* device = FindDeviceRealtime(ref, objectID);
        if (!device)
            return kAudioHardwareBadObjectError;
        return device->WillDoIOOperation(objectID, clientID, operationID, outWillDo,
                                         outWillDoInPlace);
    }

    static OSStatus BeginIOOperation(AudioServerPlugInDriverRef ref,
                                     AudioObjectID objectID,
                                     UInt32 clientID,
                                     UInt32 operationID,
                                     UInt32 ioBufferFrameSize,
                                     const AudioServerPlugInIOCycleInfo* ioCycleInfo)
    {
        Device* device = FindDeviceRealtime(ref, objectID);
        if (!device)
            return kAudioHardwareBadObjectError;
        return device->BeginIOOperation(objectID, clientID, operationID, ioBufferFrameSize,
                                        ioCycleInfo);
    }

    static OSStatus DoIOOperation(AudioServerPlugInDriverRef ref,
                                  AudioObjectID objectID,
                                  AudioObjectID streamID,
                                  UInt32 clientID,
                                  UInt32 operationID,
                                  UInt32 ioBufferFrameSize,
                                  const AudioServerPlugInIOCycleInfo* ioCycleInfo,
                                  void* ioMainBuffer,
                                  void* ioSecondaryBuffer)
    {
        Device* device = FindDeviceRealtime(ref, objectID);
        if (!device)
            return kAudioHardwareBadObjectError;
        // Both buffers are passed on untested. Device::DoIOOperationImpl checks the main buffer
        // and the cycle info, and only for operations it handles.
        return device->DoIOOperation(objectID, streamID, clientID, operationID, ioBufferFrameSize,
                                     ioCycleInfo, ioMainBuffer, ioSecondaryBuffer);
    }

    static OSStatus EndIOOperation(AudioServerPlugInDriverRef ref,
                                   AudioObjectID objectID,
                                   UInt32 clientID,
                                   UInt32 operationID,
                                   UInt32 ioBufferFrameSize,
                                   const AudioServerPlugInIOCycleInfo* ioCycleInfo)
    {
        Device* device = FindDeviceRealtime(ref, objectID);
        if (!device)
            return kAudioHardwareBadObjectError;
        return device->EndIOOperation(objectID, clientID, operationID, ioBufferFrameSize,
                                      ioCycleInfo);
    }
};

// Each null argument is replaced by a default object. The fallbacks for plugin_ and storage_ use
// the member context_, since the parameter has been moved from by then, so context_ must be
// declared before them in the class. A caller that passes its own plug-in or storage should build
// it on the same context, or its objects would register with a different dispatcher.
Driver::Driver(std::shared_ptr<Context> context,
               std::shared_ptr<Plugin> plugin,
               std::shared_ptr<Storage> storage)
    : context_(context ? std::move(context) : std::make_shared<Context>()),
      plugin_(plugin ? std::move(plugin) : std::make_shared<Plugin>(context_)),
      storage_(storage ? std::move(storage) : std::make_shared<Storage>(context_))
{
    // The table is filled by name, so the order of the lines does not matter, but each slot the
    // host may call has to be set. The targets are static functions, because the C table has no
    // room for an object pointer; they get the driver back from the reference instead.
    interface_._reserved = nullptr;
    interface_.QueryInterface = &DriverBridge::QueryInterface;
    interface_.AddRef = &DriverBridge::AddRef;
    interface_.Release = &DriverBridge::Release;
    interface_.Initialize = &DriverBridge::Initialize;
    interface_.CreateDevice = &DriverBridge::CreateDevice;
    interface_.DestroyDevice = &DriverBridge::DestroyDevice;
    interface_.AddDeviceClient = &DriverBridge::AddDeviceClient;
    interface_.RemoveDeviceClient = &DriverBridge::RemoveDeviceClient;
    interface_.PerformDeviceConfigurationChange = &DriverBridge::PerformDeviceConfigurationChange;
    interface_.AbortDeviceConfigurationChange = &DriverBridge::AbortDeviceConfigurationChange;
    interface_.HasProperty = &DriverBridge::HasProperty;
    interface_.IsPropertySettable = &DriverBridge::IsPropertySettable;
    interface_.GetPropertyDataSize = &DriverBridge::GetPropertyDataSize;
    interface_.GetPropertyData = &DriverBridge::GetPropertyData;
    interface_.SetPropertyData = &DriverBridge::SetPropertyData;
    interface_.StartIO = &DriverBridge::StartIO;
    interface_.StopIO = &DriverBridge::StopIO;
    interface_.GetZeroTimeStamp = &DriverBridge::GetZeroTimeStamp;
    interface_.WillDoIOOperation = &DriverBridge::WillDoIOOperation;
    interface_.BeginIOOperation = &DriverBridge::BeginIOOperation;
    interface_.DoIOOperation = &DriverBridge::DoIOOperation;
    interface_.EndIOOperation = &DriverBridge::EndIOOperation;
    // The handle joins the table to its driver: the host sees the Interface pointer, and GetDriver
    // reads Owner next to it. Both hold addresses inside or of this very object, so a driver must
    // stay where it was built for as long as the host has the reference.
    handle_.Interface = &interface_;
    handle_.Owner = this;
}

Driver::~Driver() = default;

// Shares ownership but gives out a const view, so callers can keep the context alive without
// replacing its parts.
std::shared_ptr<const Context> Driver::GetContext() const
{
    return context_;
}

std::shared_ptr<Plugin> Driver::GetPlugin() const
{
    return plugin_;
}

std::shared_ptr<Storage> Driver::GetStorage() const
{
    return storage_;
}

// A reference into the driver, valid only as long as the driver lives.
const AudioServerPlugInDriverInterface& Driver::GetPluginInterface() const
{
    return interface_;
}

// The host's reference type is a pointer to a pointer to the function table, so this returns the
// address of the Interface member and not interface_ itself. It does not raise the reference
// count; QueryInterface does that for the references it hands out.
AudioServerPlugInDriverRef Driver::GetReference()
{
    return &handle_.Interface;
}

Driver* Driver::GetDriver(AudioServerPlugInDriverRef driverRef)
{
    // The reference is the address of Handle::Interface, the first member of the Handle.
    return driverRef ? reinterpret_cast<Handle*>(driverRef)->Owner : nullptr;
}

// Replaces the previous handler, or removes it when given null. If the driver was its last owner,
// the old handler is destroyed while handlerMutex_ is held, so its destructor must not call back
// into SetDriverHandler.
void Driver::SetDriverHandler(std::shared_ptr<DriverRequestHandler> handler)
{
    std::lock_guard<std::mutex> lock(handlerMutex_);
    driverHandler_ = std::move(handler);
}

void Driver::SetDriverHandler(DriverRequestHandler* handler)
{
    // The empty deleter makes the shared_ptr a mere wrapper: the caller keeps ownership and must
    // keep the handler alive until it is replaced and any running Initialize has finished. Null
    // becomes an empty shared_ptr, which clears the handler.
    SetDriverHandler(
        handler ? std::shared_ptr<DriverRequestHandler>(handler, [](DriverRequestHandler*) {})
                : nullptr);
}

OSStatus Driver::Initialize()
{
    // The handler is copied under the lock and called after it is released. The mutex is not
    // recursive, so calling under it would deadlock if OnInitialize set a new handler, and the
    // copy keeps the current one alive if that happens.
    std::shared_ptr<DriverRequestHandler> handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        handler = driverHandler_;
    }
    // Without a handler there is nothing to set up, and the host is told that initialising
    // succeeded. Otherwise the handler's status goes back to the host unchanged.
    return handler ? handler->OnInitialize() : kAudioHardwareNoError;
}

// Refuses whatever it is given and leaves the output ID unwritten, so a caller must look at the
// status before using it.
OSStatus Driver::CreateDevice(CFDictionaryRef, const AudioServerPlugInClientInfo*, AudioObjectID*)
{
    return kAudioHardwareUnsupportedOperationError;
}

// Refuses for any ID, matching CreateDevice: the host cannot remove devices it could not have
// created.
OSStatus Driver::DestroyDevice(AudioObjectID)
{
    return kAudioHardwareUnsupportedOperationError;
}

}  // namespace aspl
