// Object.hpp: the base of every audio object the kit publishes (plug-in, devices, streams,
// controls): identity, ownership, notifications, custom properties, and the property calls
// the driver routes to it. Property calls arrive on the host's threads; none of this runs on
// the IO thread.
#pragma once

#include <aspl/Compat.hpp>
#include <aspl/Context.hpp>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace aspl
{

namespace detail
{
class PropertyTable;
}  // namespace detail

// Object: an audio object with an ID from the context's dispatcher.
//
// **Ownership**: an owner lists its owned objects in 'ownd' (filtered by scope); an owned
// object reports its owner in 'stdv'. A device is visible to the host while the plug-in owns it.
//
// **Properties**: every class declares its properties once in a table; the five property
// calls answer from it and then from the custom properties registered here.
//
// **Custom properties**: CFString or CFPropertyList values. A getter's result belongs to the
// caller (+1); a setter receives a borrowed reference and retains it to keep it.
class Object : public std::enable_shared_from_this<Object>
{
public:
    explicit Object(std::shared_ptr<const Context> context,
                    const char* className = "Object",
                    AudioObjectID objectID = kAudioObjectUnknown);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    /** @name Identity */
    std::shared_ptr<const Context> GetContext() const;
    const char* GetClassName() const;
    // 'clas'. Default: kAudioObjectClassID.
    virtual AudioClassID GetClass() const;
    // 'bcls'. Default: kAudioObjectClassID.
    virtual AudioClassID GetBaseClass() const;
    // True for this class and every class it derives from.
    virtual bool IsInstance(AudioClassID classID) const;
    AudioObjectID GetID() const;

    /** @name Ownership */
    // 'stdv': kAudioObjectUnknown while nobody owns the object.
    AudioObjectID GetOwnerID() const;
    bool HasOwner() const;
    // 'ownd': Global scope lists all; another scope lists the objects added with it.
    // A non-zero classID keeps only instances of that class.
    std::vector<AudioObjectID> GetOwnedObjectIDs(
        AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
        AudioClassID classID = 0) const;
    void AddOwnedObject(std::shared_ptr<Object> object,
                        AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);
    void RemoveOwnedObject(AudioObjectID objectID);

    /** @name Notification (skipped while there is no host) */
    void NotifyPropertyChanged(
        AudioObjectPropertySelector selector,
        AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
        AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) const;
    void NotifyPropertiesChanged(
        std::vector<AudioObjectPropertySelector> selectors,
        AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
        AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) const;

    /** @name Custom properties */
    // 'cust': each registered property with its data type; the qualifier type is None.
    virtual std::vector<AudioServerPlugInCustomPropertyInfo> GetCustomProperties() const;

    template <typename ObjectType, typename ValueType>
    using GetterMethod = ValueType (ObjectType::*)() const;

    template <typename ObjectType, typename ValueType>
    using SetterMethod = void (ObjectType::*)(ValueType);

    // A property served by methods of `object`, which must outlive this object.
    template <typename ObjectType, typename ValueType>
    void RegisterCustomProperty(AudioObjectPropertySelector selector,
                                ObjectType& object,
                                GetterMethod<ObjectType, ValueType> getter,
                                SetterMethod<ObjectType, ValueType> setter = nullptr)
    {
        static_assert(std::is_same<ValueType, CFStringRef>::value ||
                          std::is_same<ValueType, CFPropertyListRef>::value,
                      "custom properties hold a CFStringRef or a CFPropertyListRef");
        ObjectType* target = &object;
        std::function<CFPropertyListRef()> get;
        std::function<void(CFPropertyListRef)> set;
        if (getter)
            get = [target, getter]() -> CFPropertyListRef { return (target->*getter)(); };
        if (setter)
            set = [target, setter](CFPropertyListRef value)
            { (target->*setter)(static_cast<ValueType>(value)); };
        AddCustomProperty(selector, DataTypeOf<ValueType>(), std::move(get), std::move(set));
    }

    // A read-only property; its type follows the getter's result.
    template <typename GetterFunc>
    void RegisterCustomProperty(AudioObjectPropertySelector selector, GetterFunc getter)
    {
        using ValueType = decltype(getter());
        static_assert(std::is_same<ValueType, CFStringRef>::value ||
                          std::is_same<ValueType, CFPropertyListRef>::value,
                      "custom properties hold a CFStringRef or a CFPropertyListRef");
        AddCustomProperty(selector, DataTypeOf<ValueType>(),
                          [getter]() -> CFPropertyListRef { return getter(); }, {});
    }

    // A CFString property. Note: a getter lambda with a null setter is ambiguous against the
    // CFPropertyList form; pass a setter lambda taking CFStringRef, or wrap the getter.
    void RegisterCustomProperty(AudioObjectPropertySelector selector,
                                std::function<CFStringRef()> getter,
                                std::function<void(CFStringRef)> setter);

    // A CFPropertyList property.
    void RegisterCustomProperty(AudioObjectPropertySelector selector,
                                std::function<CFPropertyListRef()> getter,
                                std::function<void(CFPropertyListRef)> setter);

    /** @name Property calls (routed here by the driver) */
    virtual Boolean HasProperty(AudioObjectID objectID,
                                pid_t clientPID,
                                const AudioObjectPropertyAddress* address) const;
    virtual OSStatus IsPropertySettable(AudioObjectID objectID,
                                        pid_t clientPID,
                                        const AudioObjectPropertyAddress* address,
                                        Boolean* outIsSettable) const;
    virtual OSStatus GetPropertyDataSize(AudioObjectID objectID,
                                         pid_t clientPID,
                                         const AudioObjectPropertyAddress* address,
                                         UInt32 qualifierDataSize,
                                         const void* qualifierData,
                                         UInt32* outDataSize) const;
    virtual OSStatus GetPropertyData(AudioObjectID objectID,
                                     pid_t clientPID,
                                     const AudioObjectPropertyAddress* address,
                                     UInt32 qualifierDataSize,
                                     const void* qualifierData,
                                     UInt32 inDataSize,
                                     UInt32* outDataSize,
                                     void* outData) const;
    virtual OSStatus SetPropertyData(AudioObjectID objectID,
                                     pid_t clientPID,
                                     const AudioObjectPropertyAddress* address,
                                     UInt32 qualifierDataSize,
                                     const void* qualifierData,
                                     UInt32 inDataSize,
                                     const void* inData);

protected:
    // The class's property declarations; each subclass of the kit returns its own table,
    // which includes its base class's entries.
    virtual const detail::PropertyTable& GetPropertyTable() const;

private:
    struct CustomProperty
    {
        AudioObjectPropertySelector Selector = 0;
        AudioServerPlugInCustomPropertyDataType DataType = 0;
        std::function<CFPropertyListRef()> Getter;
        std::function<void(CFPropertyListRef)> Setter;
    };

    struct OwnedObject
    {
        std::shared_ptr<Object> Child;
        AudioObjectPropertyScope Scope = kAudioObjectPropertyScopeGlobal;
    };

    template <typename ValueType>
    static constexpr AudioServerPlugInCustomPropertyDataType DataTypeOf()
    {
        return std::is_same<ValueType, CFStringRef>::value
                   ? kAudioServerPlugInCustomPropertyDataTypeCFString
                   : kAudioServerPlugInCustomPropertyDataTypeCFPropertyList;
    }

    void AddCustomProperty(AudioObjectPropertySelector selector,
                           AudioServerPlugInCustomPropertyDataType dataType,
                           std::function<CFPropertyListRef()> getter,
                           std::function<void(CFPropertyListRef)> setter);
    bool FindCustomProperty(AudioObjectPropertySelector selector, CustomProperty& out) const;

    const std::shared_ptr<const Context> context_;
    const char* const className_;
    const AudioObjectID objectID_;
    std::atomic<AudioObjectID> ownerID_ = kAudioObjectUnknown;

    mutable std::mutex mutex_;
    std::vector<OwnedObject> owned_;                // guarded by mutex_
    std::vector<CustomProperty> customProperties_;  // guarded by mutex_
};

}  // namespace aspl
