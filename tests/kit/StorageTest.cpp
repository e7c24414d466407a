// StorageTest.cpp: typed values through the host's storage functions.
#include "KitFixture.hpp"

namespace kittest
{
namespace
{

// Checks that values written through the driver's storage object come back with the same type and
// content, and that failures are reported and not hidden. Reads return a pair of value and success
// flag, writes and deletes a plain success flag. The tests compare these with what the in-memory
// host really holds. Initialize has to run first, since until then the storage has no host to talk
// to; one test covers that state on purpose.
class StorageTest : public KitFixture
{
protected:
    aspl::Storage& storage() { return *driver->GetStorage(); }
};

TEST_F(StorageTest, EverythingFailsBeforeInitialize)
{
    EXPECT_FALSE(storage().WriteString("key", "value"));
    EXPECT_FALSE(storage().WriteInt("key", 1));
    EXPECT_FALSE(storage().WriteBoolean("key", true));
    EXPECT_FALSE(storage().ReadString("key").second);
    EXPECT_FALSE(storage().ReadBytes("key").second);
    EXPECT_FALSE(storage().Delete("key"));
    // The host's own count confirms that none of the refused writes got through.
    EXPECT_EQ(0u, host.StoredCount());
    EXPECT_TRUE(tracer->Contains("no host yet")) << "failures are traced";
}

TEST_F(StorageTest, ValuesRoundTripWithTheirTypes)
{
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    // Includes 0 and 255, so treating the data as a terminated string or as signed values would
    // show.
    const std::vector<UInt8> bytes = {0, 1, 2, 255};
    EXPECT_TRUE(storage().WriteString("text", "Grüße\nzwei"));
    // Below the 32-bit minimum of about -2.1 billion, so a narrowed integer would not come back
    // equal.
    EXPECT_TRUE(storage().WriteInt("int", -5000000000LL));
    // 0.125 is a power of two and exact in binary, which makes the equality check sound.
    EXPECT_TRUE(storage().WriteFloat("float", 0.125));
    EXPECT_TRUE(storage().WriteBoolean("flag", true));
    EXPECT_TRUE(storage().WriteBytes("bytes", bytes));
    CFStringRef custom = CFSTR("custom value");
    EXPECT_TRUE(storage().WriteCustom("custom", custom));

    EXPECT_EQ(std::make_pair(std::string("Grüße\nzwei"), true), storage().ReadString("text"));
    EXPECT_EQ(std::make_pair(SInt64(-5000000000LL), true), storage().ReadInt("int"));
    EXPECT_EQ(std::make_pair(Float64(0.125), true), storage().ReadFloat("float"));
    EXPECT_EQ(std::make_pair(true, true), storage().ReadBoolean("flag"));
    EXPECT_EQ(std::make_pair(bytes, true), storage().ReadBytes("bytes"));
    auto [list, found] = storage().ReadCustom("custom");
    ASSERT_TRUE(found);
    EXPECT_EQ("custom value", Text(list));
    // ReadCustom hands over a reference that the test must release; the CFSTR constant above needs
    // no release.
    CFRelease(list);

    // The stored objects are what the host persists.
    EXPECT_EQ(CFStringGetTypeID(), CFGetTypeID(host.Stored("text")));
    EXPECT_EQ(CFNumberGetTypeID(), CFGetTypeID(host.Stored("int")));
    EXPECT_EQ(CFDataGetTypeID(), CFGetTypeID(host.Stored("bytes")));
    EXPECT_EQ(CFBooleanGetTypeID(), CFGetTypeID(host.Stored("flag")));
}

TEST_F(StorageTest, MissingWrongTypeDeletedAndRefused)
{
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    EXPECT_EQ(std::make_pair(std::string(), false), storage().ReadString("absent"));
    ASSERT_TRUE(storage().WriteInt("number", 3));
    EXPECT_FALSE(storage().ReadString("number").second);
    EXPECT_FALSE(storage().ReadBoolean("number").second);
    EXPECT_FALSE(storage().ReadBytes("number").second);
    ASSERT_TRUE(storage().Delete("number"));
    // Read with the type it was written in, so the failure comes from the deletion and not from a
    // type mismatch.
    EXPECT_FALSE(storage().ReadInt("number").second);

    host.FailStorageWith(kAudioHardwareUnspecifiedError);
    EXPECT_FALSE(storage().WriteString("text", "value"));
    EXPECT_FALSE(storage().ReadString("text").second);
    EXPECT_FALSE(storage().Delete("text"));
    // Storage works again from here, so the next refusal must come from the text itself.
    host.FailStorageWith(0);

    // Text that is not UTF-8 cannot become a CFString: refused, nothing stored.
    EXPECT_FALSE(storage().WriteString("bad", std::string("\xff\xfe", 2)));
    EXPECT_EQ(nullptr, host.Stored("bad"));
}

}  // namespace
}  // namespace kittest
