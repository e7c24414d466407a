// What PropertyAccess notes of a plug-in's use of the buffers it hands over: a driver table with
// only the two property calls, answering one list property as each case says. A list that
// changed between the size call and the data call is no fault; a driver that disagrees with
// itself, claims more than the buffer or writes past it is, once per address with a count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "props/PropertyAccess.hpp"

namespace halhost
{
namespace
{

struct Behaviour
{
    const char* Name;
    std::vector<UInt32> Sizes;  // the size call's answers, in turn (the last one repeats)
    UInt32 Fill;                // bytes the data call fills (never more than its buffer)
    UInt32 Claim = 0;           // the outDataSize it answers when not what it filled
    UInt32 Past = 0;            // bytes it writes after the buffer
    std::optional<CallFault::Kind> Fault;
    UInt32 Kept = 0;  // bytes the read keeps
};

class ListDriver
{
public:
    explicit ListDriver(const Behaviour& behaviour) : behaviour_(behaviour)
    {
        table_.GetPropertyDataSize = [](AudioServerPlugInDriverRef driver, AudioObjectID, pid_t,
                                        const AudioObjectPropertyAddress*, UInt32, const void*,
                                        UInt32* outDataSize) -> OSStatus
        {
            ListDriver& self = From(driver);
            const std::vector<UInt32>& sizes = self.behaviour_.Sizes;
            *outDataSize = sizes[std::min(self.sizeCalls_++, sizes.size() - 1)];
            return kAudioHardwareNoError;
        };
        table_.GetPropertyData = [](AudioServerPlugInDriverRef driver, AudioObjectID, pid_t,
                                    const AudioObjectPropertyAddress*, UInt32, const void*,
                                    UInt32 inDataSize, UInt32* outDataSize,
                                    void* outData) -> OSStatus
        {
            const Behaviour& b = From(driver).behaviour_;
            const UInt32 filled = std::min(b.Fill, inDataSize);
            std::memset(outData, 0x11, filled);
            std::memset(static_cast<char*>(outData) + inDataSize, 0x22, b.Past);
            *outDataSize = b.Claim != 0 ? b.Claim : filled;
            return kAudioHardwareNoError;
        };
        self_ = {&table_, this};
    }

    AudioServerPlugInDriverRef Ref() { return &self_.Table; }

private:
    struct Self
    {
        AudioServerPlugInDriverInterface* Table;
        ListDriver* Owner;
    };
    static ListDriver& From(AudioServerPlugInDriverRef driver)
    {
        return *reinterpret_cast<Self*>(driver)->Owner;
    }

    Behaviour behaviour_;
    std::size_t sizeCalls_ = 0;
    AudioServerPlugInDriverInterface table_{};
    Self self_{};
};

const Behaviour kCases[] = {
    {"Honest", {16}, 16, 0, 0, std::nullopt, 16},
    {"ShrankBetweenTheCalls", {16, 8}, 8, 0, 0, std::nullopt, 8},
    {"FillsLessThanItsSizeCall", {16}, 8, 0, 0, CallFault::Kind::SizeDisagrees, 8},
    {"ClaimsMoreThanTheBuffer", {16}, 16, 24, 0, CallFault::Kind::SizeOverBuffer, 16},
    {"WritesPastTheBuffer", {16}, 16, 0, 4, CallFault::Kind::WrotePastBuffer, 16},
    {"WritesPastAnEmptyBuffer", {0}, 0, 0, 8, CallFault::Kind::WrotePastBuffer, 0},
};

class PropertyCallFaults : public testing::TestWithParam<Behaviour>
{
};

TEST_P(PropertyCallFaults, AreNotedOncePerAddressWithACount)
{
    const Behaviour& behaviour = GetParam();
    ListDriver driver(behaviour);
    const PropertyAccess access(driver.Ref());
    const AudioObjectPropertyAddress address = Address(kAudioObjectPropertyOwnedObjects);
    constexpr int kReads = 3;
    for (int i = 0; i < kReads; ++i)
    {
        const PropertyData data = access.Read(2, address);
        ASSERT_TRUE(data.Ok());
        EXPECT_EQ(data.Bytes.size(), behaviour.Kept);
    }
    const std::vector<CallFault> faults = access.CallFaults().Faults();
    if (!behaviour.Fault)
    {
        EXPECT_TRUE(faults.empty()) << static_cast<int>(faults.front().What);
        return;
    }
    ASSERT_EQ(faults.size(), 1u);
    const CallFault& fault = faults.front();
    EXPECT_EQ(fault.What, *behaviour.Fault);
    EXPECT_EQ(fault.Object, 2u);
    EXPECT_EQ(fault.Address.mSelector, address.mSelector);
    EXPECT_EQ(fault.SizeAnswer, behaviour.Sizes.front());
    EXPECT_EQ(fault.InSize, behaviour.Sizes.front());
    EXPECT_EQ(fault.Used, behaviour.Claim != 0 ? behaviour.Claim : behaviour.Fill);
    EXPECT_EQ(fault.GuardChanged, behaviour.Past);
    EXPECT_EQ(fault.Count, static_cast<std::uint64_t>(kReads));
}

INSTANTIATE_TEST_SUITE_P(Drivers,
                         PropertyCallFaults,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Behaviour>& info)
                         { return std::string(info.param.Name); });

// Copies of an access (the session hands them out) note into one log.
TEST(PropertyCallFaultLog, IsSharedByCopiesOfAnAccess)
{
    ListDriver driver(kCases[4]);
    const PropertyAccess access(driver.Ref());
    const PropertyAccess copy = access;
    (void)copy.Read(2, Address(kAudioObjectPropertyOwnedObjects));
    EXPECT_EQ(access.CallFaults().Faults().size(), 1u);
}

}  // namespace
}  // namespace halhost
