/*
 * Produces findings about property calls in two independent ways. One turns an existing log of
 * buffer faults into findings and makes no calls itself. The other makes qualified calls and
 * compares each answer with what is already known: UID translations with the devices in the tree,
 * and owned objects by class with the owner's unqualified answer. A refused qualified call is
 * itself a finding, whereas a refused unqualified read leaves nothing to compare with and ends
 * that check.
 */
#include "rules/CallRules.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "core/CfRef.hpp"
#include "props/FourCC.hpp"

namespace halhost
{
namespace
{

// Asks for one UID and adds at most one finding, since each failed stage returns. `about` is the
// object the finding is filed under; it is separate from `expected` because a UID of no device
// expects object 0, which could not be named as the culprit.
void CheckTranslation(const PropertyAccess& access,
                      const std::string& uid,
                      AudioObjectID expected,
                      AudioObjectID about,
                      std::vector<Finding>& findings)
{
    const AudioObjectPropertyAddress address = Address(kAudioPlugInPropertyTranslateUIDToDevice);
    const std::string call = PropertyCallText("GetPropertyData", address, true);
    const std::string asked = "given \"" + uid + "\"";
    const std::string wanted = expected == kAudioObjectUnknown
                                   ? "no device has this UID: expected kAudioObjectUnknown (0)"
                                   : "expected device " + std::to_string(expected);
    CfRef<CFStringRef> text = MakeCfString(uid);
    if (!text)
        return;
    // The qualifier is the address of a variable holding the reference, not the reference itself,
    // hence this local. `text` keeps the string alive until the call returns.
    const CFStringRef qualifier = text.Get();
    const PropertyData data =
        access.Read(kAudioObjectPlugInObject, address, &qualifier, sizeof qualifier);
    // An error is a finding for the unused UID too: there the expected answer is a successful call
    // giving 0.
    if (!data.Ok())
    {
        findings.push_back({Rule::UidTranslation, about, call,
                            asked + " it returned " + StatusText(data.Status) + "; " + wanted});
        return;
    }
    // The exact size is required before the copy below, which would otherwise read past a short
    // answer.
    if (data.Bytes.size() != sizeof(AudioObjectID))
    {
        findings.push_back({Rule::UidTranslation, about, call,
                            asked + " it answered " + std::to_string(data.Bytes.size()) +
                                " bytes, not one AudioObjectID; " + wanted});
        return;
    }
    AudioObjectID answered = kAudioObjectUnknown;
    std::memcpy(&answered, data.Bytes.data(), sizeof answered);
    if (answered != expected)
        findings.push_back({Rule::UidTranslation, about, call,
                            asked + " it answered " + std::to_string(answered) + "; " + wanted});
}

void CheckUidTranslations(const PropertyAccess& access,
                          const ObjectTree& tree,
                          std::vector<Finding>& findings)
{
    // With no devices nothing is asked, not even whether the property exists.
    if (tree.Devices.empty())
        return;
    if (!access.Has(kAudioObjectPlugInObject, Address(kAudioPlugInPropertyTranslateUIDToDevice)))
    {
        findings.push_back({Rule::UidTranslation, kAudioObjectPlugInObject,
                            "HasProperty 'uidd' 'glob' 0",
                            "the plug-in has no 'uidd'; the host finds devices by UID with it"});
        return;
    }
    // Counts how many devices carry each UID. With UIDs A, A and B the counts are 2 and 1, so only
    // B is asked for below. An empty UID is counted but not asked for.
    std::map<std::string, int> uses;
    for (const DeviceNode& device : tree.Devices)
        ++uses[device.UID];
    // A UID two devices share cannot translate to both; uid-unique names it.
    for (const DeviceNode& device : tree.Devices)
        if (!device.UID.empty() && uses[device.UID] == 1)
            CheckTranslation(access, device.UID, device.ID, device.ID, findings);
    // Lengthened until no device has it: if one device carried exactly this text, the UID asked
    // would end in one "!". The loop ends because the devices are finite in number, and count()
    // looks a key up without inserting it.
    std::string none = "hal-host: a UID of no device";
    while (uses.count(none) != 0)
        none += "!";
    CheckTranslation(access, none, kAudioObjectUnknown, kAudioObjectPlugInObject, findings);
}

bool Contains(const std::vector<AudioObjectID>& ids, AudioObjectID id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// 'ownd' of `owner` given each class in `classes`: every owned object whose class or base
// class is the one asked for must be there, and nothing 'ownd' does not list. (Whether the
// answer also holds objects of other classes is not judged: the kit ignores the qualifier.)
void CheckOwnedByClass(const PropertyAccess& access,
                       AudioObjectID owner,
                       std::vector<AudioClassID> classes,
                       std::vector<Finding>& findings)
{
    // The read without a qualifier is the reference for the rest. `classes` is a by-value copy
    // because the classes found among the owned objects are added to it.
    const AudioObjectPropertyAddress address = Address(kAudioObjectPropertyOwnedObjects);
    if (!access.Has(owner, address))
        return;
    const PropertyData all = access.Read(owner, address);
    if (!all.Ok())
        return;
    // The division drops a trailing partial ID, so 10 bytes give two IDs and the copy stays within
    // the answer. The empty case skips memcpy, as data() may then be null.
    std::vector<AudioObjectID> owned(all.Bytes.size() / sizeof(AudioObjectID));
    if (!owned.empty())
        std::memcpy(owned.data(), all.Bytes.data(), owned.size() * sizeof(AudioObjectID));
    std::map<AudioObjectID, std::pair<AudioClassID, AudioClassID>> classOf;
    for (AudioObjectID id : owned)
    {
        // A class that cannot be read becomes 0, which is not added to the classes asked for.
        const AudioClassID klass =
            access.Scalar<AudioClassID>(id, Address(kAudioObjectPropertyClass)).value_or(0);
        const AudioClassID base =
            access.Scalar<AudioClassID>(id, Address(kAudioObjectPropertyBaseClass)).value_or(0);
        classOf[id] = {klass, base};
        // Each class is added once, and base classes are not added, only matched against. Take a
        // control answering class 'vlme' and base 'levl': the list gains 'vlme', and the object is
        // required in that answer. It is not required when 'actl' is asked for, since neither of
        // its two codes equals that.
        if (klass != 0 && std::find(classes.begin(), classes.end(), klass) == classes.end())
            classes.push_back(klass);
    }
    const std::string call = PropertyCallText("GetPropertyData", address, true);
    for (const AudioClassID wanted : classes)
    {
        const std::string given = "given class " + CodeText(wanted);
        const PropertyData data = access.Read(owner, address, &wanted, sizeof wanted);
        // Moves on to the next class, so one refused class does not hide the others.
        if (!data.Ok())
        {
            findings.push_back({Rule::OwnedByClass, owner, call,
                                given + " it returned " + StatusText(data.Status) +
                                    "; without a qualifier it answers " + IdsText(owned)});
            continue;
        }
        std::vector<AudioObjectID> answered(data.Bytes.size() / sizeof(AudioObjectID));
        if (!answered.empty())
            std::memcpy(answered.data(), data.Bytes.data(),
                        answered.size() * sizeof(AudioObjectID));
        // Say 'ownd' lists 3, 4 and 5, only 3 is a stream, and the stream class is answered with 4
        // and 9. Then 3 is missing and 9 is foreign, while 4 passes because it is owned.
        std::vector<AudioObjectID> missing;
        std::vector<AudioObjectID> foreign;
        // Every owned ID was given an entry above, so the [] lookups here insert nothing.
        for (AudioObjectID id : owned)
            if ((classOf[id].first == wanted || classOf[id].second == wanted) &&
                !Contains(answered, id))
                missing.push_back(id);
        for (AudioObjectID id : answered)
            if (!Contains(owned, id))
                foreign.push_back(id);
        if (missing.empty() && foreign.empty())
            continue;
        std::string values = given + " it answered " + IdsText(answered);
        if (!missing.empty())
            values += "; missing " + IdsText(missing) + ", owned and of that class";
        if (!foreign.empty())
            values += "; " + IdsText(foreign) + " not in its 'ownd' (" + IdsText(owned) + ")";
        findings.push_back({Rule::OwnedByClass, owner, call, values});
    }
}

}  // namespace

std::vector<Finding> CallFaultFindings(const CallFaultLog& faults)
{
    std::vector<Finding> findings;
    for (const CallFault& fault : faults.Faults())
    {
        Finding finding;
        finding.Object = fault.Object;
        // A nonzero qualifier size is what marks the call as qualified in the text.
        finding.Call = PropertyCallText("GetPropertyData", fault.Address, fault.QualifierSize != 0);
        const std::string given = "given inDataSize " + std::to_string(fault.InSize);
        // Each kind sets both the rule and the values text, and there is no default. A new kind
        // needs its own case, or its finding would leave with neither set here.
        switch (fault.What)
        {
            case CallFault::Kind::SizeOverBuffer:
                finding.What = Rule::DataSizeOverBuffer;
                finding.Values = given + " it answered outDataSize " + std::to_string(fault.Used);
                break;
            case CallFault::Kind::WrotePastBuffer:
                finding.What = Rule::DataPastBuffer;
                finding.Values = given + " it changed " + std::to_string(fault.GuardChanged) +
                                 " of the " + std::to_string(PropertyAccess::kGuardBytes) +
                                 " bytes after the buffer";
                break;
            case CallFault::Kind::SizeDisagrees:
                finding.What = Rule::DataSizeMismatch;
                finding.Values = "GetPropertyDataSize answered " +
                                 std::to_string(fault.SizeAnswer) + " bytes (and again after); " +
                                 given + " the data call answered outDataSize " +
                                 std::to_string(fault.Used);
                break;
        }
        // Carries the log's count over, so a fault the log kept once with a count of 5 stays one
        // finding.
        finding.Count = fault.Count;
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::vector<Finding> CheckQualifiedCalls(const PropertyAccess& access, const ObjectTree& tree)
{
    std::vector<Finding> findings;
    CheckUidTranslations(access, tree, findings);
    // The starting classes are asked for even when the owner has no such object, so the answer for
    // a class with no members is exercised too. An ID in it that 'ownd' does not list is still a
    // finding.
    CheckOwnedByClass(access, kAudioObjectPlugInObject, {kAudioDeviceClassID}, findings);
    for (const DeviceNode& device : tree.Devices)
        CheckOwnedByClass(access, device.ID, {kAudioStreamClassID, kAudioControlClassID}, findings);
    return findings;
}

}  // namespace halhost
