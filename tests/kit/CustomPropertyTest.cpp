// CustomPropertyTest.cpp: registered CFString and property-list properties through the C
// interface: 'cust', sizes, ownership of values, and errors.
#include "KitFixture.hpp"

namespace kittest
{
namespace
{

constexpr AudioObjectPropertySelector kText = 0x71746578;  // 'qtex'
constexpr AudioObjectPropertySelector kList = 0x716C7374;  // 'qlst'
constexpr AudioObjectPropertySelector kRead = 0x71726561;  // 'qrea'

// A string property backed by a retained CFString.
class Holder
{
public:
    ~Holder()
    {
        if (value_)
            CFRelease(value_);
    }
    CFStringRef Get() const
    {
        // Both branches give the caller a reference to release: a retained one to the held string,
        // or a newly created empty string when nothing is held.
        return value_ ? static_cast<CFStringRef>(CFRetain(value_))
                      : CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
    }
    // Takes its own reference, since the caller keeps and releases its own. Null empties the
    // holder.
    void Set(CFStringRef value)
    {
        // The new value is retained before the old one is released. If both are the same string
        // and this holder has the last reference, the other order would destroy it.
        if (value)
            CFRetain(value);
        if (value_)
            CFRelease(value_);
        value_ = value;
    }

private:
    CFStringRef value_ = nullptr;
};

class CustomPropertyTest : public KitFixture
{
protected:
    // The properties are registered before Initialize, so they are in place when the tests start
    // calling the C interface.
    void SetUp() override
    {
        device = MakeDevice();
        plugin->AddDevice(device);
        plugin->RegisterCustomProperty(
            kText, [this]() { return holder.Get(); },
            [this](CFStringRef value) { holder.Set(value); });
        device->RegisterCustomProperty(
            kList,
            []() -> CFPropertyListRef
            {
                SInt32 n = 42;
                return CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
            },
            [this](CFPropertyListRef value) { lastList = value; });
        // Registered with a getter only, which makes the property read-only.
        device->RegisterCustomProperty(kRead, *this, &CustomPropertyTest::ReadOnly);
        ASSERT_EQ(kAudioHardwareNoError, Initialize());
    }

    CFStringRef ReadOnly() const
    {
        // Creates a new string on each call, because whoever reads the property releases what it
        // gets.
        return CFStringCreateWithCString(nullptr, "fixed", kCFStringEncodingUTF8);
    }

    Holder holder;
    std::shared_ptr<aspl::Device> device;
    // Holds the pointer without retaining it, so it serves only for comparing identity while the
    // test still owns the value.
    CFPropertyListRef lastList = nullptr;
};

TEST_F(CustomPropertyTest, CustListsEachPropertyWithItsType)
{
    // Object 1 is the plug-in itself, the fixed ID that CoreAudio gives it.
    const auto pluginInfo = GetArray<AudioServerPlugInCustomPropertyInfo>(
        1, Address(kAudioObjectPropertyCustomPropertyInfoList));
    ASSERT_EQ(1u, pluginInfo.size());
    EXPECT_EQ(kText, pluginInfo[0].mSelector);
    EXPECT_EQ(UInt32(kAudioServerPlugInCustomPropertyDataTypeCFString),
              pluginInfo[0].mPropertyDataType);
    EXPECT_EQ(UInt32(kAudioServerPlugInCustomPropertyDataTypeNone),
              pluginInfo[0].mQualifierDataType);

    const auto deviceInfo = GetArray<AudioServerPlugInCustomPropertyInfo>(
        device->GetID(), Address(kAudioObjectPropertyCustomPropertyInfoList));
    // The entries come in the order of registration: the property list first, then the read-only
    // string.
    ASSERT_EQ(2u, deviceInfo.size());
    EXPECT_EQ(UInt32(kAudioServerPlugInCustomPropertyDataTypeCFPropertyList),
              deviceInfo[0].mPropertyDataType);
    EXPECT_EQ(UInt32(kAudioServerPlugInCustomPropertyDataTypeCFString),
              deviceInfo[1].mPropertyDataType);

    Boolean settable = false;
    EXPECT_EQ(kAudioHardwareNoError, Settable(1, Address(kText), settable));
    EXPECT_TRUE(settable);
    EXPECT_EQ(kAudioHardwareNoError, Settable(device->GetID(), Address(kRead), settable));
    EXPECT_FALSE(settable);
    EXPECT_FALSE(Has(device->GetID(), Address(kText))) << "registered on the plug-in only";
}

TEST_F(CustomPropertyTest, ReadGivesTheGettersNewValueAndWriteLendsTheValue)
{
    // The size is that of the reference, not of the text it refers to.
    UInt32 size = 0;
    ASSERT_EQ(kAudioHardwareNoError, Size(1, Address(kText), size));
    EXPECT_EQ(sizeof(CFStringRef), size);

    CFStringRef written =
        CFStringCreateWithCString(nullptr, "/Applications/Quendrel.app", kCFStringEncodingUTF8);
    ASSERT_EQ(kAudioHardwareNoError, Set(1, Address(kText), written));
    // One reference is the test's and one the holder's. After the release below only the holder
    // keeps the string alive, and the read that follows depends on it.
    EXPECT_EQ(2, CFGetRetainCount(written)) << "the setter retained what it keeps";
    CFRelease(written);

    CFStringRef read = nullptr;
    ASSERT_EQ(kAudioHardwareNoError, Get(1, Address(kText), read));
    EXPECT_EQ("/Applications/Quendrel.app", Text(read));
    CFRelease(read);  // the reader owns the getter's result

    CFPropertyListRef list = nullptr;
    ASSERT_EQ(kAudioHardwareNoError, Get(device->GetID(), Address(kList), list));
    SInt32 n = 0;
    ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(list), kCFNumberSInt32Type, &n));
    EXPECT_EQ(42, n);
    // A count of one shows that the getter's new object is passed on without an extra retain,
    // which the reader would not know to release.
    EXPECT_EQ(1, CFGetRetainCount(list));
    CFRelease(list);

    // A non-string written to the CFString property reaches the setter as it is.
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    EXPECT_EQ(kAudioHardwareNoError, Set(device->GetID(), Address(kList), number));
    // The same pointer must arrive, not a copy or a converted value.
    EXPECT_EQ(number, lastList);
    CFRelease(number);
    EXPECT_EQ("fixed", GetString(device->GetID(), Address(kRead)));
}

TEST_F(CustomPropertyTest, Errors)
{
    const AudioObjectPropertyAddress text = Address(kText);
    CFStringRef value = CFSTR("x");
    UInt32 size = 0;
    CFStringRef out = nullptr;
    // Reading needs room for a whole reference, and one byte less is refused. Writing needs the
    // exact size, so a byte more is refused as well as a byte less.
    EXPECT_EQ(kAudioHardwareBadPropertySizeError,
              Table().GetPropertyData(ref, 1, 0, &text, 0, nullptr, sizeof(out) - 1, &size, &out));
    EXPECT_EQ(kAudioHardwareBadPropertySizeError,
              Table().SetPropertyData(ref, 1, 0, &text, 0, nullptr, sizeof(value) + 1, &value));
    EXPECT_EQ(kAudioHardwareBadPropertySizeError,
              Table().SetPropertyData(ref, 1, 0, &text, 0, nullptr, sizeof(value) - 1, &value));
    // A null data pointer is an error, unlike a valid pointer to a null reference, which is
    // accepted at the end of this test.
    EXPECT_EQ(kAudioHardwareIllegalOperationError,
              Table().SetPropertyData(ref, 1, 0, &text, 0, nullptr, sizeof(value), nullptr));
    // Writing a property that has no setter gives the same error as writing a selector that was
    // never registered.
    EXPECT_EQ(kAudioHardwareUnknownPropertyError, Set(device->GetID(), Address(kRead), value));
    EXPECT_EQ(kAudioHardwareUnknownPropertyError, Set(1, Address(0x71717171), value));
    // A null value is handed on (the setter decides what it means).
    CFStringRef null = nullptr;
    EXPECT_EQ(kAudioHardwareNoError, Set(1, text, null));
}

TEST_F(CustomPropertyTest, RegisteringAgainReplacesTheProperty)
{
    // The second registration has no setter, so it must also take away the one given in SetUp.
    plugin->RegisterCustomProperty(
        kText,
        std::function<CFStringRef()>(
            []() { return CFStringCreateWithCString(nullptr, "new", kCFStringEncodingUTF8); }),
        nullptr);
    EXPECT_EQ("new", GetString(1, Address(kText)));
    // Still one entry: the selector is the key, and a duplicate replaces instead of adding.
    EXPECT_EQ(1u, plugin->GetCustomProperties().size());
    // Starts as true, so the false expected below can only come from the call.
    Boolean settable = true;
    EXPECT_EQ(kAudioHardwareNoError, Settable(1, Address(kText), settable));
    EXPECT_FALSE(settable);
}

}  // namespace
}  // namespace kittest
