// ConstantAliasesTest.cpp: the platform's aliases, several names for one code, which the kit's
// constant table (checked by KitConstants.cmake) lists under one name only. Each row names the
// alias, the name it stands for, and the code the platform gives both.
#include <CoreAudio/AudioServerPlugIn.h>
#include <gtest/gtest.h>

#include <cstddef>

namespace
{

struct Alias
{
    const char* alias;
    UInt32 aliasValue;
    const char* canonical;
    UInt32 canonicalValue;
    UInt32 code;
};

#define ALIAS(a, c, code)                          \
    {                                              \
#a, UInt32(a), #c, UInt32(c), UInt32(code) \
    }

const Alias kAliases[] = {
    // The older element name.
    ALIAS(kAudioObjectPropertyElementMaster, kAudioObjectPropertyElementMain, 0),
    // One wildcard code for selectors, scopes and classes.
    ALIAS(kAudioObjectPropertyScopeWildcard, kAudioObjectPropertySelectorWildcard, 0x2A2A2A2A),
    ALIAS(kAudioObjectClassIDWildcard, kAudioObjectPropertySelectorWildcard, 0x2A2A2A2A),
    // A box answers the transport type under the device's selector.
    ALIAS(kAudioBoxPropertyTransportType, kAudioDevicePropertyTransportType, 0x7472616E),
    // Streams and devices share the latency selector.
    ALIAS(kAudioStreamPropertyLatency, kAudioDevicePropertyLatency, 0x6C746E63),
    // The linear PCM flags are the format flags under older names.
    ALIAS(kLinearPCMFormatFlagIsFloat, kAudioFormatFlagIsFloat, 0x1),
    ALIAS(kLinearPCMFormatFlagIsBigEndian, kAudioFormatFlagIsBigEndian, 0x2),
    ALIAS(kLinearPCMFormatFlagIsSignedInteger, kAudioFormatFlagIsSignedInteger, 0x4),
    ALIAS(kLinearPCMFormatFlagIsPacked, kAudioFormatFlagIsPacked, 0x8),
    ALIAS(kLinearPCMFormatFlagIsAlignedHigh, kAudioFormatFlagIsAlignedHigh, 0x10),
    ALIAS(kLinearPCMFormatFlagIsNonInterleaved, kAudioFormatFlagIsNonInterleaved, 0x20),
    ALIAS(kLinearPCMFormatFlagIsNonMixable, kAudioFormatFlagIsNonMixable, 0x40),
    ALIAS(kLinearPCMFormatFlagsAreAllClear, kAudioFormatFlagsAreAllClear, 0x80000000),
    // Little-endian builds: native endian is no flag, native float packed is Float|Packed.
    ALIAS(kAudioFormatFlagsNativeFloatPacked,
          kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
          0x9),
    ALIAS(kAudioFormatFlagsNativeEndian, 0, 0),
};

#undef ALIAS

TEST(ConstantAliasesTest, EveryAliasHasTheCodeOfTheNameItStandsFor)
{
    for (const Alias& a : kAliases)
    {
        SCOPED_TRACE(std::string(a.alias) + " / " + a.canonical);
        EXPECT_EQ(a.aliasValue, a.code);
        EXPECT_EQ(a.canonicalValue, a.code);
    }
}

// Names added for drivers written against the public headers: ElementName is a property of
// every object, asked per element; 'lchn' as four bytes.
TEST(ConstantAliasesTest, ElementNameIsItsFourCharacterCode)
{
    EXPECT_EQ(UInt32(kAudioObjectPropertyElementName),
              UInt32('l' << 24 | 'c' << 16 | 'h' << 8 | 'n'));
}

// The cycle record's older field name is the same storage as the current one.
TEST(ConstantAliasesTest, MasterHostTicksPerFrameIsMainHostTicksPerFrame)
{
    EXPECT_EQ(offsetof(AudioServerPlugInIOCycleInfo, mMasterHostTicksPerFrame),
              offsetof(AudioServerPlugInIOCycleInfo, mMainHostTicksPerFrame));
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mMainHostTicksPerFrame = 500.0;
    EXPECT_EQ(cycle.mMasterHostTicksPerFrame, 500.0);
}

}  // namespace
