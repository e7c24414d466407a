// Device.hpp: an audio device: its properties, streams, controls, clients, IO dispatch and zero
// time stamps, and the configuration changes it asks the host for.
//
// Threads: property calls, setters and Add/Remove run on the host's threads. The IO calls
// (WillDoIOOperation, Begin/Do/EndIOOperation, GetZeroTimeStamp) run on the device's IO thread:
// they take the device's recursive IO lock and nothing else, and read streams, clients and
// handlers from lock-free snapshots. StartIO and StopIO take the same IO lock.
#pragma once

#include <aspl/Client.hpp>
#include <aspl/ControlRequestHandler.hpp>
#include <aspl/Direction.hpp>
#include <aspl/DoubleBuffer.hpp>
#include <aspl/IORequestHandler.hpp>
#include <aspl/MuteControl.hpp>
#include <aspl/Object.hpp>
#include <aspl/Stream.hpp>
#include <aspl/VolumeControl.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace aspl
{

struct DeviceParameters
{
    std::string Name = "libASPL Device";   // GetName()
    std::string Manufacturer = "libASPL";  // GetManufacturer()
    std::string DeviceUID = "";            // GetDeviceUID(); empty: ModelUID + ":" + random id
    std::string ModelUID = "libaspl";      // GetModelUID()
    std::string SerialNumber = "";         // GetSerialNumber()
    std::string FirmwareVersion = "";      // GetFirmwareVersion()
    std::string IconURL = "";              // GetIconURL()
    std::string ConfigurationApplicationBundleID = "";  // GetConfigurationApplicationBundleID()
    bool CanBeDefault = true;                           // GetCanBeDefaultDevice()
    bool CanBeDefaultForSystemSounds = true;            // GetCanBeDefaultSystemDevice()
    UInt32 SampleRate = 44100;                          // GetNominalSampleRate()
    UInt32 ChannelCount = 2;                            // GetPreferredChannelCount()
    UInt32 Latency = 0;                                 // GetLatency()
    UInt32 SafetyOffset = 0;                            // GetSafetyOffset()
    UInt32 ZeroTimeStampPeriod = 0;                     // GetZeroTimeStampPeriod(); 0: SampleRate
    bool ClockIsStable = true;                          // GetClockIsStable()
    AudioDeviceClockAlgorithmSelector ClockAlgorithm =  // GetClockAlgorithm()
        kAudioDeviceClockAlgorithmSimpleIIR;
    UInt32 ClockDomain = 0;              // GetClockDomain()
    bool EnableMixing = true;            // ProcessMix/WriteMix instead of MixOutput
    bool EnableRealtimeTracing = false;  // trace IO calls (allocates: tests only)
};

// Device: class 'adev', base 'aobj'.
//
// **Configuration changes**: a change runs in place while there is no host, while the device
// has no owner (it is not published), or inside PerformConfigurationChange; otherwise it is
// queued under a request id, the host is asked through RequestDeviceConfigurationChange, and
// PerformConfigurationChange runs it (AbortConfigurationChange discards it).
//
// **Streams and controls** are built at once (counts and index getters change immediately);
// they appear in 'ownd', 'stm#' and 'ctrl' through a configuration change.
//
// **IO**: WillDoIOOperation answers ReadInput/ProcessInput with an input stream,
// ProcessMix/WriteMix with an output stream and mixing, MixOutput with an output stream and no
// mixing, everything in place. DoIOOperation routes them to the IO handler.
//
// **Zero time stamps**: the default advances by at most one period per call from an anchor
// taken when IO starts; seed 1.
class Device : public Object
{
public:
    explicit Device(std::shared_ptr<const Context> context, const DeviceParameters& params = {});
    ~Device() override;

    AudioClassID GetClass() const override;
    AudioClassID GetBaseClass() const override;
    bool IsInstance(AudioClassID classID) const override;

    /** @name Getters */
    virtual std::string GetName() const;                                  // 'lnam'
    virtual std::string GetManufacturer() const;                          // 'lmak'
    virtual std::string GetDeviceUID() const;                             // 'uid '
    virtual std::string GetModelUID() const;                              // 'muid'
    virtual std::string GetSerialNumber() const;                          // 'snum'
    virtual std::string GetFirmwareVersion() const;                       // 'fwvn'
    virtual std::string GetIconURL() const;                               // 'icon' (a CFURL)
    virtual std::string GetConfigurationApplicationBundleID() const;      // 'capp'
    virtual UInt32 GetTransportType() const;                              // 'tran': Virtual
    virtual std::vector<AudioObjectID> GetRelatedDeviceIDs() const;       // 'akin': own ID
    virtual UInt32 GetClockDomain() const;                                // 'clkd'
    virtual bool GetClockIsStable() const;                                // 'cstb'
    virtual AudioDeviceClockAlgorithmSelector GetClockAlgorithm() const;  // 'clok'
    virtual bool GetIsAlive() const;                                      // 'livn': true
    virtual bool GetIsRunning() const;                                    // 'goin'
    virtual bool GetIsHidden() const;                                     // 'hidn': false
    virtual bool GetIsIdentifying() const;                                // 'iden': false
    virtual bool GetCanBeDefaultDevice() const;                           // 'dflt'
    virtual bool GetCanBeDefaultSystemDevice() const;                     // 'sflt'
    virtual UInt32 GetLatency() const;                                    // 'ltnc'
    virtual UInt32 GetSafetyOffset() const;                               // 'saft'
    // 'ring': the parameter, or the nominal rate when it is 0. Real-time safe.
    virtual UInt32 GetZeroTimeStampPeriod() const;
    // 'nsrt'. Real-time safe.
    virtual Float64 GetNominalSampleRate() const;
    // 'nsr#': {[rate, rate]} unless set.
    virtual std::vector<AudioValueRange> GetAvailableSampleRates() const;
    virtual UInt32 GetPreferredChannelCount() const;
    // 'dch2': {1, 2}.
    virtual std::array<UInt32, 2> GetPreferredChannelsForStereo() const;
    // Labels Left + n for the preferred channel count, unless set.
    virtual std::vector<AudioChannelDescription> GetPreferredChannels() const;
    // 'srnd': an AudioChannelLayout of the preferred channels, unless set.
    virtual std::vector<UInt8> GetPreferredChannelLayout() const;
    // 'stm#': Global scope lists all published streams.
    virtual std::vector<AudioObjectID> GetStreamIDs(
        AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) const;
    // 'ctrl': published controls.
    virtual std::vector<AudioObjectID> GetControlIDs(
        AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) const;

    /** @name Synchronous setters (no-op when unchanged, else notify) */
    OSStatus SetIsIdentifying(bool isIdentifying);
    OSStatus SetIsAlive(bool isAlive);
    OSStatus SetIsHidden(bool isHidden);
    OSStatus SetCanBeDefaultDevice(bool value);
    OSStatus SetCanBeDefaultSystemDevice(bool value);

    /** @name Asynchronous setters (through a configuration change) */
    OSStatus SetLatencyAsync(UInt32 latency);
    OSStatus SetSafetyOffsetAsync(UInt32 offset);
    OSStatus SetZeroTimeStampPeriodAsync(UInt32 period);
    OSStatus SetNominalSampleRateAsync(Float64 rate);
    OSStatus SetAvailableSampleRatesAsync(std::vector<AudioValueRange> rates);
    OSStatus SetPreferredChannelsForStereoAsync(std::array<UInt32, 2> channels);
    OSStatus SetPreferredChannelCountAsync(UInt32 channelCount);
    OSStatus SetPreferredChannelsAsync(std::vector<AudioChannelDescription> channels);
    OSStatus SetPreferredChannelLayoutAsync(std::vector<UInt8> channelLayout);

    /** @name Streams */
    UInt32 GetStreamCount(Direction dir) const;
    std::shared_ptr<Stream> GetStreamByIndex(Direction dir, UInt32 idx) const;
    std::shared_ptr<Stream> GetStreamByID(AudioObjectID streamID) const;
    // A stream with a volume and a mute control in the stream's direction, attached to it.
    std::shared_ptr<Stream> AddStreamWithControlsAsync(Direction dir);
    std::shared_ptr<Stream> AddStreamWithControlsAsync(const StreamParameters& params);
    // Rate and channels from the device, 16-bit integer PCM, next free starting channel.
    std::shared_ptr<Stream> AddStreamAsync(Direction dir);
    std::shared_ptr<Stream> AddStreamAsync(const StreamParameters& params);
    void AddStreamAsync(std::shared_ptr<Stream> stream);
    void RemoveStreamAsync(std::shared_ptr<Stream> stream);

    /** @name Controls */
    UInt32 GetVolumeControlCount(AudioObjectPropertyScope scope) const;
    std::shared_ptr<VolumeControl> GetVolumeControlByIndex(AudioObjectPropertyScope scope,
                                                           UInt32 idx) const;
    std::shared_ptr<VolumeControl> GetVolumeControlByID(AudioObjectID controlID) const;
    std::shared_ptr<VolumeControl> AddVolumeControlAsync(AudioObjectPropertyScope scope);
    std::shared_ptr<VolumeControl> AddVolumeControlAsync(const VolumeControlParameters& params);
    void AddVolumeControlAsync(std::shared_ptr<VolumeControl> control);
    void RemoveVolumeControlAsync(std::shared_ptr<VolumeControl> control);

    UInt32 GetMuteControlCount(AudioObjectPropertyScope scope) const;
    std::shared_ptr<MuteControl> GetMuteControlByIndex(AudioObjectPropertyScope scope,
                                                       UInt32 idx) const;
    std::shared_ptr<MuteControl> GetMuteControlByID(AudioObjectID controlID) const;
    std::shared_ptr<MuteControl> AddMuteControlAsync(AudioObjectPropertyScope scope);
    std::shared_ptr<MuteControl> AddMuteControlAsync(const MuteControlParameters& params);
    void AddMuteControlAsync(std::shared_ptr<MuteControl> control);
    void RemoveMuteControlAsync(std::shared_ptr<MuteControl> control);

    /** @name Handlers (null installs the default handler) */
    void SetControlHandler(std::shared_ptr<ControlRequestHandler> handler);
    void SetControlHandler(ControlRequestHandler* handler);  // not owned
    ControlRequestHandler* GetControlHandler() const;
    void SetIOHandler(std::shared_ptr<IORequestHandler> handler);
    void SetIOHandler(IORequestHandler* handler);  // not owned
    IORequestHandler* GetIOHandler() const;

    /** @name Clients */
    // Null info: IllegalOperation; a refused client (null from OnAddClient): Unspecified.
    virtual OSStatus AddClient(AudioObjectID objectID,
                               const AudioServerPlugInClientInfo* clientInfo);
    virtual OSStatus RemoveClient(AudioObjectID objectID,
                                  const AudioServerPlugInClientInfo* clientInfo);
    UInt32 GetClientCount() const;
    std::vector<std::shared_ptr<Client>> GetClients() const;
    std::shared_ptr<Client> GetClientByID(UInt32 clientID) const;

    /** @name Configuration */
    virtual void RequestConfigurationChange(std::function<void()> func = {});
    // Through a configuration change, this device starts or stops owning `object`.
    virtual void RequestOwnershipChange(Object* object, bool shouldHaveOwnership);
    virtual OSStatus PerformConfigurationChange(AudioObjectID objectID,
                                                UInt64 changeAction,
                                                void* changeInfo);
    virtual OSStatus AbortConfigurationChange(AudioObjectID objectID,
                                              UInt64 changeAction,
                                              void* changeInfo);

    /** @name IO (a wrong objectID gives BadObject) */
    virtual OSStatus StartIO(AudioObjectID objectID, UInt32 clientID);
    virtual OSStatus StopIO(AudioObjectID objectID, UInt32 clientID);
    // Real-time.
    virtual OSStatus GetZeroTimeStamp(AudioObjectID objectID,
                                      UInt32 clientID,
                                      Float64* outSampleTime,
                                      UInt64* outHostTime,
                                      UInt64* outSeed);
    // Real-time.
    virtual OSStatus WillDoIOOperation(AudioObjectID objectID,
                                       UInt32 clientID,
                                       UInt32 operationID,
                                       Boolean* outWillDo,
                                       Boolean* outWillDoInPlace);
    // Real-time.
    virtual OSStatus BeginIOOperation(AudioObjectID objectID,
                                      UInt32 clientID,
                                      UInt32 operationID,
                                      UInt32 ioBufferFrameSize,
                                      const AudioServerPlugInIOCycleInfo* ioCycleInfo);
    // Real-time.
    virtual OSStatus DoIOOperation(AudioObjectID objectID,
                                   AudioObjectID streamID,
                                   UInt32 clientID,
                                   UInt32 operationID,
                                   UInt32 ioBufferFrameSize,
                                   const AudioServerPlugInIOCycleInfo* ioCycleInfo,
                                   void* ioMainBuffer,
                                   void* ioSecondaryBuffer);
    // Real-time.
    virtual OSStatus EndIOOperation(AudioObjectID objectID,
                                    UInt32 clientID,
                                    UInt32 operationID,
                                    UInt32 ioBufferFrameSize,
                                    const AudioServerPlugInIOCycleInfo* ioCycleInfo);

protected:
    /** @name Setter hooks (store the value; the public setter notifies) */
    virtual OSStatus SetIsIdentifyingImpl(bool isIdentifying);
    virtual OSStatus SetIsAliveImpl(bool isAlive);
    virtual OSStatus SetIsHiddenImpl(bool isHidden);
    virtual OSStatus SetCanBeDefaultDeviceImpl(bool value);
    virtual OSStatus SetCanBeDefaultSystemDeviceImpl(bool value);
    virtual OSStatus SetLatencyImpl(UInt32 latency);
    virtual OSStatus SetSafetyOffsetImpl(UInt32 offset);
    virtual OSStatus SetZeroTimeStampPeriodImpl(UInt32 period);
    virtual OSStatus SetNominalSampleRateImpl(Float64 rate);
    virtual OSStatus SetAvailableSampleRatesImpl(std::vector<AudioValueRange> rates);
    virtual OSStatus SetPreferredChannelsForStereoImpl(std::array<UInt32, 2> channels);
    virtual OSStatus SetPreferredChannelCountImpl(UInt32 channelCount);
    virtual OSStatus SetPreferredChannelsImpl(std::vector<AudioChannelDescription> channels);
    virtual OSStatus SetPreferredChannelLayoutImpl(std::vector<UInt8> channelLayout);

    /** @name IO hooks (called under the IO lock) */
    virtual OSStatus StartIOImpl(UInt32 clientID, UInt32 startCount);
    virtual OSStatus StopIOImpl(UInt32 clientID, UInt32 startCount);
    // Real-time.
    virtual OSStatus GetZeroTimeStampImpl(UInt32 clientID,
                                          Float64* outSampleTime,
                                          UInt64* outHostTime,
                                          UInt64* outSeed);
    // Real-time.
    virtual OSStatus WillDoIOOperationImpl(UInt32 clientID,
                                           UInt32 operationID,
                                           Boolean* outWillDo,
                                           Boolean* outWillDoInPlace);
    // Real-time.
    virtual OSStatus BeginIOOperationImpl(UInt32 clientID,
                                          UInt32 operationID,
                                          UInt32 ioBufferFrameSize,
                                          const AudioServerPlugInIOCycleInfo* ioCycleInfo);
    // Real-time.
    virtual OSStatus DoIOOperationImpl(AudioObjectID streamID,
                                       UInt32 clientID,
                                       UInt32 operationID,
                                       UInt32 ioBufferFrameSize,
                                       const AudioServerPlugInIOCycleInfo* ioCycleInfo,
                                       void* ioMainBuffer,
                                       void* ioSecondaryBuffer);
    // Real-time.
    virtual OSStatus EndIOOperationImpl(UInt32 clientID,
                                        UInt32 operationID,
                                        UInt32 ioBufferFrameSize,
                                        const AudioServerPlugInIOCycleInfo* ioCycleInfo);

    const detail::PropertyTable& GetPropertyTable() const override;

private:
    friend class Plugin;

    // What the IO thread reads: replaced as a whole by the host's threads.
    struct IOState
    {
        std::vector<std::shared_ptr<Stream>> Streams;  // published streams
        std::vector<std::shared_ptr<Client>> Clients;
        std::shared_ptr<IORequestHandler> IOHandler;
        std::shared_ptr<ControlRequestHandler> ControlHandler;
        UInt32 InputStreamCount = 0;
        UInt32 OutputStreamCount = 0;
    };

    void PublishIOState();  // requires mutex_
    void PublishStream(const std::shared_ptr<Stream>& stream, bool published);
    void PublishControl(const std::shared_ptr<Object>& control,
                        AudioObjectPropertyScope scope,
                        bool published);
    void RunPendingConfigurationChanges();  // the plug-in dropped the device
    void TraceRealtime(const char* name, OSStatus status) const;

    const DeviceParameters params_;
    const std::string deviceUID_;

    std::atomic<bool> isIdentifying_ = false;
    std::atomic<bool> isAlive_ = true;
    std::atomic<bool> isHidden_ = false;
    std::atomic<bool> canBeDefault_;
    std::atomic<bool> canBeDefaultSystem_;
    std::atomic<UInt32> latency_;
    std::atomic<UInt32> safetyOffset_;
    std::atomic<UInt32> zeroTimeStampPeriod_;
    std::atomic<Float64> nominalSampleRate_;
    std::atomic<UInt32> preferredChannelCount_;
    std::atomic<UInt32> preferredStereoLeft_ = 1;
    std::atomic<UInt32> preferredStereoRight_ = 2;

    mutable std::mutex mutex_;
    std::vector<AudioValueRange> availableSampleRates_;           // guarded; empty = derived
    std::vector<AudioChannelDescription> preferredChannels_;      // guarded; empty = derived
    std::vector<UInt8> preferredChannelLayout_;                   // guarded; empty = derived
    std::vector<std::shared_ptr<Stream>> streams_;                // guarded; all built streams
    std::vector<std::shared_ptr<VolumeControl>> volumeControls_;  // guarded
    std::vector<std::shared_ptr<MuteControl>> muteControls_;      // guarded
    std::vector<std::shared_ptr<Object>> publishedControls_;      // guarded; 'ctrl'
    IOState ioState_;                                             // guarded; master copy
    std::map<UInt64, std::function<void()>> pendingChanges_;      // guarded
    UInt64 nextChangeID_ = 0;                                     // guarded

    DoubleBuffer<IOState> ioSnapshot_;  // the IO thread's copy of ioState_

    // IO state, guarded by ioMutex_.
    mutable std::recursive_mutex ioMutex_;
    std::atomic<UInt32> startCount_ = 0;  // written under ioMutex_, read anywhere
    UInt64 anchorHostTime_ = 0;
    UInt64 periodCounter_ = 0;
    Float64 ticksPerSecond_ = 1e9;
    Float64 ticksRate_ = 0;  // the rate hostTicksPerFrame_ was computed for
    Float64 hostTicksPerFrame_ = 0;
    Float64 lastZeroSampleTime_ = 0;
};

}  // namespace aspl
