// Object.cpp: identity, ownership, notifications, custom properties, and the property calls
// answered from the class's table and then from the custom properties.

#include <aspl/Object.hpp>

#include "PropertyTable.hpp"

#include <algorithm>

namespace aspl
{

namespace
{

// Gives an object its ID, tracks its owner and children, and answers the host's property calls.
// The constructor registers with the context's dispatcher and the destructor unregisters; a null
// context is replaced by a default one. A property call looks in the class's table first and turns
// to the custom properties only if the table has no entry for the selector. mutex_ guards the
// child list and the custom properties, while the owner ID is atomic because it is the parent that
// writes it.
std::shared_ptr<const Context> OrDefault(std::shared_ptr<const Context> context)
{
    return context ? std::move(context) : std::make_shared<Context>();
}

}  // namespace

// Registration goes through context_, so context_ has to be declared ahead of objectID_ in the
// class: members are initialised in declaration order, not in the order written here.
Object::Object(std::shared_ptr<const Context> context,
               const char* className,
               AudioObjectID objectID)
    : context_(OrDefault(std::move(context))),
      className_(className ? className : "Object"),
      objectID_(context_->Dispatcher->RegisterObject(*this, objectID))
{
}

Object::~Object()
{
    // Members are destroyed after this body has run, so context_ and its dispatcher are still
    // there to take the call.
    context_->Dispatcher->UnregisterObject(objectID_, *this);
}

std::shared_ptr<const Context> Object::GetContext() const
{
    return context_;
}

const char* Object::GetClassName() const
{
    return className_;
}

AudioClassID Object::GetClass() const
{
    return kAudioObjectClassID;
}

AudioClassID Object::GetBaseClass() const
{
    return kAudioObjectClassID;
}

bool Object::IsInstance(AudioClassID classID) const
{
    return classID == kAudioObjectClassID;
}

AudioObjectID Object::GetID() const
{
    return objectID_;
}

// Holds the ID of the last object that took this one through AddOwnedObject, and goes back to
// kAudioObjectUnknown when that same object removes it.
AudioObjectID Object::GetOwnerID() const
{
    return ownerID_.load();
}

bool Object::HasOwner() const
{
    return ownerID_.load() != kAudioObjectUnknown;
}

// Returns the children's IDs in the order they were added, after two filters. The IDs are a
// snapshot and do not keep the children alive once the lock is gone.
std::vector<AudioObjectID> Object::GetOwnedObjectIDs(AudioObjectPropertyScope scope,
                                                     AudioClassID classID) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AudioObjectID> ids;
    for (const OwnedObject& owned : owned_)
    {
        // A global query takes children of every scope, while any other scope needs an exact
        // match. With one child each under global, input and output, a global query gives three
        // IDs and an input query gives one: the child filed under global is left out.
        if (scope != kAudioObjectPropertyScopeGlobal && scope != owned.Scope)
            continue;
        // Zero means no class filter. IsInstance is used instead of comparing GetClass, so asking
        // for a base class also finds the classes derived from it.
        if (classID != 0 && !owned.Child->IsInstance(classID))
            continue;
        ids.push_back(owned.Child->GetID());
    }
    return ids;
}

// Takes shared ownership of the child and files it under a scope. Null and the object itself are
// ignored, and so is a child already in the list, which keeps the scope it was first added with.
void Object::AddOwnedObject(std::shared_ptr<Object> object, AudioObjectPropertyScope scope)
{
    if (!object || object.get() == this)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const OwnedObject& owned : owned_)
    {
        if (owned.Child == object)
            return;
    }
    // The owner has to be stored before the next line, which moves the pointer away and leaves it
    // empty.
    object->ownerID_.store(objectID_);
    owned_.push_back({std::move(object), scope});
}

// Drops this object's reference to the child with the given ID. An ID that is not in the list
// changes nothing.
void Object::RemoveOwnedObject(AudioObjectID objectID)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(owned_.begin(), owned_.end(),
                           [objectID](const OwnedObject& owned)
                           { return owned.Child->GetID() == objectID; });
    if (it == owned_.end())
        return;
    // The exchange below needs a variable it can write to, because on failure it stores the value
    // it found there. A local copy keeps objectID_ out of its reach.
    AudioObjectID self = objectID_;
    // Clears the owner only if it is still this object. If object 5 added the child and object 9
    // added it later, removal from 5 finds 9 and leaves it alone. It must come before the erase,
    // which invalidates the iterator.
    it->Child->ownerID_.compare_exchange_strong(self, kAudioObjectUnknown);
    owned_.erase(it);
}

void Object::NotifyPropertyChanged(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope,
                                   AudioObjectPropertyElement element) const
{
    NotifyPropertiesChanged({selector}, scope, element);
}

// Sends all selectors in one host call, each paired with the same scope and element. Without a
// host, or with an empty list, the change is dropped and not kept for later.
void Object::NotifyPropertiesChanged(std::vector<AudioObjectPropertySelector> selectors,
                                     AudioObjectPropertyScope scope,
                                     AudioObjectPropertyElement element) const
{
    // The pointer is loaded once, so the checks and the call below work on the same host even if
    // another thread changes it meanwhile.
    AudioServerPlugInHostRef host = context_->Host.load();
    if (!host || !host->PropertiesChanged || selectors.empty())
        return;
    std::vector<AudioObjectPropertyAddress> addresses;
    addresses.reserve(selectors.size());
    for (AudioObjectPropertySelector selector : selectors)
        addresses.push_back({selector, scope, element});
    host->PropertiesChanged(host, objectID_, UInt32(addresses.size()), addresses.data());
}

// Describes the custom properties in the form the host expects. The last field says that none of
// them takes a qualifier.
std::vector<AudioServerPlugInCustomPropertyInfo> Object::GetCustomProperties() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AudioServerPlugInCustomPropertyInfo> infos;
    for (const CustomProperty& property : customProperties_)
    {
        infos.push_back(
            {property.Selector, property.DataType, kAudioServerPlugInCustomPropertyDataTypeNone});
    }
    return infos;
}

// Wraps the string callbacks in the general property list form, so that both kinds of custom
// property share one list and one path through the property calls.
void Object::RegisterCustomProperty(AudioObjectPropertySelector selector,
                                    std::function<CFStringRef()> getter,
                                    std::function<void(CFStringRef)> setter)
{
    std::function<CFPropertyListRef()> get;
    std::function<void(CFPropertyListRef)> set;
    // An empty function has to stay empty. A wrapper around it would itself count as set, and the
    // later tests on Getter and Setter would take the property for readable or settable.
    if (getter)
        get = [getter = std::move(getter)]() -> CFPropertyListRef { return getter(); };
    // The value is handed on as it came: the setter checks its type.
    if (setter)
    {
        set = [setter = std::move(setter)](CFPropertyListRef value)
        { setter(static_cast<CFStringRef>(value)); };
    }
    AddCustomProperty(selector, kAudioServerPlugInCustomPropertyDataTypeCFString, std::move(get),
                      std::move(set));
}

void Object::RegisterCustomProperty(AudioObjectPropertySelector selector,
                                    std::function<CFPropertyListRef()> getter,
                                    std::function<void(CFPropertyListRef)> setter)
{
    AddCustomProperty(selector, kAudioServerPlugInCustomPropertyDataTypeCFPropertyList,
                      std::move(getter), std::move(setter));
}

// Adds a custom property or replaces the one with the same selector, so a selector occurs at most
// once in the list.
void Object::AddCustomProperty(AudioObjectPropertySelector selector,
                               AudioServerPlugInCustomPropertyDataType dataType,
                               std::function<CFPropertyListRef()> getter,
                               std::function<void(CFPropertyListRef)> setter)
{
    CustomProperty property{selector, dataType, std::move(getter), std::move(setter)};
    std::lock_guard<std::mutex> lock(mutex_);
    for (CustomProperty& existing : customProperties_)
    {
        if (existing.Selector == selector)
        {
            // The whole record is replaced, not merged: registering again without a setter makes a
            // property that was settable read-only.
            existing = std::move(property);
            return;
        }
    }
    customProperties_.push_back(std::move(property));
}

// Copies the property out so that callers can run its getter or setter after the lock is released.
// A callback run under mutex_ would deadlock if it used this object again, for instance to
// register another property, as std::mutex is not recursive.
bool Object::FindCustomProperty(AudioObjectPropertySelector selector, CustomProperty& out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const CustomProperty& property : customProperties_)
    {
        if (property.Selector == selector)
        {
            out = property;
            return true;
        }
    }
    return false;
}

// The table is built once, on first use, and shared by all objects of the class. That is why its
// entries capture no object and receive one as an argument instead. Derived classes start from a
// copy of this table and add their own entries.
const detail::PropertyTable& Object::GetPropertyTable() const
{
    static const detail::PropertyTable table = []
    {
        detail::PropertyTable t;
        t.Scalar<AudioClassID, Object>(kAudioObjectPropertyBaseClass,
                                       [](const Object& o, const auto&)
                                       { return o.GetBaseClass(); });
        t.Scalar<AudioClassID, Object>(kAudioObjectPropertyClass,
                                       [](const Object& o, const auto&) { return o.GetClass(); });
        t.Scalar<AudioObjectID, Object>(
            kAudioObjectPropertyOwner, [](const Object& o, const auto&) { return o.GetOwnerID(); });
        // The requested scope is passed on, so the host gets the same filtering as a direct
        // caller. The class filter stays at its default.
        t.Array<AudioObjectID, Object>(kAudioObjectPropertyOwnedObjects,
                                       [](const Object& o, const detail::PropertyRequest& r)
                                       { return o.GetOwnedObjectIDs(r.Address.mScope); });
        t.Array<AudioServerPlugInCustomPropertyInfo, Object>(
            kAudioObjectPropertyCustomPropertyInfoList,
            [](const Object& o, const auto&) { return o.GetCustomProperties(); });
        return t;
    }();
    return table;
}

/* Property calls */

Boolean Object::HasProperty(AudioObjectID, pid_t, const AudioObjectPropertyAddress* address) const
{
    if (!address)
        return false;
    // A table entry settles the answer. If its scope is refused the result is false, and the
    // custom properties are not asked.
    if (const detail::PropertyEntry* entry = GetPropertyTable().Find(address->mSelector))
        return detail::ScopeAllowed(*entry, address->mScope);
    // Custom properties are matched by selector alone; the scope and element of the address play
    // no part.
    CustomProperty custom;
    return FindCustomProperty(address->mSelector, custom);
}

OSStatus Object::IsPropertySettable(AudioObjectID,
                                    pid_t,
                                    const AudioObjectPropertyAddress* address,
                                    Boolean* outIsSettable) const
{
    if (!address)
        return kAudioHardwareIllegalOperationError;
    Boolean settable = false;
    if (const detail::PropertyEntry* entry = GetPropertyTable().Find(address->mSelector))
    {
        // A scope the entry does not accept gets the same error as an unknown selector, which
        // agrees with HasProperty answering false.
        if (!detail::ScopeAllowed(*entry, address->mScope))
            return kAudioHardwareUnknownPropertyError;
        // Having a setter function is what makes a property settable; there is no separate flag to
        // keep in step.
        settable = bool(entry->Set);
    }
    else
    {
        CustomProperty custom;
        if (!FindCustomProperty(address->mSelector, custom))
            return kAudioHardwareUnknownPropertyError;
        settable = bool(custom.Setter);
    }
    if (outIsSettable)
        *outIsSettable = settable;
    return kAudioHardwareNoError;
}

OSStatus Object::GetPropertyDataSize(AudioObjectID,
                                     pid_t,
                                     const AudioObjectPropertyAddress* address,
                                     UInt32 qualifierDataSize,
                                     const void* qualifierData,
                                     UInt32* outDataSize) const
{
    if (!address)
        return kAudioHardwareIllegalOperationError;
    UInt32 size = 0;
    if (const detail::PropertyEntry* entry = GetPropertyTable().Find(address->mSelector))
    {
        if (!detail::ScopeAllowed(*entry, address->mScope))
            return kAudioHardwareUnknownPropertyError;
        const detail::PropertyRequest request{*address, qualifierDataSize, qualifierData};
        // For arrays and structs this runs the getter to learn the size, so its errors can surface
        // here and not only when the data is read.
        const OSStatus status = detail::EntryDataSize(*entry, *this, request, size);
        if (status != kAudioHardwareNoError)
            return status;
    }
    else
    {
        CustomProperty custom;
        if (!FindCustomProperty(address->mSelector, custom))
            return kAudioHardwareUnknownPropertyError;
        // Both kinds of custom property are passed as a single reference, so the size is that of a
        // pointer whatever the value holds.
        size = sizeof(CFPropertyListRef);
    }
    if (outDataSize)
        *outDataSize = size;
    return kAudioHardwareNoError;
}

OSStatus Object::GetPropertyData(AudioObjectID,
                                 pid_t,
                                 const AudioObjectPropertyAddress* address,
                                 UInt32 qualifierDataSize,
                                 const void* qualifierData,
                                 UInt32 inDataSize,
                                 UInt32* outDataSize,
                                 void* outData) const
{
    if (!address)
        return kAudioHardwareIllegalOperationError;
    if (const detail::PropertyEntry* entry = GetPropertyTable().Find(address->mSelector))
    {
        if (!detail::ScopeAllowed(*entry, address->mScope))
            return kAudioHardwareUnknownPropertyError;
        // The request also carries the caller's buffer and its size, so a getter can look at them
        // as well as at the qualifier.
        const detail::PropertyRequest request{*address, qualifierDataSize, qualifierData,
                                              inDataSize, outData};
        return detail::EntryGetData(*entry, *this, request, inDataSize, outDataSize, outData);
    }

    CustomProperty custom;
    // A property registered without a getter cannot be read and is answered here like an unknown
    // one.
    if (!FindCustomProperty(address->mSelector, custom) || !custom.Getter)
        return kAudioHardwareUnknownPropertyError;
    if (inDataSize < sizeof(CFPropertyListRef))
        return kAudioHardwareBadPropertySizeError;
    // The getter runs only when there is somewhere to store its reference, since otherwise nobody
    // could release it. The size is still reported below.
    if (outData)
    {
        // The getter's +1 result goes to the caller.
        const CFPropertyListRef value = custom.Getter();
        // Copying bytes puts no alignment demand on the caller's buffer.
        std::memcpy(outData, &value, sizeof(value));
    }
    if (outDataSize)
        *outDataSize = sizeof(CFPropertyListRef);
    return kAudioHardwareNoError;
}

OSStatus Object::SetPropertyData(AudioObjectID,
                                 pid_t,
                                 const AudioObjectPropertyAddress* address,
                                 UInt32 qualifierDataSize,
                                 const void* qualifierData,
                                 UInt32 inDataSize,
                                 const void* inData)
{
    if (!address)
        return kAudioHardwareIllegalOperationError;
    if (const detail::PropertyEntry* entry = GetPropertyTable().Find(address->mSelector))
    {
        if (!detail::ScopeAllowed(*entry, address->mScope))
            return kAudioHardwareUnknownPropertyError;
        const detail::PropertyRequest request{*address, qualifierDataSize, qualifierData,
                                              inDataSize, inData};
        return detail::EntrySetData(*entry, *this, request, inDataSize, inData);
    }

    CustomProperty custom;
    if (!FindCustomProperty(address->mSelector, custom) || !custom.Setter)
        return kAudioHardwareUnknownPropertyError;
    // The size must match exactly here, whereas a read accepts a larger buffer and fills only its
    // first part.
    if (inDataSize != sizeof(CFPropertyListRef))
        return kAudioHardwareBadPropertySizeError;
    if (!inData)
        return kAudioHardwareIllegalOperationError;
    CFPropertyListRef value;
    std::memcpy(&value, inData, sizeof(value));
    custom.Setter(value);  // borrowed: the setter retains what it keeps
    return kAudioHardwareNoError;
}

}  // namespace aspl
