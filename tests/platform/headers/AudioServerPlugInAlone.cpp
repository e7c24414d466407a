// AudioServerPlugInAlone.cpp: <CoreAudio/AudioServerPlugIn.h> compiles alone, and the records
// a host and a plug-in exchange have the LP64 sizes and offsets of the platform's ABI.
#include <CoreAudio/AudioServerPlugIn.h>

#include <cstddef>

static_assert(sizeof(AudioObjectPropertyAddress) == 12);
static_assert(sizeof(AudioValueRange) == 16);
static_assert(sizeof(AudioStreamBasicDescription) == 40);
static_assert(sizeof(AudioStreamRangedDescription) == 56);
static_assert(offsetof(AudioStreamRangedDescription, mSampleRateRange) == 40);
static_assert(sizeof(SMPTETime) == 24);
static_assert(sizeof(AudioTimeStamp) == 64);
static_assert(offsetof(AudioTimeStamp, mSMPTETime) == 32);
static_assert(offsetof(AudioTimeStamp, mFlags) == 56);

static_assert(sizeof(AudioServerPlugInIOCycleInfo) == 224);
static_assert(offsetof(AudioServerPlugInIOCycleInfo, mNominalIOBufferFrameSize) == 8);
static_assert(offsetof(AudioServerPlugInIOCycleInfo, mCurrentTime) == 16);
static_assert(offsetof(AudioServerPlugInIOCycleInfo, mInputTime) == 80);
static_assert(offsetof(AudioServerPlugInIOCycleInfo, mOutputTime) == 144);
static_assert(offsetof(AudioServerPlugInIOCycleInfo, mMainHostTicksPerFrame) == 208);
static_assert(offsetof(AudioServerPlugInIOCycleInfo, mMasterHostTicksPerFrame) == 208);
static_assert(offsetof(AudioServerPlugInIOCycleInfo, mDeviceHostTicksPerFrame) == 216);

static_assert(sizeof(AudioServerPlugInClientInfo) == 24);
static_assert(offsetof(AudioServerPlugInClientInfo, mBundleID) == 16);
static_assert(sizeof(AudioServerPlugInCustomPropertyInfo) == 12);
static_assert(sizeof(CFUUIDBytes) == 16);

// 23 pointers: the COM header (reserved, QueryInterface, AddRef, Release) and 19 operations.
static_assert(sizeof(AudioServerPlugInDriverInterface) == 184);
static_assert(sizeof(AudioServerPlugInHostInterface) == 5 * sizeof(void*));
