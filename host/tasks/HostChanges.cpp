/*
 * Sets the nominal rate of each live device and the physical format of its streams to other values
 * they list, and records how the device reacts. AskForChanges collects the current value and the
 * candidates, and Trials sets each candidate with the session first aborting the configuration
 * change, then performing it, and puts the original back. The ConfigurationWatch supplies the step
 * counts that tell what a set triggered, and reports values that moved outside Perform. Judge
 * turns refused or ineffective sets into findings of their own. The session's policy and the
 * watch's stage are shared state that Set changes for one trial and resets before it returns.
 */
#include "tasks/HostChanges.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Counted.hpp"
#include "io/Interrupt.hpp"
#include "props/FourCC.hpp"
#include "props/ValueCodec.hpp"

namespace halhost
{
namespace
{

// How long the control thread may take to handle what a device asked for within a set: far
// beyond what it needs on a loaded machine, so it never decides what a set did.
constexpr std::chrono::seconds kHandled{10};

// Copies the object's raw bytes, so T must be trivially copyable. The result is both what Write
// sends and what a later reading is compared with, byte for byte.
template <typename T>
std::vector<std::uint8_t> BytesOf(const T& value)
{
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::string Words(AudioObjectPropertySelector selector, const std::vector<std::uint8_t>& bytes)
{
    // A selector without a known built-in type is shown as plain bytes.
    return DecodeValue(BuiltInValueType(selector).value_or(ValueType::Bytes), bytes);
}

bool Settable(const PropertyAccess& access,
              AudioObjectID object,
              const AudioObjectPropertyAddress& address)
{
    if (!access.Has(object, address))
        return false;
    // No answer to the settable question counts as not settable, so such a property is left alone.
    const std::optional<bool> settable = access.IsSettable(object, address);
    return settable && *settable;
}

bool RateListed(const std::vector<AudioValueRange>& ranges, Float64 rate)
{
    // Both ends are inclusive. A single rate is a range whose ends are equal: 44100 to 44100 holds
    // 44100 and nothing else.
    for (const AudioValueRange& range : ranges)
        if (range.mMinimum <= rate && rate <= range.mMaximum)
            return true;
    return false;
}

bool SameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    // The structure is one Float64 followed by eight UInt32 fields, 40 bytes without padding, so
    // comparing memory compares the fields, the reserved one included.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A listed format as the host sets it: one that names no rate ("any in the range") takes the
// device's nominal rate when the range holds it, else the range's lowest.
AudioStreamBasicDescription FormatToSet(const AudioStreamRangedDescription& listed, Float64 nominal)
{
    AudioStreamBasicDescription format = listed.mFormat;
    // For a range of 44100 to 96000, a nominal rate of 48000 gives 48000, while a nominal rate of
    // 192000 gives 44100. A format that names its rate is used unchanged.
    if (format.mSampleRate == 0.0)
        format.mSampleRate = listed.mSampleRateRange.mMinimum <= nominal &&
                                     nominal <= listed.mSampleRateRange.mMaximum
                                 ? nominal
                                 : listed.mSampleRateRange.mMinimum;
    return format;
}

bool FormatListed(const std::vector<AudioStreamRangedDescription>& list,
                  const AudioStreamBasicDescription& format,
                  Float64 nominal)
{
    // Listed entries go through FormatToSet first, so a current format with a concrete rate can
    // match an entry that leaves the rate open.
    for (const AudioStreamRangedDescription& listed : list)
        if (SameFormat(FormatToSet(listed, nominal), format))
            return true;
    return false;
}

struct Candidate
{
    std::vector<std::uint8_t> Bytes;
    // Judge raises findings only for listed values. The candidates from OtherRates and
    // OtherFormats are listed; the original being set back may not be.
    bool Listed = true;
};

// Runs the trials and collects them in Report. Between candidates the property is meant to hold
// its original value, so each one starts from the same state.
class Trials
{
public:
    Trials(Session& session, ConfigurationWatch& watch, std::chrono::milliseconds wait)
        : session_(session), watch_(watch), wait_(wait)
    {
    }

    // Each other value, tried (aborted, then performed), then the property set back.
    void TryEach(AudioObjectID device,
                 AudioObjectID object,
                 AudioObjectPropertySelector selector,
                 const std::vector<std::uint8_t>& original,
                 bool originalListed,
                 const std::vector<Candidate>& others)
    {
        const AudioObjectPropertyAddress address = Address(selector);
        for (const Candidate& other : others)
        {
            // Checked before a new value is tried, not between its steps, so an interrupt does not
            // skip setting back the value already in progress.
            if (InterruptSignal() != 0)
                return;
            // Aborting comes first because it should leave the original in place, so the
            // performing trial that follows still makes a real change.
            const ChangeTrial aborted = Set(device, object, address, other, true, false);
            const bool accepted = aborted.Status == kAudioHardwareNoError;
            // A device that asked for nothing would do the same again.
            if (accepted && aborted.Requests > 0)
                Set(device, object, address, other, false, false);
            // The reading decides whether a set back is needed: none is made if the original bytes
            // are already there, as after a refused set that changed nothing. A failed reading
            // counts as different, so the original is then written anyway.
            const PropertyData now = session_.Access().Read(object, address);
            if (!now.Ok() || now.Bytes != original)
                Set(device, object, address, Candidate{original, originalListed}, false, true);
        }
    }

    HostChangeReport Report;

private:
    ChangeTrial Set(AudioObjectID device,
                    AudioObjectID object,
                    const AudioObjectPropertyAddress& address,
                    const Candidate& value,
                    bool abort,
                    bool back)
    {
        ChangeTrial trial;
        trial.Device = device;
        trial.Object = object;
        trial.Selector = address.mSelector;
        trial.Value = Words(address.mSelector, value.Bytes);
        trial.Back = back;
        trial.Listed = value.Listed;
        trial.Aborted = abort;
        // Chosen before the write, because the device may ask for its change within the set and
        // the control thread could take it up at once.
        session_.SetConfigurationPolicy(abort ? Session::ConfigurationPolicy::Abort
                                              : Session::ConfigurationPolicy::Perform);
        const std::string set = "the host set '" + FourCCText(address.mSelector) + "' of " +
                                (object == device ? "device " : "stream ") +
                                std::to_string(object) + " to " + trial.Value;
        watch_.SetStage("while " + set);
        // Counts taken before the write; the steps of this trial are the difference to the counts
        // taken after it. If Requested goes from 3 to 4, the trial made one request.
        const ConfigurationWatch::Steps before = watch_.StepsOf(device);
        trial.Status = session_.Access().Write(object, address, value.Bytes.data(),
                                               static_cast<UInt32>(value.Bytes.size()));
        if (trial.Status == kAudioHardwareNoError)
        {
            // What the device asked for within the set, handled; then, if it asked for
            // nothing yet, a request it makes later on a thread of its own.
            session_.WaitIdle(kHandled);
            // If nothing was handled during the set, a later request gets up to wait_ to appear.
            // The second WaitIdle then lets the rest of that work finish before the counts and
            // values are read.
            if (watch_.StepsOf(device).Handled() == before.Handled() &&
                watch_.WaitForHandled(device, before.Handled(), wait_))
                session_.WaitIdle(kHandled);
        }
        // Restored only after the waiting, or a late request in an aborting trial would be
        // performed instead.
        session_.SetConfigurationPolicy(Session::ConfigurationPolicy::Perform);
        // Cleared before the Recheck below, whose moment already names the set; otherwise the
        // finding would mention it twice.
        watch_.SetStage({});
        const ConfigurationWatch::Steps after = watch_.StepsOf(device);
        trial.Requests = after.Requested - before.Requested;
        trial.Performed = after.Performed - before.Performed;
        // LastStatus belongs to the last Perform or Abort, so it is taken as a Perform status only
        // if this trial performed something.
        if (trial.Performed > 0)
            trial.PerformStatus = after.LastStatus;
        // Looks at the whole device, not just the property that was set, so a side effect on
        // another value or stream is noticed too. Values changed by Perform are already in the
        // watch's record and raise nothing here.
        watch_.Recheck(device, "SetPropertyData",
                       "after " + set +
                           (trial.Requests == 0 ? " (no configuration change was asked for)"
                            : abort             ? " and aborted the configuration change asked for"
                                    : " and performed the configuration change asked for"));
        const PropertyData now = session_.Access().Read(object, address);
        trial.ReadBack = now.Ok() ? Words(address.mSelector, now.Bytes)
                                  : "no answer (" + StatusText(now.Status) + ")";
        // Compared as bytes, not as text, so two values that happen to print alike still count as
        // different.
        trial.Matches = now.Ok() && now.Bytes == value.Bytes;
        Judge(trial);
        Report.Trials.push_back(trial);
        return trial;
    }

    void Judge(const ChangeTrial& trial)
    {
        if (!trial.Listed)
            return;  // a value outside the property's own list may be refused or ignored
        const std::string what = "'" + FourCCText(trial.Selector) + "' set to " + trial.Value;
        // A refusal is a finding under either policy, since the device turned the value down
        // before the host decided about any change.
        if (trial.Status != kAudioHardwareNoError)
        {
            Report.Findings.push_back(
                {Rule::SetRefused, trial.Object, "SetPropertyData",
                 what + ", a value of its own list: refused with " + StatusText(trial.Status)});
            return;
        }
        // What an aborted request would have changed must stay as it was: the watch names any
        // value that did not.
        if (trial.Aborted && trial.Requests > 0)
            return;
        // An aborting trial gets this far only if the device asked for nothing. There was then
        // nothing to abort, so the accepted value has to read back as in a performing trial.
        if (trial.Matches)
            return;
        Report.Findings.push_back(
            {Rule::SetNotApplied, trial.Object, "SetPropertyData",
             what + ": accepted, " +
                 (trial.Requests == 0
                      ? std::string("no configuration change asked for")
                      : Counted(trial.Requests, "configuration change", "configuration changes") +
                            " asked for, " + std::to_string(trial.Performed) + " performed") +
                 "; reads " + trial.ReadBack + " afterwards"});
    }

    Session& session_;
    ConfigurationWatch& watch_;
    // Longest wait for a request made after the set returned. An accepted set that triggers no
    // change uses it up in full, so it adds up over the values tried.
    std::chrono::milliseconds wait_;
};

// Takes the two ends of each range and nothing in between. With a current rate of 48000, a range
// of 44100 to 96000 gives 44100 and 96000, and a range of 48000 to 48000 gives nothing.
std::vector<Candidate> OtherRates(const std::vector<AudioValueRange>& ranges, Float64 current)
{
    std::vector<Candidate> others;
    // Starting with the current rate keeps it from being tried; adding each accepted rate keeps
    // ranges that share an end from producing it twice.
    std::vector<Float64> seen{current};
    for (const AudioValueRange& range : ranges)
        for (const Float64 rate : {range.mMinimum, range.mMaximum})
        {
            if (!std::isfinite(rate) || rate <= 0.0 ||
                std::find(seen.begin(), seen.end(), rate) != seen.end())
                continue;
            seen.push_back(rate);
            others.push_back({BytesOf(rate), true});
        }
    return others;
}

std::vector<Candidate> OtherFormats(const std::vector<AudioStreamRangedDescription>& list,
                                    const AudioStreamBasicDescription& current,
                                    Float64 nominal)
{
    std::vector<Candidate> others;
    std::vector<AudioStreamBasicDescription> seen{current};
    for (const AudioStreamRangedDescription& listed : list)
    {
        // Resolved before the duplicate check. At a nominal rate of 48000, an entry with an open
        // rate and one naming 48000 become the same format if their other fields agree, and it is
        // tried once.
        const AudioStreamBasicDescription format = FormatToSet(listed, nominal);
        bool known = false;
        for (const AudioStreamBasicDescription& before : seen)
            known = known || SameFormat(before, format);
        if (known)
            continue;
        seen.push_back(format);
        others.push_back({BytesOf(format), true});
    }
    return others;
}

}  // namespace

HostChangeReport AskForChanges(Session& session,
                               ConfigurationWatch& watch,
                               std::chrono::milliseconds wait)
{
    // Set before the first trial, so findings the watch makes from here on are filed under this
    // pass.
    watch.SetPass(kHostChangesPass);
    Trials trials(session, watch, wait);
    const PropertyAccess& access = session.Access();
    // This snapshot fixes which devices are visited; their streams are looked up again later.
    const ObjectTree tree = session.Tree();
    for (const DeviceNode& listed : tree.Devices)
    {
        if (!listed.Alive)
            continue;
        const AudioObjectID device = listed.ID;
        const AudioObjectPropertyAddress rate = Address(kAudioDevicePropertyNominalSampleRate);
        // A rate that is not a positive finite number cannot be set back to (nominal-rate
        // names it).
        if (Settable(access, device, rate))
            if (const auto current = access.Scalar<Float64>(device, rate);
                current && std::isfinite(*current) && *current > 0.0)
            {
                const auto ranges = access.Array<AudioValueRange>(
                    device, Address(kAudioDevicePropertyAvailableNominalSampleRates));
                // The original and its listed state are worked out before the first set, while the
                // device still has its own rate.
                trials.TryEach(device, device, rate.mSelector, BytesOf(*current),
                               RateListed(ranges, *current), OtherRates(ranges, *current));
            }
        // The streams as the device lists them now (a rate change may have changed them).
        const ObjectTree now = session.Tree();
        // Null when the device disappeared during the rate trials. The node points into `now`,
        // which therefore has to live as long as the loop over the streams.
        const DeviceNode* node = now.FindDevice(device);
        if (node == nullptr)
            continue;
        // Read again after the rate trials, because open-rate formats are resolved against it. An
        // unreadable rate becomes 0, and such formats then take the lowest rate of a range that
        // starts above 0.
        const Float64 nominal = access.Scalar<Float64>(device, rate).value_or(0.0);
        for (const StreamNode& stream : node->Streams)
        {
            const AudioObjectPropertyAddress format = Address(kAudioStreamPropertyPhysicalFormat);
            if (!Settable(access, stream.ID, format))
                continue;
            const auto current = access.Scalar<AudioStreamBasicDescription>(stream.ID, format);
            // Without a current format there would be nothing to set back to, so the stream is
            // skipped.
            if (!current)
                continue;
            const auto list = access.Array<AudioStreamRangedDescription>(
                stream.ID, Address(kAudioStreamPropertyAvailablePhysicalFormats));
            trials.TryEach(device, stream.ID, format.mSelector, BytesOf(*current),
                           FormatListed(list, *current, nominal),
                           OtherFormats(list, *current, nominal));
        }
    }
    // Judge leaves the pass empty-handed; these findings do not go through the watch, so its
    // SetPass does not reach them.
    for (Finding& finding : trials.Report.Findings)
        finding.Pass = kHostChangesPass;
    // Report is a member, not a local variable, so without the move it would be copied.
    return std::move(trials.Report);
}

std::string ChangeTrialLine(const ChangeTrial& trial)
{
    std::string line = "'" + FourCCText(trial.Selector) + "' of " +
                       (trial.Object == trial.Device ? "device " : "stream ") +
                       std::to_string(trial.Object) + (trial.Back ? " set back to " : " set to ") +
                       trial.Value + (trial.Aborted ? " (the host aborting)" : "") + ": ";
    // A refused trial ends here, without the value read afterwards.
    if (trial.Status != kAudioHardwareNoError)
        return line + "refused with " + StatusText(trial.Status);
    // An aborted trial with one request reads "accepted, 1 configuration change asked for,
    // aborted; reads ..." and ends with "as set" only if the bytes matched.
    line += "accepted, ";
    if (trial.Requests == 0)
        line += "no configuration change asked for";
    else
        line += Counted(trial.Requests, "configuration change", "configuration changes") +
                " asked for, " +
                (trial.Aborted
                     ? std::string("aborted")
                     : std::to_string(trial.Performed) + " performed" +
                           (trial.PerformStatus != kAudioHardwareNoError
                                ? " (Perform returned " + StatusText(trial.PerformStatus) + ")"
                                : std::string()));
    return line + "; reads " + trial.ReadBack + (trial.Matches ? " as set" : "");
}

nlohmann::json ChangeTrialJson(const ChangeTrial& trial)
{
    nlohmann::json json = {{"device", trial.Device},
                           {"object", trial.Object},
                           {"property", FourCCText(trial.Selector)},
                           {"value", trial.Value},
                           {"back", trial.Back},
                           {"listed", trial.Listed},
                           {"host_aborts", trial.Aborted},
                           {"status", StatusText(trial.Status)},
                           {"requests", trial.Requests},
                           {"performed", trial.Performed},
                           {"reads", trial.ReadBack},
                           {"matches", trial.Matches}};
    // Left out when nothing was performed, because PerformStatus then comes from no call.
    if (trial.Performed > 0)
        json["perform_status"] = StatusText(trial.PerformStatus);
    return json;
}

}  // namespace halhost
