// CoreAudioBaseTypes.h: stream formats, time stamps, value ranges and channel descriptions.
#pragma once
// Every CoreAudio header brings in CoreFoundation, as on macOS.
#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>

#ifdef __cplusplus
// Defines the plain value types that describe audio: what a sample stream looks like, when
// something happens and which speaker a channel feeds. There are no functions; callers fill the
// structs and pass them by pointer or as raw property bytes, so field order and size matter.
// Several structs carry a tag or flag word that says how to read the rest, and it has to be
// checked before the other fields.
extern "C"
{
#endif

    // Both ends belong to the range; a single supported rate is written with mMinimum equal to
    // mMaximum.
    typedef struct AudioValueRange
    {
        Float64 mMinimum;
        Float64 mMaximum;
    } AudioValueRange;

    typedef UInt32 AudioFormatID;
    typedef UInt32 AudioFormatFlags;

    // The size fields have to agree with each other. Interleaved stereo 32-bit float has 2
    // channels of 4 bytes, so mBytesPerFrame is 8, and with one frame per packet mBytesPerPacket
    // is 8 too. If non-interleaved, each buffer holds one channel and both are 4. The struct takes
    // 40 bytes.
    typedef struct AudioStreamBasicDescription
    {
        Float64 mSampleRate;
        AudioFormatID mFormatID;
        AudioFormatFlags mFormatFlags;
        UInt32 mBytesPerPacket;
        UInt32 mFramesPerPacket;
        UInt32 mBytesPerFrame;
        UInt32 mChannelsPerFrame;
        UInt32 mBitsPerChannel;
        UInt32 mReserved;
    } AudioStreamBasicDescription;

// A wildcard, not a usable rate: check for it before dividing by mSampleRate.
#define kAudioStreamAnyRate 0.0

    enum
    {
        kAudio_BadFilePathError = 0x21707468,  // '!pth'
    };

    enum
    {
        kAudioFormatLinearPCM = 0x6C70636D,             // 'lpcm'
        kAudioFormatAC3 = 0x61632D33,                   // 'ac-3'
        kAudioFormat60958AC3 = 0x63616333,              // 'cac3'
        kAudioFormatEnhancedAC3 = 0x65632D33,           // 'ec-3'
        kAudioFormatAES3 = 0x61657333,                  // 'aes3'
        kAudioFormatAppleIMA4 = 0x696D6134,             // 'ima4'
        kAudioFormatAppleLossless = 0x616C6163,         // 'alac'
        // The fourth character is a space (0x20), which has to be kept when the code is built or
        // compared as text.
        kAudioFormatMPEG4AAC = 0x61616320,              // 'aac '
        kAudioFormatMPEG4AAC_HE = 0x61616368,           // 'aach'
        kAudioFormatMPEG4AAC_LD = 0x6161636C,           // 'aacl'
        kAudioFormatMPEG4AAC_ELD = 0x61616365,          // 'aace'
        kAudioFormatMPEG4AAC_ELD_SBR = 0x61616366,      // 'aacf'
        kAudioFormatMPEG4AAC_ELD_V2 = 0x61616367,       // 'aacg'
        kAudioFormatMPEG4AAC_HE_V2 = 0x61616370,        // 'aacp'
        kAudioFormatMPEG4AAC_Spatial = 0x61616373,      // 'aacs'
        kAudioFormatMPEG4CELP = 0x63656C70,             // 'celp'
        kAudioFormatMPEG4HVXC = 0x68767863,             // 'hvxc'
        kAudioFormatMPEG4TwinVQ = 0x74777671,           // 'twvq'
        kAudioFormatMPEGD_USAC = 0x75736163,            // 'usac'
        kAudioFormatMPEGLayer1 = 0x2E6D7031,            // '.mp1'
        kAudioFormatMPEGLayer2 = 0x2E6D7032,            // '.mp2'
        kAudioFormatMPEGLayer3 = 0x2E6D7033,            // '.mp3'
        kAudioFormatMACE3 = 0x4D414333,                 // 'MAC3'
        kAudioFormatMACE6 = 0x4D414336,                 // 'MAC6'
        kAudioFormatULaw = 0x756C6177,                  // 'ulaw'
        kAudioFormatALaw = 0x616C6177,                  // 'alaw'
        kAudioFormatQDesign = 0x51444D43,               // 'QDMC'
        kAudioFormatQDesign2 = 0x51444D32,              // 'QDM2'
        kAudioFormatQUALCOMM = 0x51636C70,              // 'Qclp'
        // The low half is a number, not text: 0x6D73 in the top 16 bits and 0x0011 below, so
        // printing it as four characters gives unprintable bytes.
        kAudioFormatDVIIntelIMA = 0x6D730011,           // 'ms' and the WAVE format tag 0x0011
        kAudioFormatMicrosoftGSM = 0x6D730031,          // 'ms' and the WAVE format tag 0x0031
        kAudioFormatAMR = 0x73616D72,                   // 'samr'
        kAudioFormatAMR_WB = 0x73617762,                // 'sawb'
        kAudioFormatiLBC = 0x696C6263,                  // 'ilbc'
        kAudioFormatOpus = 0x6F707573,                  // 'opus'
        kAudioFormatFLAC = 0x666C6163,                  // 'flac'
        kAudioFormatAPAC = 0x61706163,                  // 'apac'
        kAudioFormatAudible = 0x41554442,               // 'AUDB'
        kAudioFormatTimeCode = 0x74696D65,              // 'time'
        kAudioFormatMIDIStream = 0x6D696469,            // 'midi'
        kAudioFormatParameterValueStream = 0x61707673,  // 'apvs'
    };

    enum
    {
        // With this bit and the signed-integer bit both clear, linear PCM samples are unsigned
        // integers.
        kAudioFormatFlagIsFloat = (1U << 0),
        kAudioFormatFlagIsBigEndian = (1U << 1),
        kAudioFormatFlagIsSignedInteger = (1U << 2),
        kAudioFormatFlagIsPacked = (1U << 3),
        kAudioFormatFlagIsAlignedHigh = (1U << 4),
        // Changes the meaning of the byte counts in AudioStreamBasicDescription: they then cover
        // one channel, not all of them.
        kAudioFormatFlagIsNonInterleaved = (1U << 5),
        kAudioFormatFlagIsNonMixable = (1U << 6),
        // Stands for "no flags set" where a plain 0 would read as "not specified"; it is bit 31,
        // apart from the real flags.
        kAudioFormatFlagsAreAllClear = 0x80000000U,

        // The same bits under linear PCM names, so the two sets can be mixed freely.
        kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat,
        kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian,
        kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger,
        kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked,
        kLinearPCMFormatFlagIsAlignedHigh = kAudioFormatFlagIsAlignedHigh,
        kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved,
        kLinearPCMFormatFlagIsNonMixable = kAudioFormatFlagIsNonMixable,
        kLinearPCMFormatFlagsAreAllClear = kAudioFormatFlagsAreAllClear,

#if defined(__BIG_ENDIAN__)
        kAudioFormatFlagsNativeEndian = kAudioFormatFlagIsBigEndian,
#else
    kAudioFormatFlagsNativeEndian = 0,
#endif
        // Works out to 1 | 0 | 8 = 9 on a little-endian machine and 1 | 2 | 8 = 11 on a big-endian
        // one.
        kAudioFormatFlagsNativeFloatPacked =
            kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked,
    };

    // Pairs one format with the span of rates it can run at, so a list needs no entry per rate.
    typedef struct AudioStreamRangedDescription
    {
        AudioStreamBasicDescription mFormat;
        AudioValueRange mSampleRateRange;
    } AudioStreamRangedDescription;

    // The field order leaves no padding: 4 + 12 + 8 = 24 bytes.
    typedef struct SMPTETime
    {
        SInt16 mSubframes;
        SInt16 mSubframeDivisor;
        UInt32 mCounter;
        UInt32 mType;
        UInt32 mFlags;
        SInt16 mHours;
        SInt16 mMinutes;
        SInt16 mSeconds;
        SInt16 mFrames;
    } SMPTETime;

    // A field means something only if its bit is set in mFlags; others may hold leftovers. With
    // mFlags 3, just mSampleTime and mHostTime can be read. The struct takes 64 bytes.
    typedef struct AudioTimeStamp
    {
        Float64 mSampleTime;
        UInt64 mHostTime;
        Float64 mRateScalar;
        UInt64 mWordClockTime;
        SMPTETime mSMPTETime;
        UInt32 mFlags;
        UInt32 mReserved;
    } AudioTimeStamp;

    enum
    {
        kAudioTimeStampNothingValid = 0,
        kAudioTimeStampSampleTimeValid = (1U << 0),
        kAudioTimeStampHostTimeValid = (1U << 1),
        kAudioTimeStampRateScalarValid = (1U << 2),
        kAudioTimeStampWordClockTimeValid = (1U << 3),
        kAudioTimeStampSMPTETimeValid = (1U << 4),
        // Two bits (1 | 2 = 3), so test with (mFlags & 3) == 3; a nonzero test would pass with
        // only one of the times valid.
        kAudioTimeStampSampleHostTimeValid =
            kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid,
    };

    typedef UInt32 AudioChannelLabel;
    typedef UInt32 AudioChannelLayoutTag;
    typedef UInt32 AudioChannelFlags;
    typedef UInt32 AudioChannelBitmap;

    enum
    {
        // All bits set, and distinct from kAudioChannelLabel_Unused, which is 0. Compare it as an
        // unsigned 32-bit value.
        kAudioChannelLabel_Unknown = 0xFFFFFFFF,
        kAudioChannelLabel_Unused = 0,
        kAudioChannelLabel_Left = 1,
        kAudioChannelLabel_Right = 2,
        kAudioChannelLabel_Center = 3,
    };

    enum
    {
        // With this tag the channels are listed in mChannelDescriptions; as it is 0, a zeroed
        // layout selects it with no entries.
        kAudioChannelLayoutTag_UseChannelDescriptions = 0,
    };

    typedef struct AudioChannelDescription
    {
        AudioChannelLabel mChannelLabel;
        AudioChannelFlags mChannelFlags;
        Float32 mCoordinates[3];
    } AudioChannelDescription;

    // Variable length: the array is declared with one entry but holds mNumberChannelDescriptions.
    // The header takes 12 bytes and each entry 20, so stereo needs 12 + 2 * 20 = 52 bytes, while
    // sizeof gives 32.
    typedef struct AudioChannelLayout
    {
        AudioChannelLayoutTag mChannelLayoutTag;
        AudioChannelBitmap mChannelBitmap;
        UInt32 mNumberChannelDescriptions;
        AudioChannelDescription mChannelDescriptions[1];
    } AudioChannelLayout;

#ifdef __cplusplus
}
#endif
