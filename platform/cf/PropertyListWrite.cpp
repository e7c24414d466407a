// PropertyListWrite.cpp: CFPropertyListCreateData in XML or binary form through libplist.
// Dictionary keys are written in sorted order, so equal lists give equal bytes.
#include "BinaryPlistCheck.hpp"
#include "Collections.hpp"
#include "LibplistValues.hpp"

#include <CoreFoundation/CFKeyedArchiverUID.h>
#include <plist/plist.h>

#include <algorithm>
#include <string>
#include <utility>

namespace
{

// Turns a tree of CoreFoundation values into a tree of libplist nodes and then into XML or binary
// bytes. CFPropertyListCreateData checks its arguments, has a Builder walk the value recursively,
// serializes the finished tree and copies the bytes into a CFData. Build dispatches on the type
// ID, and the array and dictionary builders call back into it for their items. A nullptr node
// stops the walk at every level, and each container frees what it had built so far. The path of
// open containers, shared by all levels, limits the depth and catches cycles.
class Builder
{
public:
    // A new libplist node (the caller frees it), or nullptr with Why() set.
    plist_t Build(CFTypeRef value)
    {
        // The path holds one entry per enclosing container, so this bounds the recursion before it
        // can exhaust the stack. Scalars are tested too: a string inside kMaxPlistDepth nested
        // arrays is already refused.
        if (path_.size() >= size_t(standin::kMaxPlistDepth))
            return Fail("property list nested too deeply");
        // A null item has type ID 0, which matches none of the types below and so ends as "not a
        // property-list type".
        CFTypeID type = CFGetTypeID(value);
        if (type == CFStringGetTypeID())
            return BuildString(static_cast<CFStringRef>(value));
        if (type == CFNumberGetTypeID())
            return BuildNumber(static_cast<CFNumberRef>(value));
        if (type == CFBooleanGetTypeID())
            return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0);
        if (type == CFDataGetTypeID())
        {
            // The length is passed along, so zero bytes inside the data are kept, unlike in
            // strings.
            auto data = static_cast<CFDataRef>(value);
            return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                  uint64_t(CFDataGetLength(data)));
        }
        if (type == CFDateGetTypeID())
            return standin::MakePlistDate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)));
        if (type == _CFKeyedArchiverUIDGetTypeID())
            return plist_new_uid(
                _CFKeyedArchiverUIDGetValue(static_cast<CFKeyedArchiverUIDRef>(value)));
        if (type != CFArrayGetTypeID() && type != CFDictionaryGetTypeID())
            return Fail("value is not a property-list type");
        // Compares pointers, and only with the containers still open. The same array may therefore
        // appear twice side by side, because its entry is popped after the first visit; only a
        // container inside itself is refused.
        if (std::find(path_.begin(), path_.end(), value) != path_.end())
            return Fail("property list contains itself");
        // Push and pop must stay paired around the recursive call, on failure as well. A leftover
        // entry would make a later sibling look like a cycle and would count towards the depth.
        path_.push_back(value);
        // CastTo cannot give nullptr here, since the type ID has just been matched, so both
        // results may be dereferenced.
        plist_t node = type == CFArrayGetTypeID()
                           ? BuildArray(*standin::CastTo<__CFArray>(value))
                           : BuildDictionary(*standin::CastTo<__CFDictionary>(value));
        path_.pop_back();
        return node;
    }

    const char* Why() const { return why_; }

private:
    // Returns nullptr so that callers can fail in one statement. The enclosing containers pass
    // that nullptr up without calling Fail again, so the innermost reason is the one reported.
    plist_t Fail(const char* why)
    {
        why_ = why;
        return nullptr;
    }

    plist_t BuildString(CFStringRef string)
    {
        const std::string& text = standin::StringUtf8(string);
        // libplist holds C strings: a NUL inside would silently cut the text.
        if (text.find('\0') != std::string::npos)
            return Fail("string contains a NUL character");
        return plist_new_string(text.c_str());
    }

    plist_t BuildNumber(CFNumberRef number)
    {
        // Tried first because a value above INT64_MAX does not fit the signed read at the end.
        uint64_t unsignedValue = 0;
        if (standin::GetUnsignedNumber(number, &unsignedValue))
            return standin::MakePlistUnsigned(unsignedValue);
        if (CFNumberIsFloatType(number))
        {
            double value = 0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &value);
            return plist_new_real(value);
        }
        int64_t value = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &value);
        return plist_new_uint(static_cast<uint64_t>(value));
    }

    plist_t BuildArray(const __CFArray& array)
    {
        plist_t node = plist_new_array();
        // Appending hands the child over to the array node, so freeing the node on failure also
        // frees the children appended before it. The failed child is nullptr and needs no cleanup.
        for (const void* item : array.Values)
        {
            plist_t child = Build(item);
            if (child == nullptr)
            {
                plist_free(node);
                return nullptr;
            }
            plist_array_append_item(node, child);
        }
        return node;
    }

    plist_t BuildDictionary(const __CFDictionary& dictionary)
    {
        // Holds pointers to the key text rather than copies. They stay valid because the strings
        // are immutable and the dictionary being read keeps them alive.
        std::vector<std::pair<const std::string*, const void*>> entries;
        entries.reserve(dictionary.Entries.size());
        for (const auto& [key, value] : dictionary.Entries)
        {
            // All keys are checked before the node is created, so these early returns have nothing
            // to free.
            if (CFGetTypeID(key) != CFStringGetTypeID())
                return Fail("dictionary key is not a string");
            const std::string& text = standin::StringUtf8(static_cast<CFStringRef>(key));
            if (text.find('\0') != std::string::npos)
                return Fail("dictionary key contains a NUL character");
            entries.emplace_back(&text, value);
        }
        // Orders by UTF-8 bytes, not by any locale: "Zoo" comes before "apple", since 'Z' is 0x5A
        // and 'a' is 0x61.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
        plist_t node = plist_new_dict();
        for (const auto& [key, value] : entries)
        {
            plist_t child = Build(value);
            if (child == nullptr)
            {
                plist_free(node);
                return nullptr;
            }
            plist_dict_set_item(node, key->c_str(), child);
        }
        return node;
    }

    std::vector<CFTypeRef> path_;  // the containers being written, outermost first
    // Points at a string literal, so it is never freed; stays nullptr until Fail runs.
    const char* why_ = nullptr;
};

}  // namespace

extern "C" CFDataRef CFPropertyListCreateData(CFAllocatorRef,
                                              CFPropertyListRef propertyList,
                                              CFPropertyListFormat format,
                                              CFOptionFlags,
                                              CFErrorRef* error)
{
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
    {
        standin::ReportError(error, standin::kPropertyListWriteInvalidError,
                             "only XML and binary property lists can be written");
        return nullptr;
    }
    if (propertyList == nullptr)
    {
        standin::ReportError(error, standin::kPropertyListWriteInvalidError, "no property list");
        return nullptr;
    }
    Builder builder;
    plist_t root = builder.Build(propertyList);
    // A libplist constructor can return nullptr without passing through Fail, which leaves no
    // reason; the fallback text covers that case.
    if (root == nullptr)
    {
        standin::ReportError(error, standin::kPropertyListWriteInvalidError,
                             builder.Why() != nullptr ? builder.Why() : "unwritable value");
        return nullptr;
    }
    // Starts as nullptr so that a conversion that stores no buffer can be recognised below.
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat_v1_0)
        plist_to_xml(root, &bytes, &length);
    else
        plist_to_bin(root, &bytes, &length);
    // The serialized bytes are a separate buffer, so the tree can go before they are copied.
    plist_free(root);
    CFDataRef data = bytes != nullptr
                         ? CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), length)
                         : nullptr;
    // The buffer belongs to libplist and must go back through the function that matches the
    // format. CFDataCreate has made its own copy by now.
    if (format == kCFPropertyListXMLFormat_v1_0)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    if (data == nullptr)
        standin::ReportError(error, standin::kPropertyListWriteInvalidError,
                             "libplist could not write the list");
    return data;
}
