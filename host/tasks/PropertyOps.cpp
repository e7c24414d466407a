/*
 * Turns a property target given as text into a concrete object, address and value type, then reads
 * or writes through that resolution. ResolveProperty comes first, because reading, writing and
 * waiting all take the ResolvedProperty it returns and do not look the names up again. The
 * resolved type picks one of two paths: CF references travel as objects and are shown as text,
 * while other types travel as raw bytes through the codec. Failures leave as HostError, with
 * Lookup for something that cannot be found and Value for a read or write that did not work.
 */
#include "tasks/PropertyOps.hpp"

#include <numeric>

#include "core/CfRef.hpp"
#include "core/HostError.hpp"
#include "core/Numbers.hpp"
#include "core/TerminalText.hpp"
#include "props/FourCC.hpp"
#include "props/ValueJson.hpp"

namespace halhost
{
namespace
{

// Takes the four-character form or the long word, matched exactly, so "Input" with a capital gives
// nothing. ResolveProperty turns that nothing into a lookup error instead of assuming the global
// scope.
std::optional<AudioObjectPropertyScope> ParseScope(const std::string& text)
{
    if (text == "glob" || text == "global")
        return kAudioObjectPropertyScopeGlobal;
    if (text == "inpt" || text == "input")
        return kAudioObjectPropertyScopeInput;
    if (text == "outp" || text == "output")
        return kAudioObjectPropertyScopeOutput;
    return std::nullopt;
}

// Marks the selectors that ResolveProperty may pass from a device to one of its controls. A
// selector outside this list has to exist on the named object itself.
bool IsControlSelector(AudioObjectPropertySelector selector)
{
    switch (selector)
    {
        case kAudioControlPropertyScope:
        case kAudioControlPropertyElement:
        case kAudioLevelControlPropertyScalarValue:
        case kAudioLevelControlPropertyDecibelValue:
        case kAudioLevelControlPropertyDecibelRange:
        case kAudioBooleanControlPropertyValue:
            return true;
        default:
            return false;
    }
}

std::string ObjectName(AudioObjectID object)
{
    return "object " + std::to_string(object);
}

// A device's control that has the property, preferring one in the asked scope; nothing when
// none has it.
std::optional<ControlNode> ControlFor(const Session& session,
                                      AudioObjectID device,
                                      const AudioObjectPropertyAddress& address)
{
    const ObjectTree tree = session.Tree();
    // The node points into the local tree, so the tree must stay alive through the loop; the
    // chosen control is returned by value for the same reason.
    const DeviceNode* node = tree.FindDevice(device);
    if (node == nullptr)
        return std::nullopt;
    const auto controlAddress = Address(address.mSelector);
    std::optional<ControlNode> any;
    for (const ControlNode& control : node->Controls)
    {
        if (!session.Access().Has(control.ID, controlAddress))
            continue;
        // A global address takes the first control in tree order that has the property. Another
        // scope needs an exact match: asking for input on a device whose one volume control is in
        // the output scope finds nothing.
        if (address.mScope == kAudioObjectPropertyScopeGlobal || control.Scope == address.mScope)
            return control;
        if (!any)
            any = control;
    }
    return address.mScope == kAudioObjectPropertyScopeGlobal ? any : std::nullopt;
}

// The object's own custom property list is asked before the built-in table, so a type declared by
// the plug-in wins for its selector. A custom type that CustomValueType does not know falls
// through to the table, and a selector unknown there too is treated as raw bytes.
ValueType TypeOf(const Session& session, AudioObjectID object, AudioObjectPropertySelector selector)
{
    for (const CustomProperty& custom : ReadCustomProperties(session.Access(), object))
        if (custom.Selector == selector)
            if (auto type = CustomValueType(custom.DataType))
                return *type;
    return BuiltInValueType(selector).value_or(ValueType::Bytes);
}

// Puts one space between words and none at the ends: {"Living", "Room"} becomes "Living Room", and
// an empty list becomes an empty text. WriteProperty uses it both as the CFString to write and in
// its messages.
std::string Joined(const std::vector<std::string>& values)
{
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? " " : "") + values[i];
    return text;
}

}  // namespace

std::optional<AudioObjectPropertySelector> ControlValueSelector(const std::string& name)
{
    if (name == "volume")
        return kAudioLevelControlPropertyScalarValue;
    if (name == "volume-db")
        return kAudioLevelControlPropertyDecibelValue;
    if (name == "mute")
        return kAudioBooleanControlPropertyValue;
    return std::nullopt;
}

// Turns the session's kAudioObjectUnknown answer into an exception, so callers can use the
// returned ID without checking it.
AudioObjectID RequireObject(const Session& session,
                            const std::string& text,
                            std::chrono::milliseconds wait)
{
    const AudioObjectID id = session.WaitForObject(text, wait);
    if (id == kAudioObjectUnknown)
        throw HostError(
            ExitCode::Lookup,
            "unknown object \"" + text + "\" (not an object ID, a device UID or a device's name)");
    return id;
}

ResolvedProperty ResolveProperty(const Session& session,
                                 const PropertyTarget& target,
                                 std::chrono::milliseconds wait)
{
    // The control words go first because "mute" is itself four characters long and could otherwise
    // be taken as a literal selector code. Later steps also use `named` to tell a friendly word
    // from a code.
    const auto named = ControlValueSelector(target.Selector);
    const auto selector = named ? named : ParseFourCC(target.Selector);
    if (!selector)
        throw HostError(ExitCode::Lookup, "unknown selector \"" + EscapeControls(target.Selector) +
                                              "\" (not a four-character code, nor volume, "
                                              "volume-db or mute)");
    // Selector and scope are checked before RequireObject, so a mistyped word fails at once
    // instead of after the full wait for a late device.
    auto scope = ParseScope(target.Scope);
    if (!scope)
        throw HostError(ExitCode::Lookup, "unknown scope \"" + target.Scope + "\"");
    ResolvedProperty property;
    property.Object = RequireObject(session, target.Object, wait);
    // Narrows the scope for friendly words alone; a typed code such as 'lcsv' keeps the scope it
    // was given. With an output-only device, "volume" becomes output scope, so ControlFor insists
    // on an output control. A device with both directions, or with neither, stays global and gets
    // the first matching control.
    if (named && *scope == kAudioObjectPropertyScopeGlobal)
    {
        // A control named as a client names it: in the direction the device has.
        const ObjectTree tree = session.Tree();
        if (const DeviceNode* device = tree.FindDevice(property.Object))
        {
            if (device->HasInput() && !device->HasOutput())
                scope = kAudioObjectPropertyScopeInput;
            else if (device->HasOutput() && !device->HasInput())
                scope = kAudioObjectPropertyScopeOutput;
        }
    }
    property.Address = AudioObjectPropertyAddress{*selector, *scope, target.Element};
    // The named object is asked first, so naming a control directly works without any redirection.
    // The search through a device's controls runs just when that fails and the selector is a
    // control one.
    if (!session.Access().Has(property.Object, property.Address) && IsControlSelector(*selector))
    {
        if (const auto control = ControlFor(session, property.Object, property.Address))
        {
            // The device ID has to be saved before Object is overwritten with the control's ID,
            // since the device name lookup below depends on it.
            property.Device = property.Object;
            property.ControlClass = control->Class;
            property.Object = control->ID;
            // The scope and element asked for have done their work in choosing the control. The
            // control is then addressed with the same plain address that ControlFor tested it
            // with.
            property.Address = Address(*selector);
        }
    }
    // Built after the redirection, so messages name the object that really answers, which may be
    // the control and not the device typed.
    property.Name = "'" + FourCCText(*selector) + "' of " + ObjectName(property.Object);
    // Asked again because Object and Address may have changed above. The message repeats the scope
    // as the user typed it, not the narrowed one.
    if (!session.Access().Has(property.Object, property.Address))
        throw HostError(ExitCode::Lookup, ObjectName(property.Object) + " (\"" + target.Object +
                                              "\") has no property '" + FourCCText(*selector) +
                                              "' in scope '" + target.Scope + "'");
    property.Type = TypeOf(session, property.Object, *selector);
    // For a redirected property the saved device is looked up, otherwise the object itself. An
    // object that is not a device, such as a stream, leaves DeviceName empty.
    const ObjectTree tree = session.Tree();
    if (const DeviceNode* device = tree.FindDevice(
            property.Device != kAudioObjectUnknown ? property.Device : property.Object))
        property.DeviceName = device->Name;
    return property;
}

PropertyValue ReadPropertyValue(const Session& session, const ResolvedProperty& property)
{
    PropertyValue value;
    value.Type = property.Type;
    if (IsCfReference(property.Type))
    {
        auto [status, object] = session.Access().CopyObject(property.Object, property.Address);
        // Ownership is taken before the status is looked at, so a reference that came along with
        // an error is still held by an owner when the exception leaves.
        CfRef<CFTypeRef> owned(object);
        if (status != 0)
            throw HostError(ExitCode::Value,
                            "reading " + property.Name + " failed with " + StatusText(status));
        // Another kind of object where a string is documented is the plug-in's wrong answer,
        // not a string to show.
        if (owned && property.Type == ValueType::CFString &&
            CFGetTypeID(owned.Get()) != CFStringGetTypeID())
            throw HostError(ExitCode::Value, "reading " + property.Name +
                                                 ": the plug-in answered a CF object of "
                                                 "type ID " +
                                                 std::to_string(CFGetTypeID(owned.Get())) +
                                                 " where a CFString (type ID " +
                                                 std::to_string(CFStringGetTypeID()) +
                                                 ") is documented");
        value.CfText = DecodeCfValue(owned.Get());
        return value;
    }
    PropertyData data = session.Access().Read(property.Object, property.Address);
    // Checked before the general status test so that an oversized claim gets its own message with
    // both byte counts.
    if (data.TooLarge())
        throw HostError(ExitCode::Value, "reading " + property.Name + ": the plug-in claimed " +
                                             std::to_string(data.Claimed) + " bytes, above the " +
                                             std::to_string(kMostPropertyBytes) +
                                             " any answer may have; not read");
    if (!data.Ok())
        throw HostError(ExitCode::Value,
                        "reading " + property.Name + " failed with " + StatusText(data.Status));
    value.Bytes = std::move(data.Bytes);
    return value;
}

// The type decides which field counts: CfText for CF references, Bytes for the rest. ValueJson
// makes the same choice, so a PropertyValue must carry the type it was read with.
std::string ValueText(const PropertyValue& value)
{
    return IsCfReference(value.Type) ? value.CfText : DecodeValue(value.Type, value.Bytes);
}

nlohmann::json ValueJson(const PropertyValue& value)
{
    if (IsCfReference(value.Type))
        return value.CfText;
    return DecodeValueJson(value.Type, value.Bytes);
}

std::string ReadProperty(const Session& session, const ResolvedProperty& property)
{
    return ValueText(ReadPropertyValue(session, property));
}

void WriteProperty(Session& session,
                   const ResolvedProperty& property,
                   const std::vector<std::string>& values)
{
    // An empty answer and a plain false are handled alike: nothing is written unless the plug-in
    // says the property is settable.
    const auto settable = session.Access().IsSettable(property.Object, property.Address);
    if (!settable || !*settable)
        throw HostError(ExitCode::Value, property.Name + " is not settable");
    OSStatus status = 0;
    const std::string text = Joined(values);
    if (IsCfReference(property.Type))
    {
        if (property.Type == ValueType::CFURL)
            throw HostError(ExitCode::Value, property.Name + ": URLs cannot be set here");
        CfRef<CFStringRef> string = MakeCfString(text);
        if (!string)
            throw HostError(ExitCode::Value, "value for " + property.Name + " is not valid UTF-8");
        // The payload of a CF property is the reference itself, so the address and size of this
        // pointer are passed, not the characters. `string` keeps the object alive during the call.
        const CFStringRef ref = string.Get();
        status = session.Access().Write(property.Object, property.Address, &ref, sizeof ref);
    }
    else
    {
        // The words are passed separately here, not joined, so a type with several numbers can be
        // encoded from several arguments. Nothing reaches the plug-in when the encoding fails.
        const auto bytes = EncodeValue(property.Type, values);
        if (!bytes)
        {
            // A word that reads as a number but not a finite one says so.
            std::string why;
            for (const std::string& value : values)
                if (CheckNumber(value) == NumberProblem::NotFinite)
                    why = " (" + EscapeControls(value) + " is not a finite number)";
            throw HostError(ExitCode::Value, "value \"" + EscapeControls(text) + "\" is not a " +
                                                 ValueTypeName(property.Type) + " for " +
                                                 property.Name + why);
        }
        status = session.Access().Write(property.Object, property.Address, bytes->data(),
                                        static_cast<UInt32>(bytes->size()));
    }
    if (status != 0)
        throw HostError(ExitCode::Value, "the plug-in refused " + property.Name + " = \"" + text +
                                             "\": " + StatusText(status));
    // A setter may have asked for a configuration change; let the control thread carry it out.
    session.WaitIdle(std::chrono::seconds(10));
}

// `writesBefore` must be the storage write count from before the value was set. A count taken
// later could already include the write being waited for, and the wait would then run on to its
// deadline.
bool WaitForCustomValue(Session& session,
                        const ResolvedProperty& property,
                        const std::string& text,
                        std::uint64_t writesBefore,
                        std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto left = [&]
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    };
    // The plug-in takes the value on its own thread and stores it after: each storage write is
    // a moment to look again.
    std::uint64_t writes = writesBefore;
    for (;;)
    {
        // The value is read before the clock is checked, so even a wait of zero gets one look. A
        // failed read throws out of the loop instead of counting as "not yet".
        const std::string value = ReadProperty(session, property);
        // Seeing the text is not enough: success also needs a storage write newer than
        // `writesBefore`. The time left can be negative by now, so it is raised to zero before it
        // is used as a wait.
        if (value.find(text) != std::string::npos)
            return session.StorageWrites() > writesBefore ||
                   session.WaitForStorageWrite(writesBefore,
                                               std::max(left(), std::chrono::milliseconds(0)));
        if (left().count() <= 0)
            return false;
        // Wakes on a new storage write or after 50 ms at most, so a value that changes without
        // being stored is noticed too. With 20 ms left it waits 20, not 50.
        session.WaitForStorageWrite(writes, std::min(left(), std::chrono::milliseconds(50)));
        writes = session.StorageWrites();
    }
}

}  // namespace halhost
