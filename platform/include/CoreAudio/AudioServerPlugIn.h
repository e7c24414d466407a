// AudioServerPlugIn.h: the driver interface an audio-server plug-in implements, and the host
// interface the audio server hands it (LP64 layouts; sizes checked in the stand-in's tests).
#pragma once
#include <CoreAudio/AudioHardwareBase.h>
#include <CoreFoundation/CFPlugInCOM.h>
#include <CoreFoundation/CoreFoundation.h>
#include <sys/types.h>

#ifdef __cplusplus
// Declares the two C function tables through which the audio server and a driver call each other.
// The server reaches the driver's table through QueryInterface, then calls Initialize, which hands
// the driver the host table for calls in the other direction: property changes, storage and
// requests to reconfigure a device. Objects are named by AudioObjectID both ways, and clients by
// the ID given in AddDeviceClient. Functions are found by their offset in the table, so member
// order and signatures are a binary contract.
extern "C"
{
#endif

// Names the plug-in type, not the interface: a bundle's Info.plist has to list the same UUID for
// its factory to be found. The CFUUID is a constant, so callers don't release it.
#define kAudioServerPlugInTypeUUID                                                             \
    CFUUIDGetConstantUUIDWithBytes(NULL, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, \
                                   0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB)
// The interface to ask for in QueryInterface once the factory has made an instance.
#define kAudioServerPlugInDriverInterfaceUUID                                                  \
    CFUUIDGetConstantUUIDWithBytes(NULL, 0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, \
                                   0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17)

    enum
    {
        // Zero is a real client ID here, so a driver can't also use it to mark an empty slot in a
        // client table.
        kAudioServerPlugInHostClientID = 0,
    };

    enum
    {
        // Each code packs four ASCII characters, the first in the top byte: 't' 0x74, 'h' 0x68,
        // 'r' 0x72 and 'd' 0x64 give 0x74687264. Hex avoids multi-character literals, whose value
        // is up to the compiler.
        kAudioServerPlugInIOOperationThread = 0x74687264,         // 'thrd'
        kAudioServerPlugInIOOperationCycle = 0x6379636C,          // 'cycl'
        kAudioServerPlugInIOOperationReadInput = 0x72656164,      // 'read'
        kAudioServerPlugInIOOperationConvertInput = 0x63696E70,   // 'cinp'
        kAudioServerPlugInIOOperationProcessInput = 0x70696E70,   // 'pinp'
        kAudioServerPlugInIOOperationProcessOutput = 0x706F7574,  // 'pout'
        kAudioServerPlugInIOOperationMixOutput = 0x6D69786F,      // 'mixo'
        kAudioServerPlugInIOOperationProcessMix = 0x706D6978,     // 'pmix'
        kAudioServerPlugInIOOperationConvertMix = 0x636D6978,     // 'cmix'
        kAudioServerPlugInIOOperationWriteMix = 0x72697465,       // 'rite'
    };

    enum
    {
        // Zero rather than a character code, so a zeroed mQualifierDataType means that the
        // property takes no qualifier.
        kAudioServerPlugInCustomPropertyDataTypeNone = 0,
        kAudioServerPlugInCustomPropertyDataTypeCFString = 0x63667374,        // 'cfst'
        kAudioServerPlugInCustomPropertyDataTypeCFPropertyList = 0x706C7374,  // 'plst'
    };

    typedef UInt32 AudioServerPlugInCustomPropertyDataType;

    // Three 4-byte fields without padding, 12 bytes in all, so a list of two takes 24 bytes.
    typedef struct AudioServerPlugInCustomPropertyInfo
    {
        AudioObjectPropertySelector mSelector;
        AudioServerPlugInCustomPropertyDataType mPropertyDataType;
        AudioServerPlugInCustomPropertyDataType mQualifierDataType;
    } AudioServerPlugInCustomPropertyInfo;

    // A driver that keeps client details after the call must retain or copy mBundleID; copying the
    // struct copies only the pointer. On LP64, 7 bytes of padding follow mIsNativeEndian, which
    // puts mBundleID at offset 16 and makes the size 24.
    typedef struct AudioServerPlugInClientInfo
    {
        UInt32 mClientID;
        pid_t mProcessID;
        Boolean mIsNativeEndian;
        CFStringRef mBundleID;  // may be NULL; valid only during the call
    } AudioServerPlugInClientInfo;

    // On LP64 the three 64-byte time stamps start at offsets 16, 80 and 144, after 4 bytes of
    // padding behind mNominalIOBufferFrameSize. The two rates follow at 208 and 216, for 224 bytes
    // in all.
    typedef struct AudioServerPlugInIOCycleInfo
    {
        UInt64 mIOCycleCounter;
        UInt32 mNominalIOBufferFrameSize;
        AudioTimeStamp mCurrentTime;
        AudioTimeStamp mInputTime;
        AudioTimeStamp mOutputTime;
        // Two names for the same eight bytes: source using either one compiles, and the layout
        // stays the same.
        union
        {
            Float64 mMainHostTicksPerFrame;
            Float64 mMasterHostTicksPerFrame;
        };
        Float64 mDeviceHostTicksPerFrame;
    } AudioServerPlugInIOCycleInfo;

    // Declared ahead of its body because the table's own functions take an
    // AudioServerPlugInHostRef.
    typedef struct AudioServerPlugInHostInterface AudioServerPlugInHostInterface;
    // One level of pointer, unlike the driver reference: a call reads
    // host->PropertiesChanged(host, ...).
    typedef const AudioServerPlugInHostInterface* AudioServerPlugInHostRef;

    struct AudioServerPlugInHostInterface
    {
        // inAddresses holds inNumberAddresses entries, all for the one object inObjectID; changes
        // on two objects take two calls.
        OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef inHost,
                                      AudioObjectID inObjectID,
                                      UInt32 inNumberAddresses,
                                      const AudioObjectPropertyAddress* inAddresses);
        // +1 in *outData (the caller releases); NULL with no error for a missing key.
        OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef inHost,
                                    CFStringRef inKey,
                                    CFPropertyListRef* outData);
        // inData has to be a property list value. The caller keeps its own reference and still
        // releases it.
        OSStatus (*WriteToStorage)(AudioServerPlugInHostRef inHost,
                                   CFStringRef inKey,
                                   CFPropertyListRef inData);
        OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef inHost, CFStringRef inKey);
        // Asks only; the change itself belongs in PerformDeviceConfigurationChange, which gets the
        // same inChangeAction and inChangeInfo back. Whatever inChangeInfo points to must
        // therefore outlive this call.
        OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef inHost,
                                                     AudioObjectID inDeviceObjectID,
                                                     UInt64 inChangeAction,
                                                     void* inChangeInfo);
    };

    typedef struct AudioServerPlugInDriverInterface AudioServerPlugInDriverInterface;
    // A pointer to a pointer to the table, as COM has it: a call reads
    // (*driver)->Initialize(driver, host). A driver can make the table pointer the first field of
    // its own object and cast the reference back to reach its state.
    typedef AudioServerPlugInDriverInterface** AudioServerPlugInDriverRef;

    struct AudioServerPlugInDriverInterface
    {
        // Holds the slot that COM's C layout puts before QueryInterface; without it every function
        // would move down by one pointer.
        void* _reserved;
        // REFIID is the sixteen UUID bytes by value, not a CFUUIDRef, so a driver builds a CFUUID
        // from them before comparing with CFEqual. A successful query adds a reference, which the
        // caller gives back through Release.
        HRESULT(STDMETHODCALLTYPE* QueryInterface)
        (void* inDriver, REFIID inUUID, LPVOID* outInterface);
        ULONG(STDMETHODCALLTYPE* AddRef)(void* inDriver);
        ULONG(STDMETHODCALLTYPE* Release)(void* inDriver);
        // The host reference arrives here, so a driver has to store it before it can notify, use
        // storage or request a change.
        OSStatus(STDMETHODCALLTYPE* Initialize)(AudioServerPlugInDriverRef inDriver,
                                                AudioServerPlugInHostRef inHost);
        OSStatus(STDMETHODCALLTYPE* CreateDevice)(AudioServerPlugInDriverRef inDriver,
                                                  CFDictionaryRef inDescription,
                                                  const AudioServerPlugInClientInfo* inClientInfo,
                                                  AudioObjectID* outDeviceObjectID);
        OSStatus(STDMETHODCALLTYPE* DestroyDevice)(AudioServerPlugInDriverRef inDriver,
                                                   AudioObjectID inDeviceObjectID);
        // The mClientID given here is the inClientID of the later IO calls. inClientInfo is lent
        // for the call.
        OSStatus(STDMETHODCALLTYPE* AddDeviceClient)(
            AudioServerPlugInDriverRef inDriver,
            AudioObjectID inDeviceObjectID,
            const AudioServerPlugInClientInfo* inClientInfo);
        OSStatus(STDMETHODCALLTYPE* RemoveDeviceClient)(
            AudioServerPlugInDriverRef inDriver,
            AudioObjectID inDeviceObjectID,
            const AudioServerPlugInClientInfo* inClientInfo);
        // Runs once the host has made way for the change, so state that must not move during IO,
        // such as the sample rate, is switched here.
        OSStatus(STDMETHODCALLTYPE* PerformDeviceConfigurationChange)(
            AudioServerPlugInDriverRef inDriver,
            AudioObjectID inDeviceObjectID,
            UInt64 inChangeAction,
            void* inChangeInfo);
        // Comes in place of PerformDeviceConfigurationChange when the request is dropped; anything
        // allocated for inChangeInfo has to be freed on this path too.
        OSStatus(STDMETHODCALLTYPE* AbortDeviceConfigurationChange)(
            AudioServerPlugInDriverRef inDriver,
            AudioObjectID inDeviceObjectID,
            UInt64 inChangeAction,
            void* inChangeInfo);
        // Returns a Boolean, not an OSStatus, so an unknown object can only be answered with
        // false.
        Boolean(STDMETHODCALLTYPE* HasProperty)(AudioServerPlugInDriverRef inDriver,
                                                AudioObjectID inObjectID,
                                                pid_t inClientProcessID,
                                                const AudioObjectPropertyAddress* inAddress);
        OSStatus(STDMETHODCALLTYPE* IsPropertySettable)(AudioServerPlugInDriverRef inDriver,
                                                        AudioObjectID inObjectID,
                                                        pid_t inClientProcessID,
                                                        const AudioObjectPropertyAddress* inAddress,
                                                        Boolean* outIsSettable);
        OSStatus(STDMETHODCALLTYPE* GetPropertyDataSize)(
            AudioServerPlugInDriverRef inDriver,
            AudioObjectID inObjectID,
            pid_t inClientProcessID,
            const AudioObjectPropertyAddress* inAddress,
            UInt32 inQualifierDataSize,
            const void* inQualifierData,
            UInt32* outDataSize);
        // inDataSize is the room in outData and *outDataSize the bytes written. A 10-byte buffer
        // has room for two 4-byte object IDs, which makes 8 the size to report.
        OSStatus(STDMETHODCALLTYPE* GetPropertyData)(AudioServerPlugInDriverRef inDriver,
                                                     AudioObjectID inObjectID,
                                                     pid_t inClientProcessID,
                                                     const AudioObjectPropertyAddress* inAddress,
                                                     UInt32 inQualifierDataSize,
                                                     const void* inQualifierData,
                                                     UInt32 inDataSize,
                                                     UInt32* outDataSize,
                                                     void* outData);
        OSStatus(STDMETHODCALLTYPE* SetPropertyData)(AudioServerPlugInDriverRef inDriver,
                                                     AudioObjectID inObjectID,
                                                     pid_t inClientProcessID,
                                                     const AudioObjectPropertyAddress* inAddress,
                                                     UInt32 inQualifierDataSize,
                                                     const void* inQualifierData,
                                                     UInt32 inDataSize,
                                                     const void* inData);
        // Called per client, so a device shared by two clients has to keep running until both have
        // called StopIO.
        OSStatus(STDMETHODCALLTYPE* StartIO)(AudioServerPlugInDriverRef inDriver,
                                             AudioObjectID inDeviceObjectID,
                                             UInt32 inClientID);
        OSStatus(STDMETHODCALLTYPE* StopIO)(AudioServerPlugInDriverRef inDriver,
                                            AudioObjectID inDeviceObjectID,
                                            UInt32 inClientID);
        // The sample time and host time must describe the same instant, since the host derives the
        // device's clock from successive pairs. A changed seed tells it that the timeline broke
        // and earlier pairs no longer apply.
        OSStatus(STDMETHODCALLTYPE* GetZeroTimeStamp)(AudioServerPlugInDriverRef inDriver,
                                                      AudioObjectID inDeviceObjectID,
                                                      UInt32 inClientID,
                                                      Float64* outSampleTime,
                                                      UInt64* outHostTime,
                                                      UInt64* outSeed);
        // Gives two separate answers: whether the driver takes part in the operation, and whether
        // it works within the main buffer alone or needs the secondary one as well.
        OSStatus(STDMETHODCALLTYPE* WillDoIOOperation)(AudioServerPlugInDriverRef inDriver,
                                                       AudioObjectID inDeviceObjectID,
                                                       UInt32 inClientID,
                                                       UInt32 inOperationID,
                                                       Boolean* outWillDo,
                                                       Boolean* outWillDoInPlace);
        OSStatus(STDMETHODCALLTYPE* BeginIOOperation)(
            AudioServerPlugInDriverRef inDriver,
            AudioObjectID inDeviceObjectID,
            UInt32 inClientID,
            UInt32 inOperationID,
            UInt32 inIOBufferFrameSize,
            const AudioServerPlugInIOCycleInfo* inIOCycleInfo);
        // Comes between BeginIOOperation and EndIOOperation for the same operation. Of the three,
        // only this one names a stream and carries buffers. It runs on the IO path, where blocking
        // can make the cycle miss its deadline.
        OSStatus(STDMETHODCALLTYPE* DoIOOperation)(
            AudioServerPlugInDriverRef inDriver,
            AudioObjectID inDeviceObjectID,
            AudioObjectID inStreamObjectID,
            UInt32 inClientID,
            UInt32 inOperationID,
            UInt32 inIOBufferFrameSize,
            const AudioServerPlugInIOCycleInfo* inIOCycleInfo,
            void* ioMainBuffer,
            void* ioSecondaryBuffer);
        OSStatus(STDMETHODCALLTYPE* EndIOOperation)(
            AudioServerPlugInDriverRef inDriver,
            AudioObjectID inDeviceObjectID,
            UInt32 inClientID,
            UInt32 inOperationID,
            UInt32 inIOBufferFrameSize,
            const AudioServerPlugInIOCycleInfo* inIOCycleInfo);
    };

#ifdef __cplusplus
}
#endif
