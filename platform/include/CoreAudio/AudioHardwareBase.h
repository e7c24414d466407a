// AudioHardwareBase.h: audio object IDs, property addresses, selectors, classes and status
// codes. A four-character code is its four ASCII bytes packed big-endian ('dev#' = 0x64657623).
#pragma once
#include <CoreAudio/CoreAudioTypes.h>

#ifdef __cplusplus
// Gives a driver and its host one vocabulary of plain integers: IDs for objects, codes for classes
// and properties, and status codes for the outcome of a request. A request pairs an object ID with
// a property address, whose selector says what is asked, scope on which side, and element for
// which channel. Codes are compared as whole 32-bit numbers, so one changed digit silently names
// something else. Some numbers occur in more than one group, so a code has a meaning only together
// with the field it came from. Nothing here runs or holds state.
extern "C"
{
#endif

    // These are all the same integer type, so the compiler will not notice a class ID passed as a
    // selector or a scope swapped with an element.
    typedef UInt32 AudioObjectID;
    typedef UInt32 AudioClassID;
    typedef UInt32 AudioObjectPropertySelector;
    typedef UInt32 AudioObjectPropertyScope;
    typedef UInt32 AudioObjectPropertyElement;
    typedef UInt32 AudioDeviceClockAlgorithmSelector;

    // Three 32-bit words without padding, 12 bytes in all. The field order is part of the binary
    // interface, and brace initialisers depend on it too: selector, scope, element.
    typedef struct AudioObjectPropertyAddress
    {
        AudioObjectPropertySelector mSelector;
        AudioObjectPropertyScope mScope;
        AudioObjectPropertyElement mElement;
    } AudioObjectPropertyAddress;

    enum
    {
        // Zero names no object, so it can stand for "none" where an ID is expected. With 1 taken
        // by the plug-in object, other objects need IDs from 2 up.
        kAudioObjectUnknown = 0,
        kAudioObjectPlugInObject = 1,
    };

    enum
    {
        // Success is the only zero. The other codes start with an ASCII byte below 0x80 and so
        // stay positive in a signed 32-bit status: test against zero, not for a negative value.
        kAudioHardwareNoError = 0,
        kAudioHardwareNotRunningError = 0x73746F70,            // 'stop'
        kAudioHardwareUnspecifiedError = 0x77686174,           // 'what'
        // Says the object exists but does not have the selector, whereas '!obj' says the ID itself
        // names nothing usable.
        kAudioHardwareUnknownPropertyError = 0x77686F3F,       // 'who?'
        kAudioHardwareBadPropertySizeError = 0x2173697A,       // '!siz'
        kAudioHardwareIllegalOperationError = 0x6E6F7065,      // 'nope'
        kAudioHardwareBadObjectError = 0x216F626A,             // '!obj'
        kAudioHardwareBadDeviceError = 0x21646576,             // '!dev'
        kAudioHardwareBadStreamError = 0x21737472,             // '!str'
        kAudioHardwareUnsupportedOperationError = 0x756E6F70,  // 'unop'
        kAudioDeviceUnsupportedFormatError = 0x21646174,       // '!dat'
        kAudioDevicePermissionsError = 0x21686F67,             // '!hog'
        kAudioHardwareNotReadyError = 0x6E726479,              // 'nrdy'
    };

    enum
    {
        kAudioObjectPropertyScopeGlobal = 0x676C6F62,       // 'glob'
        kAudioObjectPropertyScopeInput = 0x696E7074,        // 'inpt'
        kAudioObjectPropertyScopeOutput = 0x6F757470,       // 'outp'
        kAudioObjectPropertyScopePlayThrough = 0x70747275,  // 'ptru'
        // The three wildcards share one number and are told apart only by the field they fill.
        // They are meant for matching: a plain == between 'glob' and '****' is false, so matching
        // code has to test for the wildcard itself.
        kAudioObjectPropertyScopeWildcard = 0x2A2A2A2A,     // '****'
        kAudioObjectPropertySelectorWildcard = 0x2A2A2A2A,
        kAudioObjectClassIDWildcard = 0x2A2A2A2A,
        // Element 0 is the object as a whole, and channels count from 1. Both names below have
        // this value, so one switch cannot use both as case labels.
        kAudioObjectPropertyElementMain = 0,
        kAudioObjectPropertyElementMaster = 0,
        // All bits set, 4294967295 as a UInt32, which keeps it clear of element 0 and real channel
        // numbers. Unlike the other wildcards it is not '****'.
        kAudioObjectPropertyElementWildcard = 0xFFFFFFFF,
    };

    enum
    {
        // Objects
        kAudioObjectClassID = 0x616F626A,                  // 'aobj'
        kAudioPlugInClassID = 0x61706C67,                  // 'aplg'
        kAudioBoxClassID = 0x61626F78,                     // 'abox'
        kAudioDeviceClassID = 0x61646576,                  // 'adev'
        kAudioClockDeviceClassID = 0x61636C6B,             // 'aclk'
        kAudioEndPointDeviceClassID = 0x65646576,          // 'edev'
        kAudioEndPointClassID = 0x656E6470,                // 'endp'
        kAudioTransportManagerClassID = 0x7472706D,        // 'trpm'
        kAudioStreamClassID = 0x61737472,                  // 'astr'
        kAudioControlClassID = 0x6163746C,                 // 'actl'
                                                           // Controls
        kAudioLevelControlClassID = 0x6C65766C,            // 'levl'
        // A specific kind of level control: its class is 'vlme' and its base class 'levl'. A
        // client that knows only the base can still use the level properties on it.
        kAudioVolumeControlClassID = 0x766C6D65,           // 'vlme'
        kAudioLFEVolumeControlClassID = 0x73756276,        // 'subv'
        // Base of the on/off controls such as mute, solo and jack, which share the single value
        // property 'bcvl'.
        kAudioBooleanControlClassID = 0x746F676C,          // 'togl'
        kAudioMuteControlClassID = 0x6D757465,             // 'mute'
        kAudioSoloControlClassID = 0x736F6C6F,             // 'solo'
        kAudioJackControlClassID = 0x6A61636B,             // 'jack'
        kAudioLFEMuteControlClassID = 0x7375626D,          // 'subm'
        kAudioPhantomPowerControlClassID = 0x7068616E,     // 'phan'
        kAudioPhaseInvertControlClassID = 0x70687369,      // 'phsi'
        kAudioClipLightControlClassID = 0x636C6970,        // 'clip'
        kAudioTalkbackControlClassID = 0x74616C62,         // 'talb'
        kAudioListenbackControlClassID = 0x6C736E62,       // 'lsnb'
        // Base of the controls that choose from a list, such as data source and clock source; they
        // share the 'scci' and 'scai' properties.
        kAudioSelectorControlClassID = 0x736C6374,         // 'slct'
        kAudioDataSourceControlClassID = 0x64737263,       // 'dsrc'
        kAudioDataDestinationControlClassID = 0x64657374,  // 'dest'
        kAudioClockSourceControlClassID = 0x636C636B,      // 'clck'
        kAudioLineLevelControlClassID = 0x6E6C766C,        // 'nlvl'
        kAudioHighPassFilterControlClassID = 0x68697066,   // 'hipf'
        kAudioSliderControlClassID = 0x736C6472,           // 'sldr'
        kAudioStereoPanControlClassID = 0x7370616E,        // 'span'
    };

    enum
    {
        // Every object
        kAudioObjectPropertyBaseClass = 0x62636C73,                  // 'bcls'
        // The most specific class, while 'bcls' gives its parent; for a mute control these are
        // 'mute' and 'togl'.
        kAudioObjectPropertyClass = 0x636C6173,                      // 'clas'
        // The letters do not always follow the name, as here, so go by the constant when searching
        // rather than guessing a code.
        kAudioObjectPropertyOwner = 0x73746476,                      // 'stdv'
        kAudioObjectPropertyName = 0x6C6E616D,                       // 'lnam'
        kAudioObjectPropertyModelName = 0x6C6D6F64,                  // 'lmod'
        kAudioObjectPropertyManufacturer = 0x6C6D616B,               // 'lmak'
        // The answer is an array of 32-bit object IDs, so its count is the byte size divided by 4:
        // 12 bytes are three objects.
        kAudioObjectPropertyOwnedObjects = 0x6F776E64,               // 'ownd'
        kAudioObjectPropertyIdentify = 0x6964656E,                   // 'iden'
        kAudioObjectPropertySerialNumber = 0x736E756D,               // 'snum'
        kAudioObjectPropertyFirmwareVersion = 0x6677766E,            // 'fwvn'
        kAudioObjectPropertyCustomPropertyInfoList = 0x63757374,     // 'cust'
        kAudioObjectPropertyControlList = 0x6374726C,                // 'ctrl'
        kAudioObjectPropertyElementName = 0x6C63686E,                // 'lchn'
                                                                     // The plug-in object
        kAudioPlugInPropertyBundleID = 0x70696964,                   // 'piid'
        // A closing # marks many list properties but is no rule: 'ownd' and 'ctrl' are lists
        // without it, and 'fsz#' is a range.
        kAudioPlugInPropertyDeviceList = 0x64657623,                 // 'dev#'
        // The UID to look up travels as qualifier data and the answer is an object ID. The sibling
        // codes 'uidb', 'uidc' and 'uide' differ only in the last letter.
        kAudioPlugInPropertyTranslateUIDToDevice = 0x75696464,       // 'uidd'
        kAudioPlugInPropertyBoxList = 0x626F7823,                    // 'box#'
        kAudioPlugInPropertyTranslateUIDToBox = 0x75696462,          // 'uidb'
        kAudioPlugInPropertyClockDeviceList = 0x636C6B23,            // 'clk#'
        kAudioPlugInPropertyTranslateUIDToClockDevice = 0x75696463,  // 'uidc'
        kAudioPlugInPropertyResourceBundle = 0x72737263,             // 'rsrc'
                                                                     // Boxes
        kAudioBoxPropertyBoxUID = 0x62756964,                        // 'buid'
        kAudioBoxPropertyHasAudio = 0x62686175,                      // 'bhau'
        kAudioBoxPropertyHasVideo = 0x62687669,                      // 'bhvi'
        kAudioBoxPropertyHasMIDI = 0x62686D69,                       // 'bhmi'
        kAudioBoxPropertyIsProtected = 0x6270726F,                   // 'bpro'
        kAudioBoxPropertyAcquired = 0x62786F6E,                      // 'bxon'
        kAudioBoxPropertyAcquisitionFailed = 0x62786F66,             // 'bxof'
        kAudioBoxPropertyDeviceList = 0x62647623,                    // 'bdv#'
        kAudioBoxPropertyClockDeviceList = 0x62636C23,               // 'bcl#'
        kAudioBoxPropertyTransportType = 0x7472616E,                 // 'tran', the device's code
                                                      // Devices (the last two are the host's own)
        kAudioDevicePropertyConfigurationApplication = 0x63617070,        // 'capp'
        // The trailing space is part of the code: its last byte is 0x20, and three letters alone
        // would give a different number.
        kAudioDevicePropertyDeviceUID = 0x75696420,                       // 'uid '
        kAudioDevicePropertyModelUID = 0x6D756964,                        // 'muid'
        // Same number as kAudioBoxPropertyTransportType, so the object's class must be settled
        // before the selector is read; both names in one switch would be duplicate cases.
        kAudioDevicePropertyTransportType = 0x7472616E,                   // 'tran'
        kAudioDevicePropertyRelatedDevices = 0x616B696E,                  // 'akin'
        kAudioDevicePropertyClockDomain = 0x636C6B64,                     // 'clkd'
        kAudioDevicePropertyDeviceIsAlive = 0x6C69766E,                   // 'livn'
        kAudioDevicePropertyDeviceIsRunning = 0x676F696E,                 // 'goin'
        kAudioDevicePropertyDeviceCanBeDefaultDevice = 0x64666C74,        // 'dflt'
        kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = 0x73666C74,  // 'sflt'
        kAudioDevicePropertyLatency = 0x6C746E63,                         // 'ltnc'
        kAudioDevicePropertyStreams = 0x73746D23,                         // 'stm#'
        // Counted in sample frames like the latency, but a separate figure: it is how far from the
        // current position the host must keep its reads or writes.
        kAudioDevicePropertySafetyOffset = 0x73616674,                    // 'saft'
        kAudioDevicePropertyNominalSampleRate = 0x6E737274,               // 'nsrt'
        // A list of ranges rather than plain rates; a single fixed rate such as 48000 is a range
        // with equal minimum and maximum.
        kAudioDevicePropertyAvailableNominalSampleRates = 0x6E737223,     // 'nsr#'
        kAudioDevicePropertyIcon = 0x69636F6E,                            // 'icon'
        kAudioDevicePropertyIsHidden = 0x6869646E,                        // 'hidn'
        // A pair of channel numbers counted from 1, so the first two channels are 1 and 2, not 0
        // and 1.
        kAudioDevicePropertyPreferredChannelsForStereo = 0x64636832,      // 'dch2'
        kAudioDevicePropertyPreferredChannelLayout = 0x73726E64,          // 'srnd'
        // The distance in frames between successive zero time stamps. At 48000 frames per second,
        // a period of 24000 means one every half second.
        kAudioDevicePropertyZeroTimeStampPeriod = 0x72696E67,             // 'ring'
        kAudioDevicePropertyClockAlgorithm = 0x636C6F6B,                  // 'clok'
        kAudioDevicePropertyClockIsStable = 0x63737462,                   // 'cstb'
        kAudioDevicePropertyBufferFrameSize = 0x6673697A,                 // 'fsiz'
        kAudioDevicePropertyBufferFrameSizeRange = 0x66737A23,            // 'fsz#'
                                                                          // Clock devices
        kAudioClockDevicePropertyDeviceUID =
            0x63756964,  // 'cuid'
                         // End-point devices and transport managers
        kAudioEndPointDevicePropertyComposition = 0x61636F6D,               // 'acom'
        kAudioEndPointDevicePropertyEndPointList = 0x61677270,              // 'agrp'
        kAudioEndPointDevicePropertyIsPrivate = 0x70726976,                 // 'priv'
        kAudioTransportManagerPropertyEndPointList = 0x656E6423,            // 'end#'
        kAudioTransportManagerPropertyTranslateUIDToEndPoint = 0x75696465,  // 'uide'
    };

    enum
    {
        // Streams
        kAudioStreamPropertyIsActive = 0x73616374,                  // 'sact'
        // Zero means output and 1 means input, the reverse of what many readers expect.
        kAudioStreamPropertyDirection = 0x73646972,                 // 'sdir'
        kAudioStreamPropertyTerminalType = 0x7465726D,              // 'term'
        // Counted from 1 across the device's channels: with two stereo streams on one side, the
        // first starts at 1 and the second at 3.
        kAudioStreamPropertyStartingChannel = 0x7363686E,           // 'schn'
        // Same number as the device latency, so one switch over both selectors would not compile.
        // The answer depends on whether the object asked is a device or a stream.
        kAudioStreamPropertyLatency = 0x6C746E63,                   // 'ltnc'
        // The format clients see, while 'pft ' is the one used by the hardware side. Each has its
        // own list of choices, 'sfma' and 'pfta'.
        kAudioStreamPropertyVirtualFormat = 0x73666D74,             // 'sfmt'
        kAudioStreamPropertyAvailableVirtualFormats = 0x73666D61,   // 'sfma'
        kAudioStreamPropertyPhysicalFormat = 0x70667420,            // 'pft '
        kAudioStreamPropertyAvailablePhysicalFormats = 0x70667461,  // 'pfta'
    };

    enum
    {
        // Controls
        kAudioControlPropertyScope = 0x63736370,                         // 'cscp'
        kAudioControlPropertyElement = 0x63656C6D,                       // 'celm'
        // The level on a 0 to 1 scale. The decibel value describes the same setting, so a change
        // to one has to show in the other.
        kAudioLevelControlPropertyScalarValue = 0x6C637376,              // 'lcsv'
        kAudioLevelControlPropertyDecibelValue = 0x6C636476,             // 'lcdv'
        kAudioLevelControlPropertyDecibelRange = 0x6C636472,             // 'lcdr'
        // Easy to mix up with the next code: 'lcsd' turns scalar into decibels, 'lcds' decibels
        // into scalar. Both only convert a value and leave the control's setting alone.
        kAudioLevelControlPropertyConvertScalarToDecibels = 0x6C637364,  // 'lcsd'
        kAudioLevelControlPropertyConvertDecibelsToScalar = 0x6C636473,  // 'lcds'
        kAudioBooleanControlPropertyValue = 0x6263766C,                  // 'bcvl'
                                                                         // Selector controls
        kAudioSelectorControlPropertyCurrentItem = 0x73636369,           // 'scci'
        kAudioSelectorControlPropertyAvailableItems = 0x73636169,        // 'scai'
        kAudioSelectorControlPropertyItemName = 0x7363696E,              // 'scin'
        kAudioSelectorControlPropertyItemKind = 0x636C6B6B,              // 'clkk'
                                                             // Slider and stereo pan controls
        kAudioSliderControlPropertyValue = 0x73647276,               // 'sdrv'
        kAudioSliderControlPropertyRange = 0x73647272,               // 'sdrr'
        kAudioStereoPanControlPropertyValue = 0x73706376,            // 'spcv'
        kAudioStereoPanControlPropertyPanningChannels = 0x73706363,  // 'spcc'
    };

    enum
    {
        // Plain zero rather than a four-character code, so a zeroed field reads as unknown.
        kAudioDeviceTransportTypeUnknown = 0,
        kAudioDeviceTransportTypeVirtual = 0x76697274,    // 'virt'
        kAudioDeviceTransportTypeBuiltIn = 0x626C746E,    // 'bltn'
        kAudioDeviceTransportTypeAggregate = 0x67727570,  // 'grup'
        kAudioDeviceTransportTypeUSB = 0x75736220,        // 'usb '
        kAudioDeviceTransportTypeBluetooth = 0x626C7565,  // 'blue'
    };

    enum
    {
        kAudioStreamTerminalTypeUnknown = 0,
        kAudioStreamTerminalTypeLine = 0x6C696E65,               // 'line'
        kAudioStreamTerminalTypeSpeaker = 0x73706B72,            // 'spkr'
        kAudioStreamTerminalTypeHeadphones = 0x68647068,         // 'hdph'
        kAudioStreamTerminalTypeMicrophone = 0x6D696372,         // 'micr'
        kAudioStreamTerminalTypeHeadsetMicrophone = 0x686D6963,  // 'hmic'
    };

    enum
    {
        // This and the two below are values for the 'clok' property, not selectors. This one
        // leaves the time stamps unsmoothed; the others filter out jitter.
        kAudioDeviceClockAlgorithmRaw = 0x72617777,                      // 'raww'
        kAudioDeviceClockAlgorithmSimpleIIR = 0x69697266,                // 'iirf'
        kAudioDeviceClockAlgorithm12PtMovingWindowAverage = 0x6D617667,  // 'mavg'
    };

#ifdef __cplusplus
}
#endif
