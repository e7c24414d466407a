// DriverTest.cpp: the driver interface itself: QueryInterface, reference counts, Initialize
// and the driver handler, and the routing of calls by object ID.
#include "KitFixture.hpp"

namespace kittest
{
namespace
{

// Drives the plug-in through its C function table and compares the returned statuses with the
// state of the C++ objects behind it. Tests work on a fresh fixture, so reference counts, the
// stored host and the device list start from scratch. Initialize hands the host to the context,
// which is why the test that counts notifications calls it before starting IO. Two small handlers,
// one for the driver and one for device control, give fixed refusals to show that their answers
// travel back to the caller.
class DriverTest : public KitFixture
{
};

// The UUID constants are CFUUIDRef objects, while QueryInterface takes the 16 raw bytes by value.
CFUUIDBytes BytesOf(CFUUIDRef uuid)
{
    return CFUUIDGetUUIDBytes(uuid);
}

TEST_F(DriverTest, InterfaceHasAllSlotsAndLeadsBackToTheDriver)
{
    // One reserved pointer plus 22 function pointers. If the header gained or lost a member, the
    // slot loop below would cover the wrong range, so the build stops here instead.
    static_assert(sizeof(AudioServerPlugInDriverInterface) == 23 * sizeof(void*));
    const AudioServerPlugInDriverInterface& table = Table();
    EXPECT_EQ(&table, &driver->GetPluginInterface());
    EXPECT_EQ(nullptr, table._reserved);
    // The table consists of pointer-sized members only, so it can be walked as an array and an
    // empty entry reported by its index. Slot 0 is the reserved one and must be null, hence the
    // loop from 1.
    const void* const* slots = reinterpret_cast<const void* const*>(&table);
    for (int slot = 1; slot < 23; ++slot)
        EXPECT_NE(nullptr, slots[slot]) << "slot " << slot;
    EXPECT_EQ(driver.get(), aspl::Driver::GetDriver(ref));
    EXPECT_EQ(nullptr, aspl::Driver::GetDriver(nullptr));
}

TEST_F(DriverTest, QueryInterfaceAnswersIUnknownAndTheDriverInterfaceOnly)
{
    struct Case
    {
        const char* what;
        CFUUIDBytes uuid;
        HRESULT result;
    };
    const Case cases[] = {
        {"driver interface", BytesOf(kAudioServerPlugInDriverInterfaceUUID), S_OK},
        {"IUnknown", BytesOf(IUnknownUUID), S_OK},
        {"plug-in type", BytesOf(kAudioServerPlugInTypeUUID), E_NOINTERFACE},
    };
    // Follows the driver's own count: 1 at creation plus one for each successful query, so 3 after
    // the two S_OK cases.
    ULONG expectedCount = 1;
    for (const Case& c : cases)
    {
        // A non-null marker reveals whether a refused query wrote to the result, even if it wrote
        // null.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(c.result, Table().QueryInterface(ref, c.uuid, &out)) << c.what;
        if (c.result == S_OK)
        {
            EXPECT_EQ(static_cast<void*>(ref), out) << c.what;
            ++expectedCount;
        }
        else
        {
            EXPECT_EQ(reinterpret_cast<void*>(0x1), out) << c.what << ": left alone";
        }
    }
    // AddRef and Release return the count and never destroy anything.
    EXPECT_EQ(expectedCount + 1, Table().AddRef(ref));
    EXPECT_EQ(expectedCount, Table().Release(ref));
    // Six releases from a count of 3 go three past zero. The next Release must still return 0, so
    // the unsigned count stops there and does not wrap.
    for (ULONG i = 0; i < expectedCount + 3; ++i)
        Table().Release(ref);
    EXPECT_EQ(0u, Table().Release(ref));
    EXPECT_EQ(E_POINTER, Table().QueryInterface(ref, BytesOf(IUnknownUUID), nullptr));
    EXPECT_EQ(1u, Table().AddRef(ref)) << "the driver is still usable";
}

// Returns a preset status and notes, at the moment of the call, whether the context already held a
// host. It keeps a plain reference to the context, which must therefore outlive it; the fixture's
// shared pointer sees to that.
class CountingHandler : public aspl::DriverRequestHandler
{
public:
    explicit CountingHandler(aspl::Context& context, OSStatus result)
        : context_(context), result_(result)
    {
    }
    OSStatus OnInitialize() override
    {
        hostSeen = context_.Host.load() != nullptr;
        ++calls;
        return result_;
    }
    int calls = 0;
    bool hostSeen = false;

private:
    aspl::Context& context_;
    OSStatus result_;
};

TEST_F(DriverTest, InitializeStoresTheHostThenRunsTheHandler)
{
    // The handler fails on purpose: with a success status, a driver that dropped the handler's
    // result would pass unnoticed.
    auto handler = std::make_shared<CountingHandler>(*context, kAudioHardwareUnspecifiedError);
    driver->SetDriverHandler(handler);
    EXPECT_EQ(kAudioHardwareUnspecifiedError, Initialize())
        << "the handler's status reaches the host";
    EXPECT_EQ(1, handler->calls);
    EXPECT_TRUE(handler->hostSeen);
    // The host stays stored even though the handler reported an error.
    EXPECT_EQ(host.Ref(), context->Host.load());
}

TEST_F(DriverTest, InitializeWithoutHandlerSucceedsAndNullHostIsRefused)
{
    // A refused null host leaves no trace: the stored pointer stays null and a proper Initialize
    // afterwards still succeeds.
    EXPECT_EQ(kAudioHardwareIllegalOperationError, Table().Initialize(ref, nullptr));
    EXPECT_EQ(nullptr, context->Host.load());
    EXPECT_EQ(kAudioHardwareNoError, Initialize());
}

TEST_F(DriverTest, CreateAndDestroyDeviceAreUnsupported)
{
    AudioObjectID id = 0;
    EXPECT_EQ(kAudioHardwareUnsupportedOperationError,
              Table().CreateDevice(ref, nullptr, nullptr, &id));
    EXPECT_EQ(kAudioHardwareUnsupportedOperationError, Table().DestroyDevice(ref, 2));
}

TEST_F(DriverTest, DeviceCallsToOtherObjectsAreBadObject)
{
    auto device = MakeDevice();
    auto stream = device->AddStreamAsync(aspl::Direction::Output);
    plugin->AddDevice(device);
    // An object merely named like a device is not one.
    auto impostor = std::make_shared<aspl::Object>(context, "Device");
    AudioServerPlugInClientInfo info = {1, 0, true, nullptr};
    AudioServerPlugInIOCycleInfo cycle = {};
    // Four ways to miss a device: the plug-in object, a stream owned by a real device, a plain
    // object, and an ID that nothing here was given. Each goes through six table entries, so one
    // entry lacking the check would show up.
    for (AudioObjectID id : {AudioObjectID(kAudioObjectPlugInObject), stream->GetID(),
                             impostor->GetID(), AudioObjectID(99)})
    {
        EXPECT_EQ(kAudioHardwareBadObjectError, Table().AddDeviceClient(ref, id, &info)) << id;
        EXPECT_EQ(kAudioHardwareBadObjectError, Table().StartIO(ref, id, 1)) << id;
        Float64 sample = 0;
        UInt64 hostTime = 0, seed = 0;
        EXPECT_EQ(kAudioHardwareBadObjectError,
                  Table().GetZeroTimeStamp(ref, id, 1, &sample, &hostTime, &seed))
            << id;
        Boolean willDo = false, inPlace = false;
        EXPECT_EQ(kAudioHardwareBadObjectError,
                  Table().WillDoIOOperation(ref, id, 1, kAudioServerPlugInIOOperationWriteMix,
                                            &willDo, &inPlace))
            << id;
        EXPECT_EQ(
            kAudioHardwareBadObjectError,
            Table().BeginIOOperation(ref, id, 1, kAudioServerPlugInIOOperationCycle, 8, &cycle))
            << id;
        EXPECT_EQ(kAudioHardwareBadObjectError,
                  Table().PerformDeviceConfigurationChange(ref, id, 0, nullptr))
            << id;
    }
}

TEST_F(DriverTest, ClientsAreCopiedFromTheHostsRecord)
{
    auto device = MakeDevice();
    plugin->AddDevice(device);
    const AudioObjectID id = device->GetID();
    CFStringRef bundle =
        CFStringCreateWithCString(nullptr, "com.example.client", kCFStringEncodingUTF8);
    AudioServerPlugInClientInfo info = {7, 4242, true, bundle};
    EXPECT_EQ(kAudioHardwareNoError, Table().AddDeviceClient(ref, id, &info));
    CFRelease(bundle);  // the record was only valid during the call
    // A null bundle string is allowed and reads back as empty text, unlike a null record, which is
    // refused.
    AudioServerPlugInClientInfo anonymous = {8, 1, false, nullptr};
    EXPECT_EQ(kAudioHardwareNoError, Table().AddDeviceClient(ref, id, &anonymous));
    EXPECT_EQ(kAudioHardwareIllegalOperationError, Table().AddDeviceClient(ref, id, nullptr));

    ASSERT_EQ(2u, device->GetClientCount());
    auto client = device->GetClientByID(7);
    ASSERT_TRUE(client);
    EXPECT_EQ(4242, client->GetProcessID());
    EXPECT_TRUE(client->GetIsNativeEndian());
    EXPECT_EQ("com.example.client", client->GetBundleID());
    EXPECT_EQ("", device->GetClientByID(8)->GetBundleID());

    EXPECT_EQ(kAudioHardwareNoError, Table().RemoveDeviceClient(ref, id, &info));
    // Client 7 is already gone, so removing it again is an error, while client 8 stays registered.
    EXPECT_EQ(kAudioHardwareIllegalOperationError, Table().RemoveDeviceClient(ref, id, &info));
    EXPECT_EQ(nullptr, device->GetClientByID(7));
    EXPECT_EQ(1u, device->GetClientCount());
}

// A null client from OnAddClient means refusal, which the host sees as an unspecified error. The
// status from OnStartIO is passed on unchanged.
class RefusingControl : public aspl::ControlRequestHandler
{
public:
    std::shared_ptr<aspl::Client> OnAddClient(const aspl::ClientInfo&) override { return nullptr; }
    OSStatus OnStartIO() override { return kAudioHardwareNotRunningError; }
};

TEST_F(DriverTest, ControlHandlerCanRefuseClientsAndStarts)
{
    auto device = MakeDevice();
    plugin->AddDevice(device);
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    RefusingControl control;
    device->SetControlHandler(&control);
    EXPECT_EQ(&control, device->GetControlHandler());
    AudioServerPlugInClientInfo info = {3, 0, true, nullptr};
    EXPECT_EQ(kAudioHardwareUnspecifiedError, Table().AddDeviceClient(ref, device->GetID(), &info));
    EXPECT_EQ(kAudioHardwareNotRunningError, Table().StartIO(ref, device->GetID(), 3));
    // A refused start must not count as running, nor tell the host that the running state changed.
    EXPECT_FALSE(device->GetIsRunning());
    EXPECT_EQ(0u, host.CountNotified(device->GetID(), kAudioDevicePropertyDeviceIsRunning));
    // The device holds a raw pointer to a local object that is destroyed before the device, so the
    // handler is taken out here. The cast gives the null the same pointer type as the earlier
    // call.
    device->SetControlHandler(static_cast<aspl::ControlRequestHandler*>(nullptr));
    EXPECT_EQ(kAudioHardwareNoError, Table().StartIO(ref, device->GetID(), 3));
}

}  // namespace
}  // namespace kittest
