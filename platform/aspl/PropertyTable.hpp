// PropertyTable.hpp: how a kit class declares its properties once (selector, scopes, kind,
// getter, optional setter), and the one routine that answers the five property calls from
// such a table with the kit's conventions. Internal to the kit; property calls run on the
// host's threads, never the IO thread.
#pragma once

#include <aspl/Object.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace aspl
{
namespace detail
{

// One property call's address, qualifier and (for in-out conversions) the caller's data.
struct PropertyRequest
{
    const AudioObjectPropertyAddress& Address;
    UInt32 QualifierDataSize = 0;
    const void* QualifierData = nullptr;
    UInt32 DataSize = 0;         // the caller's buffer size
    const void* Data = nullptr;  // the caller's buffer, may be null
};

// A property's answer before it is copied out: bytes for scalars, arrays and structs; text
// for CFString and CFURL values (created only when the data is actually fetched).
struct PropertyValue
{
    std::vector<UInt8> Bytes;
    std::string Text;
};

enum class PropertyKind
{
    Scalar,    // fixed size; a smaller buffer is BadPropertySize
    Array,     // elements; truncated to the buffer
    Struct,    // variable size; a smaller buffer is BadPropertySize
    CFString,  // a new CFStringRef (+1)
    CFURL,     // a new CFURLRef (+1); empty text gives null
};

using PropertyGetter =
    std::function<OSStatus(const Object&, const PropertyRequest&, PropertyValue&)>;
// Receives at least ElementSize bytes of data (Struct: all `size` bytes).
using PropertySetter =
    std::function<OSStatus(Object&, const PropertyRequest&, const void* data, UInt32 size)>;

struct PropertyEntry
{
    AudioObjectPropertySelector Selector = 0;
    PropertyKind Kind = PropertyKind::Scalar;
    UInt32 ElementSize = 0;
    bool InputOutputOnly = false;  // answered only in Input or Output scope
    PropertyGetter Get;
    PropertySetter Set;  // empty: read-only
};

// PropertyTable: entries by selector; a class's table starts as a copy of its base's.
class PropertyTable
{
public:
    PropertyTable() = default;

    const PropertyEntry* Find(AudioObjectPropertySelector selector) const;

    // Adds or replaces the entry for its selector.
    PropertyTable& Add(PropertyEntry entry);

    // A scalar of wire type W read by `get(const O&, const PropertyRequest&)` (any result
    // convertible to W) and optionally written by `set(O&, W)` returning OSStatus.
    template <typename W, typename O, typename GetFn>
    PropertyTable& Scalar(AudioObjectPropertySelector selector, GetFn get, bool ioOnly = false)
    {
        static_assert(std::is_trivially_copyable<W>::value, "scalars are copied as bytes");
        return Add({selector,
                    PropertyKind::Scalar,
                    UInt32(sizeof(W)),
                    ioOnly,
                    [get](const Object& self, const PropertyRequest& request,
                          PropertyValue& out) -> OSStatus
                    {
                        const W value = static_cast<W>(get(static_cast<const O&>(self), request));
                        out.Bytes.resize(sizeof(W));
                        std::memcpy(out.Bytes.data(), &value, sizeof(W));
                        return kAudioHardwareNoError;
                    },
                    {}});
    }

    template <typename W, typename O, typename GetFn, typename SetFn>
    PropertyTable& SettableScalar(AudioObjectPropertySelector selector,
                                  GetFn get,
                                  SetFn set,
                                  bool ioOnly = false)
    {
        Scalar<W, O>(selector, get, ioOnly);
        PropertyEntry entry = *Find(selector);
        entry.Set = [set](Object& self, const PropertyRequest&, const void* data,
                          UInt32) -> OSStatus
        {
            W value;
            std::memcpy(&value, data, sizeof(W));
            return set(static_cast<O&>(self), value);
        };
        return Add(std::move(entry));
    }

    // An array of E from `get(const O&, const PropertyRequest&)` returning std::vector<E>.
    template <typename E, typename O, typename GetFn>
    PropertyTable& Array(AudioObjectPropertySelector selector, GetFn get)
    {
        static_assert(std::is_trivially_copyable<E>::value, "elements are copied as bytes");
        return Add({selector,
                    PropertyKind::Array,
                    UInt32(sizeof(E)),
                    false,
                    [get](const Object& self, const PropertyRequest& request,
                          PropertyValue& out) -> OSStatus
                    {
                        const std::vector<E> items = get(static_cast<const O&>(self), request);
                        out.Bytes.resize(items.size() * sizeof(E));
                        if (!items.empty())
                            std::memcpy(out.Bytes.data(), items.data(), out.Bytes.size());
                        return kAudioHardwareNoError;
                    },
                    {}});
    }

    // A variable-size struct from `get(const O&, const PropertyRequest&)` returning bytes.
    template <typename O, typename GetFn>
    PropertyTable& Struct(AudioObjectPropertySelector selector, GetFn get, bool ioOnly = false)
    {
        return Add({selector,
                    PropertyKind::Struct,
                    1,
                    ioOnly,
                    [get](const Object& self, const PropertyRequest& request,
                          PropertyValue& out) -> OSStatus
                    {
                        out.Bytes = get(static_cast<const O&>(self), request);
                        return kAudioHardwareNoError;
                    },
                    {}});
    }

    // Text served as a new CFString (or CFURL) from `get(const O&, const PropertyRequest&)`.
    template <typename O, typename GetFn>
    PropertyTable& Text(AudioObjectPropertySelector selector,
                        GetFn get,
                        PropertyKind kind = PropertyKind::CFString)
    {
        return Add({selector,
                    kind,
                    UInt32(sizeof(CFTypeRef)),
                    false,
                    [get](const Object& self, const PropertyRequest& request,
                          PropertyValue& out) -> OSStatus
                    {
                        out.Text = get(static_cast<const O&>(self), request);
                        return kAudioHardwareNoError;
                    },
                    {}});
    }

private:
    std::vector<PropertyEntry> entries_;
};

// True when the entry answers in this scope.
bool ScopeAllowed(const PropertyEntry& entry, AudioObjectPropertyScope scope);

// The size GetPropertyData would report for the whole value.
OSStatus EntryDataSize(const PropertyEntry& entry,
                       const Object& self,
                       const PropertyRequest& request,
                       UInt32& outSize);

// Copies the value into the caller's buffer with the kit's conventions.
OSStatus EntryGetData(const PropertyEntry& entry,
                      const Object& self,
                      const PropertyRequest& request,
                      UInt32 inDataSize,
                      UInt32* outDataSize,
                      void* outData);

// Writes the value; never reads beyond inDataSize bytes.
OSStatus EntrySetData(const PropertyEntry& entry,
                      Object& self,
                      const PropertyRequest& request,
                      UInt32 inDataSize,
                      const void* inData);

}  // namespace detail
}  // namespace aspl
