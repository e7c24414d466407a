/* Properties.c: every property of the plug-in object, the device and its two streams, answered
 * through one table of what each object has (Lookup) so that HasProperty, the size call and the
 * data call never disagree. Nothing is settable: the device has one format and one rate. Runs on
 * the host's property threads; reads only what Initialize wrote and the IO count. */
#include <string.h>

#include "PlainDriver.h"

/* One property's answer: plain bytes (a scalar or an array of items) or one CF object. */
typedef struct Answer
{
    /* On success the reply takes ItemSize * Count bytes, less when a short buffer cuts an array.
       ItemSize must not be 0 in an array answer, even an empty one, because PlainGetPropertyData
       divides the buffer size by it. */
    UInt32 ItemSize; /* bytes of one item; the answer is Count of them */
    UInt32 Count;
    bool IsArray;     /* a short buffer takes the items that fit, not an error */
    /* When not NULL, this decides that PlainGetPropertyData hands out a reference and ignores
       Bytes. An answer holding plain bytes must therefore leave it NULL, as Lookup's memset does. */
    CFTypeRef Object; /* borrowed; handed out +1 */
    /* The helpers copy in from the start of the union without a bounds check, so a new kind of
       answer needs a member at least as large. RangedFormat is the largest now, at 56 bytes: a
       40-byte format and a 16-byte range. */
    union
    {
        UInt32 Words[8];
        Float64 Number;
        AudioObjectID Objects[4];
        AudioValueRange Range;
        AudioStreamBasicDescription Format;
        AudioStreamRangedDescription RangedFormat;
    } Bytes;
} Answer;

/* Leaves IsArray false, so a buffer shorter than size is refused. A caller whose property is a
   list with one item sets IsArray itself afterwards. */
static void Scalar(Answer* answer, const void* value, UInt32 size)
{
    answer->ItemSize = size;
    answer->Count = 1;
    memcpy(&answer->Bytes, value, size);
}

/* Serves class IDs, object IDs and flags as well as numbers, since all of them are 32 bits wide. */
static void Word(Answer* answer, UInt32 value)
{
    Scalar(answer, &value, sizeof value);
}

/* Takes no reference. The size, settable and existence calls build the same answer and never hand
   the object out, so a retain here would leak on each of them. */
static void Object(Answer* answer, CFTypeRef object)
{
    answer->ItemSize = sizeof(CFTypeRef);
    answer->Count = 1;
    answer->Object = object;
}

/* The IDs are copied, so a caller may pass a local array, as OwnedObjects does with its filtered
   list. The union has room for 4 IDs; count isn't checked against that. */
static void Objects(Answer* answer, const AudioObjectID* ids, UInt32 count)
{
    answer->ItemSize = sizeof(AudioObjectID);
    answer->Count = count;
    answer->IsArray = true;
    memcpy(answer->Bytes.Objects, ids, count * sizeof *ids);
}

/* The property exists but has no items: the size call reports 0 bytes and the data call succeeds
   without writing any data. */
static void EmptyList(Answer* answer, UInt32 itemSize)
{
    answer->ItemSize = itemSize;
    answer->Count = 0;
    answer->IsArray = true;
}

/* Both streams fall to the default, so an object of another kind would be taken for a stream until
   it gets its own case. */
static AudioClassID ClassOf(AudioObjectID object)
{
    switch (object)
    {
        case kPlainObjectPlugIn:
            return kAudioPlugInClassID;
        case kPlainObjectDevice:
            return kAudioDeviceClassID;
        default:
            return kAudioStreamClassID;
    }
}

/* 'ownd' with a qualifier: the owned objects of one of the listed classes (every class here
 * derives from AudioObject directly). */
static void OwnedObjects(Answer* answer,
                         const AudioObjectID* owned,
                         UInt32 count,
                         UInt32 qualifierSize,
                         const void* qualifier)
{
    /* The division drops a trailing partial class ID: 10 bytes hold 2 classes. A NULL qualifier,
       or one under 4 bytes, gives 0 classes, which means no filter and the full list. The string
       reference PlainHasProperty passes as its probe is also read as class IDs here; that does no
       harm, as the outcome is a success whatever matches. */
    const UInt32 classes = qualifier != NULL ? qualifierSize / sizeof(AudioClassID) : 0;
    if (classes == 0)
    {
        Objects(answer, owned, count);
        return;
    }
    /* Large enough because the callers own at most 2 objects and each is kept at most once. It has
       to grow together with Answer's Objects. */
    AudioObjectID kept[4];
    UInt32 keptCount = 0;
    for (UInt32 i = 0; i < count; ++i)
        for (UInt32 c = 0; c < classes; ++c)
        {
            AudioClassID wanted;
            /* The qualifier is untyped memory with no promised alignment, so each ID is copied out
               instead of read through a cast pointer. */
            memcpy(&wanted, (const char*)qualifier + c * sizeof wanted, sizeof wanted);
            /* Asking for the base class matches every object, since each class here derives from
               it. */
            if (wanted == ClassOf(owned[i]) || wanted == kAudioObjectClassID)
            {
                kept[keptCount++] = owned[i];
                /* Stops at the first match so that an object is listed once. With the two streams
                   and a qualifier naming both the stream class and the base class, the result is 2
                   IDs; without the break it would be 4. */
                break;
            }
        }
    Objects(answer, kept, keptCount);
}

/* The single format both streams report, as virtual and physical format alike. It has to describe
   the buffers Io.c copies: interleaved Float32, frame i starting at sample i * kPlainChannels.
   With 2 channels of 4 bytes that makes 8 bytes a frame and 32 bits a channel. */
static AudioStreamBasicDescription TheFormat(void)
{
    AudioStreamBasicDescription format;
    /* Also clears the reserved field, which is handed to the host with the rest. */
    memset(&format, 0, sizeof format);
    format.mSampleRate = kPlainSampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    format.mBytesPerPacket = kPlainChannels * sizeof(Float32);
    /* Uncompressed PCM has one frame in a packet, which is why the packet and frame byte counts
       are equal. */
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = kPlainChannels * sizeof(Float32);
    format.mChannelsPerFrame = kPlainChannels;
    format.mBitsPerChannel = 8 * sizeof(Float32);
    return format;
}

/* The answer of a property of the plug-in object. */
static OSStatus PlugInProperty(const AudioObjectPropertyAddress* address,
                               UInt32 qualifierSize,
                               const void* qualifier,
                               Answer* answer)
{
    static const AudioObjectID devices[] = {kPlainObjectDevice};
    /* Only the selector is looked at; unlike the device, the plug-in object answers in whatever
       scope it is asked. */
    switch (address->mSelector)
    {
        case kAudioObjectPropertyBaseClass:
            Word(answer, kAudioObjectClassID);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyClass:
            Word(answer, kAudioPlugInClassID);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyOwner:
            /* The plug-in object is the root of the tree, so it has no owner to name. The device
               names the plug-in object, and the streams name the device. */
            Word(answer, kAudioObjectUnknown);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyManufacturer:
            Object(answer, CFSTR("Quendrel examples"));
            return kAudioHardwareNoError;
        case kAudioObjectPropertyOwnedObjects:
            OwnedObjects(answer, devices, 1, qualifierSize, qualifier);
            return kAudioHardwareNoError;
        case kAudioPlugInPropertyDeviceList:
            Objects(answer, devices, 1);
            return kAudioHardwareNoError;
        case kAudioPlugInPropertyTranslateUIDToDevice:
        {
            /* The qualifier is the UID asked for; no match is an answer too, Unknown. */
            if (qualifier == NULL || qualifierSize != sizeof(CFStringRef))
                return kAudioHardwareBadPropertySizeError;
            CFStringRef uid;
            memcpy(&uid, qualifier, sizeof uid);
            /* The NULL and type tests must come before CFEqual: the reference comes from the
               caller, and CFGetTypeID can't take NULL. DeviceUID must be set too, so Initialize
               has to have succeeded before this is asked. */
            const bool ours = uid != NULL && CFGetTypeID(uid) == CFStringGetTypeID() &&
                              CFEqual(uid, gPlainIdentity.DeviceUID);
            /* The device's own UID gives object 2; another string, a NULL reference or an object
               that isn't a string gives Unknown with a success status. */
            Word(answer, ours ? kPlainObjectDevice : kAudioObjectUnknown);
            return kAudioHardwareNoError;
        }
        case kAudioPlugInPropertyResourceBundle:
            Object(answer, CFSTR("")); /* the driver's own bundle */
            return kAudioHardwareNoError;
        case kAudioObjectPropertyCustomPropertyInfoList:
            EmptyList(answer, sizeof(AudioServerPlugInCustomPropertyInfo));
            return kAudioHardwareNoError;
        default:
            return kAudioHardwareUnknownPropertyError;
    }
}

/* Other scopes, play-through for one, make a device property unknown rather than empty. The
   element is not examined. */
static bool IsDeviceScope(AudioObjectPropertyScope scope)
{
    return scope == kAudioObjectPropertyScopeGlobal || scope == kAudioObjectPropertyScopeInput ||
           scope == kAudioObjectPropertyScopeOutput;
}

static OSStatus DeviceProperty(const AudioObjectPropertyAddress* address,
                               UInt32 qualifierSize,
                               const void* qualifier,
                               Answer* answer)
{
    /* The order matters: the stream list below takes the first entry as the input and the second
       as the output. */
    static const AudioObjectID streams[] = {kPlainObjectInputStream, kPlainObjectOutputStream};
    static const AudioObjectID self[] = {kPlainObjectDevice};
    if (!IsDeviceScope(address->mScope))
        return kAudioHardwareUnknownPropertyError;
    const AudioObjectPropertyScope scope = address->mScope;
    switch (address->mSelector)
    {
        case kAudioObjectPropertyBaseClass:
            Word(answer, kAudioObjectClassID);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyClass:
            Word(answer, kAudioDeviceClassID);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyOwner:
            Word(answer, kPlainObjectPlugIn);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyName:
            Object(answer, gPlainIdentity.DeviceName);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyManufacturer:
            Object(answer, CFSTR("Quendrel examples"));
            return kAudioHardwareNoError;
        case kAudioObjectPropertyOwnedObjects:
            OwnedObjects(answer, streams, 2, qualifierSize, qualifier);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyControlList:
            EmptyList(answer, sizeof(AudioObjectID));
            return kAudioHardwareNoError;
        case kAudioObjectPropertyCustomPropertyInfoList:
            EmptyList(answer, sizeof(AudioServerPlugInCustomPropertyInfo));
            return kAudioHardwareNoError;
        case kAudioDevicePropertyDeviceUID:
            Object(answer, gPlainIdentity.DeviceUID);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyModelUID:
            Object(answer, gPlainIdentity.ModelUID);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyTransportType:
            Word(answer, kAudioDeviceTransportTypeVirtual);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyRelatedDevices:
            Objects(answer, self, 1);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyClockDomain:
            /* 0 is the value for a clock not known to be shared with another device. */
            Word(answer, 0);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyDeviceIsAlive:
            Word(answer, 1);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyDeviceIsRunning:
            /* Read afresh from the atomic count in Io.c, without a lock. It is the one device
               answer that changes while the driver runs, and PlainStartIO and PlainStopIO notify
               the host when it flips. */
            Word(answer, PlainIsRunning() ? 1 : 0);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyDeviceCanBeDefaultDevice:
        case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
            Word(answer, 1);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyLatency:
        case kAudioDevicePropertySafetyOffset:
            Word(answer, 0);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyStreams:
            /* Input scope gives {3}, output scope {4}, and global, the only scope left after the
               check above, {3, 4}. */
            if (scope == kAudioObjectPropertyScopeInput)
                Objects(answer, streams, 1);
            else if (scope == kAudioObjectPropertyScopeOutput)
                Objects(answer, streams + 1, 1);
            else
                Objects(answer, streams, 2);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyNominalSampleRate:
        {
            /* Scalar copies from an address, which the macro's constant doesn't have. */
            const Float64 rate = kPlainSampleRate;
            Scalar(answer, &rate, sizeof rate);
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyAvailableNominalSampleRates:
        {
            /* A range whose two ends are equal stands for the single rate. */
            const AudioValueRange range = {kPlainSampleRate, kPlainSampleRate};
            Scalar(answer, &range, sizeof range);
            /* Set after Scalar, which doesn't touch it. As a list, a buffer under 16 bytes gets 0
               items and success, where a plain scalar would be refused. */
            answer->IsArray = true;
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyIcon:
            /* Without an icon the property doesn't exist, so PlainHasProperty says no as well.
               Passing NULL on to Object would make the data call take the answer for plain bytes
               and return a zeroed reference as a success. */
            if (gPlainIdentity.Icon == NULL)
                return kAudioHardwareUnknownPropertyError;
            Object(answer, gPlainIdentity.Icon);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyIsHidden:
            Word(answer, 0);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyPreferredChannelsForStereo:
        {
            /* Channel numbers count from 1. The pair is one 8-byte item, not an array, so a
               shorter buffer is an error and never receives half a pair. */
            const UInt32 pair[2] = {1, 2};
            Scalar(answer, pair, sizeof pair);
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyZeroTimeStampPeriod:
            /* Must stay the constant PlainGetZeroTimeStamp advances by: its stamps fall at 0,
               16384, 32768 and so on, about 0.34 s apart at 48 kHz. */
            Word(answer, kPlainPeriodFrames);
            return kAudioHardwareNoError;
        default:
            return kAudioHardwareUnknownPropertyError;
    }
}

/* Needs no qualifier because a stream owns nothing to filter. The scope is not checked either. */
static OSStatus StreamProperty(AudioObjectID stream,
                               const AudioObjectPropertyAddress* address,
                               Answer* answer)
{
    /* Lookup passes only the two stream IDs, so whatever isn't the input is the output. */
    const bool input = stream == kPlainObjectInputStream;
    switch (address->mSelector)
    {
        case kAudioObjectPropertyBaseClass:
            Word(answer, kAudioObjectClassID);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyClass:
            Word(answer, kAudioStreamClassID);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyOwner:
            Word(answer, kPlainObjectDevice);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyOwnedObjects:
            EmptyList(answer, sizeof(AudioObjectID));
            return kAudioHardwareNoError;
        case kAudioStreamPropertyIsActive:
            Word(answer, 1);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyDirection:
            /* The direction is 1 for input and 0 for output. */
            Word(answer, input ? 1 : 0);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyTerminalType:
            Word(answer,
                 input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyStartingChannel:
            /* Both streams start at channel 1, because channels are numbered separately in each
               direction and each stream is the only one in its own. */
            Word(answer, 1);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyLatency:
            Word(answer, 0);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat:
        {
            /* Virtual and physical format are the same, so the samples need no conversion between
               them. */
            const AudioStreamBasicDescription format = TheFormat();
            Scalar(answer, &format, sizeof format);
            return kAudioHardwareNoError;
        }
        case kAudioStreamPropertyAvailableVirtualFormats:
        case kAudioStreamPropertyAvailablePhysicalFormats:
        {
            AudioStreamRangedDescription ranged;
            /* Clears the whole struct, as its bytes are copied out as they stand. */
            memset(&ranged, 0, sizeof ranged);
            ranged.mFormat = TheFormat();
            ranged.mSampleRateRange.mMinimum = kPlainSampleRate;
            ranged.mSampleRateRange.mMaximum = kPlainSampleRate;
            Scalar(answer, &ranged, sizeof ranged);
            /* A list with one 56-byte item; a smaller buffer gets an empty list instead of an
               error. */
            answer->IsArray = true;
            return kAudioHardwareNoError;
        }
        default:
            return kAudioHardwareUnknownPropertyError;
    }
}

/* The one table: the answer of the property, or why there is none. */
static OSStatus Lookup(AudioServerPlugInDriverRef driver,
                       AudioObjectID object,
                       const AudioObjectPropertyAddress* address,
                       UInt32 qualifierSize,
                       const void* qualifier,
                       Answer* answer)
{
    /* The two early returns leave the answer unwritten, so callers must test the status before
       reading it. */
    if (driver != gPlainDriverRef)
        return kAudioHardwareBadObjectError;
    if (address == NULL)
        return kAudioHardwareIllegalOperationError;
    /* The helpers fill in only the fields they need. Without this, a leftover Object would send
       PlainGetPropertyData to CFRetain on a stray pointer, and a leftover IsArray would let a
       short buffer pass. */
    memset(answer, 0, sizeof *answer);
    switch (object)
    {
        case kPlainObjectPlugIn:
            return PlugInProperty(address, qualifierSize, qualifier, answer);
        case kPlainObjectDevice:
            return DeviceProperty(address, qualifierSize, qualifier, answer);
        case kPlainObjectInputStream:
        case kPlainObjectOutputStream:
            return StreamProperty(object, address, answer);
        /* An ID that isn't one of the four objects is a bad object, distinct from a known object
           that lacks the property. */
        default:
            return kAudioHardwareBadObjectError;
    }
}

/* A property exists when it has an answer; 'uidd' has one only for a given UID, so it is asked
 * with a qualifier that matches nothing. */
Boolean PlainHasProperty(AudioServerPlugInDriverRef driver,
                         AudioObjectID object,
                         pid_t client,
                         const AudioObjectPropertyAddress* address)
{
    (void)client;
    CFStringRef none = CFSTR("");
    Answer answer;
    /* Each failure, including a wrong driver reference or a NULL address, comes out as "no such
       property", as a Boolean can't carry the reason. */
    return Lookup(driver, object, address, sizeof none, &none, &answer) == kAudioHardwareNoError;
}

OSStatus PlainIsPropertySettable(AudioServerPlugInDriverRef driver,
                                 AudioObjectID object,
                                 pid_t client,
                                 const AudioObjectPropertyAddress* address,
                                 Boolean* outSettable)
{
    (void)client;
    if (outSettable == NULL)
        return kAudioHardwareIllegalOperationError;
    CFStringRef none = CFSTR("");
    Answer answer;
    const OSStatus status = Lookup(driver, object, address, sizeof none, &none, &answer);
    if (status != kAudioHardwareNoError)
        return status;
    *outSettable = false;
    return kAudioHardwareNoError;
}

/* Reports the full size, with no regard to the buffer the host will bring. The device's streams in
   global scope give 4 * 2 = 8 bytes. The qualifier counts: a class filter on the owned objects
   shrinks the size, so the data call has to be given the same one to match. */
OSStatus PlainGetPropertyDataSize(AudioServerPlugInDriverRef driver,
                                  AudioObjectID object,
                                  pid_t client,
                                  const AudioObjectPropertyAddress* address,
                                  UInt32 qualifierSize,
                                  const void* qualifier,
                                  UInt32* outSize)
{
    (void)client;
    if (outSize == NULL)
        return kAudioHardwareIllegalOperationError;
    Answer answer;
    const OSStatus status = Lookup(driver, object, address, qualifierSize, qualifier, &answer);
    if (status != kAudioHardwareNoError)
        return status;
    *outSize = answer.ItemSize * answer.Count;
    return kAudioHardwareNoError;
}

/* Builds the answer again instead of relying on an earlier size call, then fits it to the buffer.
   Both outputs are written only once every check has passed. */
OSStatus PlainGetPropertyData(AudioServerPlugInDriverRef driver,
                              AudioObjectID object,
                              pid_t client,
                              const AudioObjectPropertyAddress* address,
                              UInt32 qualifierSize,
                              const void* qualifier,
                              UInt32 inSize,
                              UInt32* outSize,
                              void* outData)
{
    (void)client;
    /* A NULL buffer of size 0 is accepted. Nothing is written through it: an array is cut to 0
       items, and a scalar or an object is refused below as too small. */
    if (outSize == NULL || (outData == NULL && inSize > 0))
        return kAudioHardwareIllegalOperationError;
    Answer answer;
    const OSStatus status = Lookup(driver, object, address, qualifierSize, qualifier, &answer);
    if (status != kAudioHardwareNoError)
        return status;
    UInt32 count = answer.Count;
    /* Whole items only: with 2 object IDs and a 6-byte buffer, 6 / 4 = 1 item is copied and
       outSize becomes 4. */
    if (answer.IsArray)
    {
        /* An array fills what the buffer holds; never more than inSize. */
        if (count > inSize / answer.ItemSize)
            count = inSize / answer.ItemSize;
    }
    else if (inSize < answer.ItemSize)
        return kAudioHardwareBadPropertySizeError;
    /* Object answers are never arrays, so the size check above has already made sure that the
       buffer holds a reference. */
    if (answer.Object != NULL)
    {
        /* Retained only after the last check that can fail, so no error path has a reference to
           give back. */
        CFTypeRef given = CFRetain(answer.Object); /* the caller releases it */
        memcpy(outData, &given, sizeof given);
    }
    else if (count > 0)
        memcpy(outData, &answer.Bytes, count * answer.ItemSize);
    *outSize = count * answer.ItemSize;
    return kAudioHardwareNoError;
}

OSStatus PlainSetPropertyData(AudioServerPlugInDriverRef driver,
                              AudioObjectID object,
                              pid_t client,
                              const AudioObjectPropertyAddress* address,
                              UInt32 qualifierSize,
                              const void* qualifier,
                              UInt32 inSize,
                              const void* inData)
{
    (void)client;
    (void)inSize;
    (void)inData;
    Answer answer;
    /* Looked up only to pick the error: a bad object or an unknown property is reported as such,
       and a property that exists as unsupported. The caller's own qualifier is used, so
       translating a UID without one fails with a bad size. */
    const OSStatus status = Lookup(driver, object, address, qualifierSize, qualifier, &answer);
    if (status != kAudioHardwareNoError)
        return status;
    return kAudioHardwareUnsupportedOperationError; /* nothing here is settable */
}
