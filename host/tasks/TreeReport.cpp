/*
 * Renders one ObjectTree in two forms that share no formatting code. TreeJson assembles nested
 * JSON values from small builders, one for each kind of node, and serializes them at the end;
 * TreeText streams indented lines in tree order. The JSON form carries more detail, such as the
 * available formats and sample rates, while the text form keeps to a summary. Text output passes
 * plug-in strings through EscapeControls because it may reach a terminal, whereas the JSON
 * builders hand strings over unchanged. A new node field has to be added to both forms by hand.
 */
#include "tasks/TreeReport.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

#include "core/TerminalText.hpp"
#include "props/FourCC.hpp"
#include "props/ValueCodec.hpp"
#include "props/ValueJson.hpp"

namespace halhost
{
namespace
{

using nlohmann::json;

json CustomJson(const std::vector<CustomProperty>& custom)
{
    // Starting from json::array() matters for an empty list: a default json value would print as
    // null, while this prints as []. The other list builders here do the same.
    json list = json::array();
    for (const CustomProperty& property : custom)
    {
        json item{{"selector", CodeJson(property.Selector)}, {"type", CodeJson(property.DataType)}};
        // An unreadable property stays in the list with a null value, so a reader can tell it from
        // an empty string and from a property that does not exist.
        item["value"] = property.Text ? json(*property.Text) : json(nullptr);
        list.push_back(item);
    }
    return list;
}

// Holds the stream IDs themselves, where ScopeText prints just how many there are.
json ScopeJson(const ScopeNode& scope)
{
    return json{{"streams", scope.Streams},
                {"latency", scope.Latency},
                {"safety_offset", scope.SafetyOffset},
                {"can_be_default", scope.CanBeDefault},
                {"can_be_default_for_system", scope.CanBeDefaultForSystem},
                {"stereo_channels", scope.StereoChannels}};
}

// Direction 1 is reported as input and any other number as output, the same test that TreeText
// uses. Both format lists are gathered first and then placed under their own keys.
json StreamJson(const StreamNode& s)
{
    json formats = json::array();
    for (const auto& f : s.PhysicalFormats)
        formats.push_back(RangedFormatJson(f));
    json virtualFormats = json::array();
    for (const auto& f : s.VirtualFormats)
        virtualFormats.push_back(RangedFormatJson(f));
    return json{{"id", s.ID},
                {"direction", s.Direction == 1 ? "input" : "output"},
                {"starting_channel", s.StartingChannel},
                {"latency", s.Latency},
                {"terminal_type", CodeJson(s.TerminalType)},
                {"active", s.IsActive},
                {"physical_format", FormatJson(s.PhysicalFormat)},
                {"virtual_format", FormatJson(s.VirtualFormat)},
                {"available_physical_formats", formats},
                {"available_virtual_formats", virtualFormats}};
}

// The value keys are added just when the control has them, so a missing key means "does not
// apply". A control with nothing but a BoolValue gets "value" and no "scalar", "decibels" or
// "decibel_range".
json ControlJson(const ControlNode& c)
{
    json item{{"id", c.ID},
              {"class", CodeJson(c.Class)},
              {"base_class", CodeJson(c.BaseClass)},
              {"scope", CodeJson(c.Scope)},
              {"element", c.Element}};
    if (c.Scalar)
        item["scalar"] = NumberJson(*c.Scalar);
    if (c.Decibels)
        item["decibels"] = NumberJson(*c.Decibels);
    if (c.DecibelRange)
        item["decibel_range"] = RangeJson(*c.DecibelRange);
    if (c.BoolValue)
        item["value"] = *c.BoolValue;
    return item;
}

// Covers owned objects that have no builder of their own; it serves both the plug-in's list and
// each device's list, so the two have the same shape.
json OthersJson(const std::vector<OtherNode>& others)
{
    json list = json::array();
    for (const OtherNode& other : others)
        list.push_back(json{{"id", other.ID},
                            {"class", CodeJson(other.Class)},
                            {"base_class", CodeJson(other.BaseClass)},
                            {"name", other.Name}});
    return list;
}

// Both "input" and "output" are present even for a device with one direction, unlike in TreeText,
// so readers of the JSON can rely on the keys. The clock domain appears twice, as the plain number
// and in its code form.
json DeviceJson(const DeviceNode& d)
{
    json rates = json::array();
    for (const auto& r : d.SampleRates)
        rates.push_back(RangeJson(r));
    json streams = json::array();
    for (const auto& s : d.Streams)
        streams.push_back(StreamJson(s));
    json controls = json::array();
    for (const auto& c : d.Controls)
        controls.push_back(ControlJson(c));
    return json{{"id", d.ID},
                {"class", CodeJson(d.Class)},
                {"name", d.Name},
                {"manufacturer", d.Manufacturer},
                {"uid", d.UID},
                {"model_uid", d.ModelUID},
                {"direction", d.DirectionText()},
                {"hidden", d.Hidden},
                {"alive", d.Alive},
                {"running", d.Running},
                {"transport_type", CodeJson(d.TransportType)},
                {"sample_rate", d.SampleRate},
                {"sample_rates", rates},
                {"zero_time_stamp_period", d.ZeroTimeStampPeriod},
                {"clock_domain", d.ClockDomain},
                {"clock_domain_code", CodeJson(d.ClockDomain)},
                {"clock_algorithm", CodeJson(d.ClockAlgorithm)},
                {"clock_is_stable", d.ClockIsStable},
                {"related_devices", d.Related},
                {"input", ScopeJson(d.Input)},
                {"output", ScopeJson(d.Output)},
                {"streams", streams},
                {"controls", controls},
                {"others", OthersJson(d.Others)},
                {"custom", CustomJson(d.Custom)}};
}

// The indent comes from the caller because the lines appear at two depths: two spaces under the
// plug-in and four under a device. Quotes surround real text alone, so a value that reads
// (unreadable) stays distinct from the bare marker.
void CustomText(std::ostringstream& out,
                const std::vector<CustomProperty>& custom,
                const char* indent)
{
    for (const CustomProperty& property : custom)
        out << indent << "custom " << CodeText(property.Selector) << " ("
            << CodeText(property.DataType) << "): "
            << (property.Text ? "\"" + EscapeControls(*property.Text) + "\"" : "(unreadable)")
            << "\n";
}

// The name comes from the plug-in and is escaped before printing; the class codes go through
// CodeText.
void OthersText(std::ostringstream& out, const std::vector<OtherNode>& others, const char* indent)
{
    for (const OtherNode& other : others)
        out << indent << "object " << other.ID << " class " << CodeText(other.Class) << " (base "
            << CodeText(other.BaseClass) << ") \"" << EscapeControls(other.Name) << "\"\n";
}

// Called just for a direction the device has, so a missing input or output line means the device
// lacks that side.
void ScopeText(std::ostringstream& out, const char* name, const ScopeNode& scope)
{
    out << "    " << name << ": latency " << scope.Latency << ", safety offset "
        << scope.SafetyOffset << ", can be default " << (scope.CanBeDefault ? "yes" : "no")
        << ", for system sounds " << (scope.CanBeDefaultForSystem ? "yes" : "no") << ", streams "
        << scope.Streams.size() << "\n";
}

}  // namespace

// "devices" occurs at two levels: under "plugin" it is the plug-in's list of IDs, and at the top
// level it holds the full device nodes. Comparing them shows an ID that was listed but has no node
// in the tree.
std::string TreeJson(const BundleInfo& bundle, const ObjectTree& tree)
{
    json devices = json::array();
    for (const DeviceNode& device : tree.Devices)
        devices.push_back(DeviceJson(device));
    // The nested braces become JSON objects because each inner pair starts with a string key. An
    // entry that is not such a pair would turn its whole level into an array.
    json document{{"bundle", {{"path", bundle.Bundle.string()}, {"identifier", bundle.Identifier}}},
                  {"plugin",
                   {{"id", kAudioObjectPlugInObject},
                    {"class", CodeJson(tree.PlugIn.Class)},
                    {"base_class", CodeJson(tree.PlugIn.BaseClass)},
                    {"manufacturer", tree.PlugIn.Manufacturer},
                    {"resource_bundle", tree.PlugIn.ResourceBundle},
                    {"devices", tree.PlugIn.DeviceIDs},
                    {"owned", tree.PlugIn.Owned},
                    {"others", OthersJson(tree.PlugIn.Others)},
                    {"custom", CustomJson(tree.PlugIn.Custom)}}},
                  {"devices", devices}};
    return JsonText(document, 2) + "\n";
}

// Plug-in lines come first and then one block for each device, with the indent showing the level.
// The plug-in's object number is written as 1, which is the value of kAudioObjectPlugInObject.
std::string TreeText(const BundleInfo& bundle, const ObjectTree& tree)
{
    std::ostringstream out;
    out << "bundle " << EscapeControls(bundle.Bundle.string()) << " ("
        << EscapeControls(bundle.Identifier) << ")\n";
    out << "plug-in object 1: class " << CodeText(tree.PlugIn.Class) << ", manufacturer \""
        << EscapeControls(tree.PlugIn.Manufacturer) << "\", " << tree.PlugIn.DeviceIDs.size()
        << " device(s)\n";
    CustomText(out, tree.PlugIn.Custom, "  ");
    OthersText(out, tree.PlugIn.Others, "  ");
    // Says outright that the list is empty, so that no devices cannot be mistaken for output that
    // was cut short.
    if (tree.Devices.empty())
        out << "  (no devices published)\n";
    for (const DeviceNode& d : tree.Devices)
    {
        out << "  device " << d.ID << " \"" << EscapeControls(d.Name) << "\" uid "
            << EscapeControls(d.UID) << "\n";
        // Numbers use the stream's default of six significant digits: a rate of 48000.0 prints as
        // 48000, and a control's scalar of 0.123456789 would print as 0.123457.
        out << "    " << d.DirectionText() << (d.Hidden ? ", hidden" : ", visible")
            << (d.Running ? ", running" : ", stopped") << ", " << d.SampleRate << " Hz"
            << ", zero time stamp period " << d.ZeroTimeStampPeriod << ", clock domain "
            << CodeText(d.ClockDomain) << ", manufacturer \"" << EscapeControls(d.Manufacturer)
            << "\", model " << EscapeControls(d.ModelUID) << "\n";
        if (d.HasInput())
            ScopeText(out, "input", d.Input);
        if (d.HasOutput())
            ScopeText(out, "output", d.Output);
        for (const StreamNode& s : d.Streams)
            out << "    stream " << s.ID << " (" << (s.Direction == 1 ? "input" : "output")
                << ", terminal " << CodeText(s.TerminalType) << ", "
                << (s.IsActive ? "active" : "inactive") << "): " << FormatText(s.PhysicalFormat)
                << "\n";
        for (const ControlNode& c : d.Controls)
        {
            out << "    control " << c.ID << " " << CodeText(c.Class) << " scope "
                << CodeText(c.Scope);
            // The parts join into one line. Scalar 0.5 with -6 decibels ends in ": scalar 0.5, -6
            // dB", while a control with a true BoolValue ends in ": on". A control with none of
            // the three shows just its class and scope.
            if (c.Scalar)
                out << ": scalar " << *c.Scalar;
            if (c.Decibels)
                out << ", " << *c.Decibels << " dB";
            if (c.BoolValue)
                out << ": " << (*c.BoolValue ? "on" : "off");
            out << "\n";
        }
        OthersText(out, d.Others, "    ");
        CustomText(out, d.Custom, "    ");
    }
    return out.str();
}

}  // namespace halhost
