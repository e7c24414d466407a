// PluginTest.cpp: publishing devices, object IDs, and configuration changes (in place before
// publishing, queued through the host after).
#include "KitFixture.hpp"

namespace kittest
{
namespace
{

// The class adds nothing to KitFixture; it gives these tests their own suite name, while plugin,
// host, context, tracer and ref come from the base.
class PluginTest : public KitFixture
{
};

TEST_F(PluginTest, IDsFollowConstructionOrderAndAreReusedAfterWrapping)
{
    EXPECT_EQ(AudioObjectID(kAudioObjectPlugInObject), plugin->GetID());
    auto a = MakeDevice();
    auto b = MakeDevice();
    auto stream = b->AddStreamAsync(aspl::Direction::Input);
    // ID 1 belongs to the plug-in object, so the first device gets 2 and later objects, streams
    // included, count up from there.
    EXPECT_EQ(2u, a->GetID());
    EXPECT_EQ(3u, b->GetID());
    EXPECT_EQ(4u, stream->GetID());
    EXPECT_EQ(b, context->Dispatcher->FindObject(3));

    // A small dispatcher wraps round and reuses freed IDs.
    auto small =
        std::make_shared<aspl::Context>(tracer, std::make_shared<aspl::Dispatcher>(tracer, 4));
    // With a limit of 4, only IDs 2, 3 and 4 can go to devices.
    auto x = std::make_shared<aspl::Device>(small);
    auto y = std::make_shared<aspl::Device>(small);
    EXPECT_EQ(2u, x->GetID());
    EXPECT_EQ(3u, y->GetID());
    // Dropping the test's pointer is enough to make the lookup fail, so the dispatcher does not
    // keep a device alive.
    x.reset();
    EXPECT_EQ(nullptr, small->Dispatcher->FindObject(2));
    // ID 2 is free by now, yet z gets 4: the search goes on from the last ID given out instead of
    // taking the lowest free one.
    auto z = std::make_shared<aspl::Device>(small);
    EXPECT_EQ(4u, z->GetID());
    auto w = std::make_shared<aspl::Device>(small);
    EXPECT_EQ(2u, w->GetID()) << "wrapped round to the freed ID";
    // w, y and z hold 2, 3 and 4, so construction throws rather than giving out an ID in use.
    EXPECT_THROW(std::make_shared<aspl::Device>(small), std::length_error);
}

TEST_F(PluginTest, AddAndRemoveNotifyAndRefuseRepeats)
{
    // The host must be attached before the adds, because the counts below include one notification
    // for each of them.
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    auto a = MakeDevice();
    auto b = MakeDevice();
    EXPECT_FALSE(plugin->HasDevice(a));
    EXPECT_FALSE(a->HasOwner());

    plugin->AddDevice(a);
    plugin->AddDevice(b);
    EXPECT_TRUE(plugin->HasDevice(a));
    EXPECT_EQ(1u, a->GetOwnerID());
    // The list is in the order of adding, read through the C interface from object 1, the plug-in.
    EXPECT_EQ((std::vector<AudioObjectID>{2, 3}),
              GetArray<AudioObjectID>(1, Address(kAudioPlugInPropertyDeviceList)));
    // Each add sends one notification that carries both changed properties, not one notification
    // per property.
    ASSERT_EQ(2u, host.Notifications().size());
    for (const TestHost::Notification& n : host.Notifications())
    {
        EXPECT_EQ(1u, n.ObjectID);
        ASSERT_EQ(2u, n.Addresses.size());
        EXPECT_EQ(UInt32(kAudioObjectPropertyOwnedObjects), n.Addresses[0].mSelector);
        EXPECT_EQ(UInt32(kAudioPlugInPropertyDeviceList), n.Addresses[1].mSelector);
        EXPECT_EQ(UInt32(kAudioObjectPropertyScopeGlobal), n.Addresses[1].mScope);
        EXPECT_EQ(UInt32(kAudioObjectPropertyElementMain), n.Addresses[1].mElement);
    }

    plugin->AddDevice(a);
    EXPECT_EQ(2u, host.Notifications().size()) << "a repeated add is refused";
    EXPECT_TRUE(tracer->Contains("refusing device 2"));
    EXPECT_EQ(2u, plugin->GetDeviceCount());

    plugin->RemoveDevice(a);
    EXPECT_FALSE(plugin->HasDevice(a));
    EXPECT_FALSE(a->HasOwner());
    // The removed device still answers property requests because the test holds it; only its owner
    // has gone back to 0.
    EXPECT_EQ(0u, Get<AudioObjectID>(a->GetID(), Address(kAudioObjectPropertyOwner)));
    EXPECT_EQ((std::vector<AudioObjectID>{3}),
              GetArray<AudioObjectID>(1, Address(kAudioObjectPropertyOwnedObjects)));
    // Two accepted adds and one remove make three; the refused add sent nothing.
    EXPECT_EQ(3u, host.Notifications().size());
    plugin->RemoveDevice(a);
    EXPECT_EQ(3u, host.Notifications().size()) << "a second remove is refused";
    // The plug-in finds only devices it publishes, although the device itself still exists under
    // this ID.
    EXPECT_EQ(nullptr, plugin->GetDeviceByID(a->GetID()));
    EXPECT_EQ(b, plugin->GetDeviceByIndex(0));

    // The same object can come back.
    plugin->AddDevice(a);
    // A returning device keeps its ID but goes to the end of the list, so the order is that of
    // adding, not of IDs.
    EXPECT_EQ((std::vector<AudioObjectID>{3, 2}), plugin->GetDeviceIDs());
}

// A change is queued only when the device has both a host and an owner. Each step here lacks at
// least one of them, so the setters take effect before they return.
TEST_F(PluginTest, ChangesApplyInPlaceBeforePublishingOrWithoutHost)
{
    auto device = MakeDevice();
    device->SetLatencyAsync(10);  // no host, no owner
    EXPECT_EQ(10u, device->GetLatency());
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    device->SetLatencyAsync(20);  // host, but not published
    EXPECT_EQ(20u, device->GetLatency());
    auto stream = device->AddStreamAsync(aspl::Direction::Output);
    EXPECT_EQ((std::vector<AudioObjectID>{stream->GetID()}), device->GetStreamIDs());
    EXPECT_TRUE(host.PendingChanges().empty());
}

TEST_F(PluginTest, PublishedDeviceChangesGoThroughTheHost)
{
    auto device = MakeDevice();
    plugin->AddDevice(device);
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    const AudioObjectID id = device->GetID();

    // This one call queues three changes, for the stream, its volume and its mute; the latency
    // setter then adds the fourth.
    auto stream = device->AddStreamWithControlsAsync(aspl::Direction::Input);
    device->SetLatencyAsync(30);
    // Built at once, published later.
    EXPECT_EQ(1u, device->GetStreamCount(aspl::Direction::Input));
    EXPECT_EQ(stream, device->GetStreamByIndex(aspl::Direction::Input, 0));
    // The C interface reads the published lists, which stay empty until the host performs the
    // changes, while the C++ getters above already see the stream.
    EXPECT_TRUE(GetArray<AudioObjectID>(id, Address(kAudioDevicePropertyStreams)).empty());
    EXPECT_TRUE(GetArray<AudioObjectID>(id, Address(kAudioObjectPropertyControlList)).empty());
    // A plain value differs from a stream here: its getter too keeps the old value until the
    // change is performed.
    EXPECT_EQ(0u, device->GetLatency());
    const auto pending = host.PendingChanges();
    ASSERT_EQ(4u, pending.size());  // stream, volume, mute, latency
    for (size_t i = 0; i < pending.size(); ++i)
    {
        EXPECT_EQ(id, pending[i].DeviceID);
        // Action numbers the requests from 0 in the order they were made, so the host can name the
        // one to perform or abort.
        EXPECT_EQ(UInt64(i), pending[i].Action);
    }

    EXPECT_EQ(4u, host.PerformQueued(ref));
    EXPECT_EQ((std::vector<AudioObjectID>{stream->GetID()}),
              GetArray<AudioObjectID>(
                  id, Address(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput)));
    EXPECT_EQ(2u, GetArray<AudioObjectID>(id, Address(kAudioObjectPropertyControlList)).size());
    EXPECT_EQ(30u, device->GetLatency());
    // Performing twice, or an unknown request, does nothing.
    EXPECT_EQ(kAudioHardwareIllegalOperationError,
              Table().PerformDeviceConfigurationChange(ref, id, 0, nullptr));

    // Abort discards.
    device->SetSafetyOffsetAsync(99);
    EXPECT_EQ(1u, host.AbortQueued(ref));
    EXPECT_EQ(0u, device->GetSafetyOffset());

    // Removal from the device goes the same way.
    device->RemoveStreamAsync(stream);
    EXPECT_EQ(1u, host.PerformQueued(ref));
    EXPECT_EQ(0u, device->GetStreamCount(aspl::Direction::Input));
    EXPECT_TRUE(GetArray<AudioObjectID>(id, Address(kAudioDevicePropertyStreams)).empty());
}

// Removal must not lose changes the host has yet to perform, so RemoveDevice runs them itself. The
// period is 256 straight afterwards, and the host's later attempt counts 0.
TEST_F(PluginTest, RemovingADeviceRunsItsQueuedChanges)
{
    auto device = MakeDevice();
    plugin->AddDevice(device);
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    device->SetZeroTimeStampPeriodAsync(256);
    ASSERT_EQ(1u, host.PendingChanges().size());
    plugin->RemoveDevice(device);
    EXPECT_EQ(256u, device->GetZeroTimeStampPeriod());
    EXPECT_EQ(0u, host.PerformQueued(ref)) << "nothing is left to perform";
}

TEST_F(PluginTest, RefusedRequestIsDroppedAndTraced)
{
    auto device = MakeDevice();
    plugin->AddDevice(device);
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    host.RefuseChangesWith(kAudioHardwareIllegalOperationError);
    device->SetLatencyAsync(5);
    EXPECT_TRUE(tracer->Contains("refused change"));
    // Accepting requests again before the removal matters: RemoveDevice runs whatever is still
    // queued, so a latency of 0 shows that the refused change had left the queue.
    host.RefuseChangesWith(0);
    plugin->RemoveDevice(device);
    EXPECT_EQ(0u, device->GetLatency()) << "a refused change never runs";
}

TEST_F(PluginTest, SyncSettersNotifyOnlyOnChange)
{
    auto device = MakeDevice();
    plugin->AddDevice(device);
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    // Clearing here keeps anything sent while publishing out of the counts below.
    host.ClearNotifications();
    // A new device is not hidden, so this sets the value it already has.
    device->SetIsHidden(false);
    EXPECT_TRUE(host.Notifications().empty());
    device->SetIsHidden(true);
    device->SetIsHidden(true);
    // Two calls with true give one notification, since the second changes nothing.
    EXPECT_EQ(1u, host.CountNotified(device->GetID(), kAudioDevicePropertyIsHidden));
    EXPECT_EQ(1u, Get<UInt32>(device->GetID(), Address(kAudioDevicePropertyIsHidden)));
    device->SetCanBeDefaultDevice(false);
    EXPECT_EQ(0u, Get<UInt32>(device->GetID(), Address(kAudioDevicePropertyDeviceCanBeDefaultDevice,
                                                       kAudioObjectPropertyScopeOutput)));
    EXPECT_EQ(1u,
              host.CountNotified(device->GetID(), kAudioDevicePropertyDeviceCanBeDefaultDevice));
}

TEST_F(PluginTest, GeneratedDeviceUIDUsesTheModelUID)
{
    aspl::DeviceParameters params;
    params.ModelUID = "model";
    const std::string uid = MakeDevice(params)->GetDeviceUID();
    // DeviceUID is left unset, so one is generated: the model UID, a colon and 19 more characters,
    // 6 + 19 = 25 in all.
    ASSERT_EQ(std::string("model:").size() + 19, uid.size()) << uid;
    EXPECT_EQ(0u, uid.find("model:"));
    // Equal parameters still give different UIDs, so the generated part does not depend on the
    // parameters alone.
    EXPECT_NE(uid, MakeDevice(params)->GetDeviceUID());
}

}  // namespace
}  // namespace kittest
