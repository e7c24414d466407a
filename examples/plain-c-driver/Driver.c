/* Driver.c: the factory, the COM methods of the interface (QueryInterface, AddRef, Release),
 * Initialize, the device clients and the interface table. The host calls these on its own
 * threads, never the IO thread; besides what Initialize writes once, before the host reads any
 * property, the client list is the only state they change, under one mutex. */
#include <mach/mach_time.h>
#include <pthread.h>
#include <stdlib.h>

#include "PlainDriver.h"

#ifndef PLAIN_DRIVER_BUNDLE_ID
#error "PLAIN_DRIVER_BUNDLE_ID (the bundle's CFBundleIdentifier) must be defined by the build"
#endif

PlainIdentity gPlainIdentity;

static HRESULT PlainQueryInterface(void* driver, REFIID uuid, LPVOID* outInterface);
static ULONG PlainAddRef(void* driver);
static ULONG PlainRelease(void* driver);
static OSStatus PlainInitialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
static OSStatus PlainCreateDevice(AudioServerPlugInDriverRef driver,
                                  CFDictionaryRef description,
                                  const AudioServerPlugInClientInfo* clientInfo,
                                  AudioObjectID* outDevice);
static OSStatus PlainDestroyDevice(AudioServerPlugInDriverRef driver, AudioObjectID device);
static OSStatus PlainAddDeviceClient(AudioServerPlugInDriverRef driver,
                                     AudioObjectID device,
                                     const AudioServerPlugInClientInfo* clientInfo);
static OSStatus PlainRemoveDeviceClient(AudioServerPlugInDriverRef driver,
                                        AudioObjectID device,
                                        const AudioServerPlugInClientInfo* clientInfo);
static OSStatus PlainPerformConfigurationChange(AudioServerPlugInDriverRef driver,
                                                AudioObjectID device,
                                                UInt64 action,
                                                void* info);
static OSStatus PlainAbortConfigurationChange(AudioServerPlugInDriverRef driver,
                                              AudioObjectID device,
                                              UInt64 action,
                                              void* info);

static AudioServerPlugInDriverInterface gInterface = {
    NULL,
    PlainQueryInterface,
    PlainAddRef,
    PlainRelease,
    PlainInitialize,
    PlainCreateDevice,
    PlainDestroyDevice,
    PlainAddDeviceClient,
    PlainRemoveDeviceClient,
    PlainPerformConfigurationChange,
    PlainAbortConfigurationChange,
    PlainHasProperty,
    PlainIsPropertySettable,
    PlainGetPropertyDataSize,
    PlainGetPropertyData,
    PlainSetPropertyData,
    PlainStartIO,
    PlainStopIO,
    PlainGetZeroTimeStamp,
    PlainWillDoIOOperation,
    PlainBeginIOOperation,
    PlainDoIOOperation,
    PlainEndIOOperation,
};
static AudioServerPlugInDriverInterface* gInterfacePointer = &gInterface;
AudioServerPlugInDriverRef const gPlainDriverRef = &gInterfacePointer;

/* The references the host holds on the driver; informational, the driver is static. */
static atomic_uint gReferences;

/* The clients the host added, by ID. Grown as needed; only the host's threads touch it. */
static pthread_mutex_t gClientsMutex = PTHREAD_MUTEX_INITIALIZER;
static UInt32* gClients;
static size_t gClientCount;
static size_t gClientCapacity;

/* The factory the bundle's CFPlugInFactories names: the driver for the audio server plug-in
 * type, nothing for any other. No work here; Initialize does it. */
void* PlainDriverCreate(CFAllocatorRef allocator, CFUUIDRef requestedType);
void* PlainDriverCreate(CFAllocatorRef allocator, CFUUIDRef requestedType)
{
    (void)allocator;
    if (requestedType == NULL || !CFEqual(requestedType, kAudioServerPlugInTypeUUID))
        return NULL;
    return (void*)gPlainDriverRef;
}

static HRESULT PlainQueryInterface(void* driver, REFIID uuid, LPVOID* outInterface)
{
    if (outInterface == NULL)
        return E_POINTER;
    *outInterface = NULL;
    if (driver != (void*)gPlainDriverRef)
        return E_NOINTERFACE;
    CFUUIDRef asked = CFUUIDCreateFromUUIDBytes(NULL, uuid);
    if (asked == NULL)
        return E_OUTOFMEMORY;
    const bool known =
        CFEqual(asked, IUnknownUUID) || CFEqual(asked, kAudioServerPlugInDriverInterfaceUUID);
    CFRelease(asked);
    if (!known)
        return E_NOINTERFACE;
    PlainAddRef(driver);
    *outInterface = (LPVOID)gPlainDriverRef;
    return S_OK;
}

static ULONG PlainAddRef(void* driver)
{
    if (driver != (void*)gPlainDriverRef)
        return 0;
    return atomic_fetch_add(&gReferences, 1u) + 1u;
}

static ULONG PlainRelease(void* driver)
{
    if (driver != (void*)gPlainDriverRef)
        return 0;
    unsigned count = atomic_load(&gReferences);
    /* Never below zero: a Release too many is the host's mistake, not a wrap to 4 billion. */
    while (count > 0 && !atomic_compare_exchange_weak(&gReferences, &count, count - 1u))
    {
    }
    return count > 0 ? count - 1u : 0u;
}

/* A string value of the bundle's Info.plist, or NULL. */
static CFStringRef InfoString(CFBundleRef bundle, CFStringRef key)
{
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, key);
    return value != NULL && CFGetTypeID(value) == CFStringGetTypeID() ? (CFStringRef)value : NULL;
}

static OSStatus PlainInitialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host)
{
    if (driver != gPlainDriverRef)
        return kAudioHardwareBadObjectError;
    if (host == NULL)
        return kAudioHardwareIllegalOperationError;
    if (gPlainIdentity.Host != NULL)
        return kAudioHardwareIllegalOperationError; /* initialised once */

    /* The device's texts come from the bundle the server loaded, found by its identifier. */
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR(PLAIN_DRIVER_BUNDLE_ID));
    if (bundle == NULL)
        return kAudioHardwareUnspecifiedError;
    CFStringRef identifier = CFBundleGetIdentifier(bundle);
    CFStringRef name = InfoString(bundle, CFSTR("CFBundleName"));
    if (identifier == NULL || name == NULL)
        return kAudioHardwareUnspecifiedError;
    CFStringRef uid = CFStringCreateWithFormat(NULL, NULL, CFSTR("%@:loopback:%d"), identifier, 1);
    CFStringRef model = CFStringCreateWithFormat(NULL, NULL, CFSTR("%@:model"), identifier);
    if (uid == NULL || model == NULL)
    {
        if (uid != NULL)
            CFRelease(uid);
        if (model != NULL)
            CFRelease(model);
        return kAudioHardwareUnspecifiedError;
    }

    mach_timebase_info_data_t timebase;
    if (mach_timebase_info(&timebase) != KERN_SUCCESS || timebase.numer == 0)
    {
        CFRelease(uid);
        CFRelease(model);
        return kAudioHardwareUnspecifiedError;
    }
    /* In floating point: an integer division gives 0 ticks a frame on a 125/3 timebase. */
    gPlainIdentity.HostTicksPerFrame =
        ((Float64)timebase.denom / (Float64)timebase.numer * 1e9) / kPlainSampleRate;
    gPlainIdentity.DeviceName = (CFStringRef)CFRetain(name);
    gPlainIdentity.DeviceUID = uid;
    gPlainIdentity.ModelUID = model;
    gPlainIdentity.Icon =
        CFBundleCopyResourceURL(bundle, CFSTR("PlainLoopback"), CFSTR("icns"), NULL);
    gPlainIdentity.Host = host;
    return kAudioHardwareNoError;
}

static OSStatus PlainCreateDevice(AudioServerPlugInDriverRef driver,
                                  CFDictionaryRef description,
                                  const AudioServerPlugInClientInfo* clientInfo,
                                  AudioObjectID* outDevice)
{
    (void)description;
    (void)clientInfo;
    (void)outDevice;
    if (driver != gPlainDriverRef)
        return kAudioHardwareBadObjectError;
    return kAudioHardwareUnsupportedOperationError; /* the one device is built in */
}

static OSStatus PlainDestroyDevice(AudioServerPlugInDriverRef driver, AudioObjectID device)
{
    (void)device;
    if (driver != gPlainDriverRef)
        return kAudioHardwareBadObjectError;
    return kAudioHardwareUnsupportedOperationError;
}

/* The index of the client in gClients, or gClientCount. Under gClientsMutex. */
static size_t ClientIndex(UInt32 client)
{
    size_t i = 0;
    while (i < gClientCount && gClients[i] != client)
        ++i;
    return i;
}

static OSStatus PlainAddDeviceClient(AudioServerPlugInDriverRef driver,
                                     AudioObjectID device,
                                     const AudioServerPlugInClientInfo* clientInfo)
{
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    if (clientInfo == NULL)
        return kAudioHardwareIllegalOperationError;
    OSStatus status = kAudioHardwareNoError;
    pthread_mutex_lock(&gClientsMutex);
    if (ClientIndex(clientInfo->mClientID) < gClientCount)
        status = kAudioHardwareIllegalOperationError; /* added twice */
    else if (gClientCount == gClientCapacity)
    {
        size_t capacity = gClientCapacity == 0 ? 8 : gClientCapacity * 2;
        UInt32* grown = realloc(gClients, capacity * sizeof *grown);
        if (grown == NULL)
            status = kAudioHardwareUnspecifiedError;
        else
        {
            gClients = grown;
            gClientCapacity = capacity;
        }
    }
    if (status == kAudioHardwareNoError)
        gClients[gClientCount++] = clientInfo->mClientID;
    pthread_mutex_unlock(&gClientsMutex);
    return status;
}

static OSStatus PlainRemoveDeviceClient(AudioServerPlugInDriverRef driver,
                                        AudioObjectID device,
                                        const AudioServerPlugInClientInfo* clientInfo)
{
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    if (clientInfo == NULL)
        return kAudioHardwareIllegalOperationError;
    OSStatus status = kAudioHardwareNoError;
    pthread_mutex_lock(&gClientsMutex);
    size_t index = ClientIndex(clientInfo->mClientID);
    if (index == gClientCount)
        status = kAudioHardwareIllegalOperationError; /* never added */
    else
        gClients[index] = gClients[--gClientCount];
    pthread_mutex_unlock(&gClientsMutex);
    return status;
}

/* The driver never asks for a configuration change, so there is nothing of its own to perform;
 * an abort has nothing to undo. */
static OSStatus PlainPerformConfigurationChange(AudioServerPlugInDriverRef driver,
                                                AudioObjectID device,
                                                UInt64 action,
                                                void* info)
{
    (void)action;
    (void)info;
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    return kAudioHardwareUnsupportedOperationError;
}

static OSStatus PlainAbortConfigurationChange(AudioServerPlugInDriverRef driver,
                                              AudioObjectID device,
                                              UInt64 action,
                                              void* info)
{
    (void)action;
    (void)info;
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    return kAudioHardwareNoError;
}
