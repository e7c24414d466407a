/* PlainDriver.h: the state the files of the plain-C loopback driver share. One plug-in object,
 * one device, an input and an output stream; nothing is created or destroyed after
 * Initialize. Written in C11 on the driver interface alone, as a third-party driver would be. */
#ifndef PLAIN_DRIVER_H
#define PLAIN_DRIVER_H

#include <CoreAudio/AudioServerPlugIn.h>
#include <stdatomic.h>
#include <stdbool.h>

/* The object IDs, fixed for the driver's life. */
enum
{
    kPlainObjectPlugIn = kAudioObjectPlugInObject,
    kPlainObjectDevice = 2,
    kPlainObjectInputStream = 3,
    kPlainObjectOutputStream = 4,
};

/* Stereo float32 at 48 kHz, one format for both streams. */
#define kPlainSampleRate 48000.0
enum
{
    kPlainChannels = 2,
    /* Frames between successive zero time stamps ('ring'), and the frames the loopback keeps. */
    kPlainPeriodFrames = 16384,
    kPlainRingFrames = 16384,
};

/* What Initialize looked up once: the host and the texts of the device (borrowed by the
 * property calls, which hand out +1 copies). Written before the host reads any property. */
typedef struct PlainIdentity
{
    AudioServerPlugInHostRef Host;
    CFStringRef DeviceName; /* the bundle's CFBundleName */
    CFStringRef DeviceUID;  /* formatted from the bundle identifier */
    CFStringRef ModelUID;   /* the same */
    CFURLRef Icon;          /* the bundle's icon resource, or NULL when it has none */
    Float64 HostTicksPerFrame;
} PlainIdentity;

extern PlainIdentity gPlainIdentity;

/* The driver reference the host holds; every call checks it is given back. */
extern AudioServerPlugInDriverRef const gPlainDriverRef;

/* Properties.c: the property calls of the interface. */
Boolean PlainHasProperty(AudioServerPlugInDriverRef driver,
                         AudioObjectID object,
                         pid_t client,
                         const AudioObjectPropertyAddress* address);
OSStatus PlainIsPropertySettable(AudioServerPlugInDriverRef driver,
                                 AudioObjectID object,
                                 pid_t client,
                                 const AudioObjectPropertyAddress* address,
                                 Boolean* outSettable);
OSStatus PlainGetPropertyDataSize(AudioServerPlugInDriverRef driver,
                                  AudioObjectID object,
                                  pid_t client,
                                  const AudioObjectPropertyAddress* address,
                                  UInt32 qualifierSize,
                                  const void* qualifier,
                                  UInt32* outSize);
OSStatus PlainGetPropertyData(AudioServerPlugInDriverRef driver,
                              AudioObjectID object,
                              pid_t client,
                              const AudioObjectPropertyAddress* address,
                              UInt32 qualifierSize,
                              const void* qualifier,
                              UInt32 inSize,
                              UInt32* outSize,
                              void* outData);
OSStatus PlainSetPropertyData(AudioServerPlugInDriverRef driver,
                              AudioObjectID object,
                              pid_t client,
                              const AudioObjectPropertyAddress* address,
                              UInt32 qualifierSize,
                              const void* qualifier,
                              UInt32 inSize,
                              const void* inData);

/* Io.c: starting and stopping IO (counted), the clock and the loopback. */
OSStatus PlainStartIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
OSStatus PlainStopIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
/* Whether any client has started IO (for 'goin'). */
bool PlainIsRunning(void);
OSStatus PlainGetZeroTimeStamp(AudioServerPlugInDriverRef driver,
                               AudioObjectID device,
                               UInt32 client,
                               Float64* outSampleTime,
                               UInt64* outHostTime,
                               UInt64* outSeed);
OSStatus PlainWillDoIOOperation(AudioServerPlugInDriverRef driver,
                                AudioObjectID device,
                                UInt32 client,
                                UInt32 operation,
                                Boolean* outWillDo,
                                Boolean* outWillDoInPlace);
OSStatus PlainBeginIOOperation(AudioServerPlugInDriverRef driver,
                               AudioObjectID device,
                               UInt32 client,
                               UInt32 operation,
                               UInt32 frames,
                               const AudioServerPlugInIOCycleInfo* cycle);
OSStatus PlainDoIOOperation(AudioServerPlugInDriverRef driver,
                            AudioObjectID device,
                            AudioObjectID stream,
                            UInt32 client,
                            UInt32 operation,
                            UInt32 frames,
                            const AudioServerPlugInIOCycleInfo* cycle,
                            void* mainBuffer,
                            void* secondaryBuffer);
OSStatus PlainEndIOOperation(AudioServerPlugInDriverRef driver,
                             AudioObjectID device,
                             UInt32 client,
                             UInt32 operation,
                             UInt32 frames,
                             const AudioServerPlugInIOCycleInfo* cycle);

#endif
