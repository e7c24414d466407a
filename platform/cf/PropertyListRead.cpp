// PropertyListRead.cpp: CFPropertyListCreateWithData over libplist (XML and binary).
// Binary input passes the structural check first; libplist's tree is then converted to CF
// objects. OpenStep text and anything else is refused with an error.
#include "BinaryPlistCheck.hpp"
#include "Collections.hpp"
#include "LibplistValues.hpp"

#include <CoreFoundation/CFKeyedArchiverUID.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{

// Owns a libplist tree.
struct PlistTree
{
    // Stays null when parsing yields no tree, which is how the reader detects malformed input.
    plist_t root = nullptr;
    ~PlistTree()
    {
        if (root != nullptr)
            plist_free(root);
    }
};

// Owns a buffer that libplist allocated with malloc.
struct MallocBuffer
{
    // Null until a libplist getter fills it; free accepts null, so an unfilled buffer needs no
    // test.
    char* bytes = nullptr;
    ~MallocBuffer() { std::free(bytes); }
};

bool IsBinary(const UInt8* bytes, size_t length)
{
    // The length test comes first so that memcmp does not read past the end of a short input.
    return length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
}

// XML starts with '<', perhaps after a UTF-8 byte-order mark and white space.
bool LooksLikeXml(const UInt8* bytes, size_t length)
{
    // Index of the first byte to inspect. The mark is skipped before the white space, so one that
    // follows a space fails the '<' test.
    size_t i = 0;
    if (length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    while (i < length &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    // Input of nothing but white space ends with i == length and is refused.
    return i < length && bytes[i] == '<';
}

// Walks a libplist tree by recursion and builds the matching CF objects. Failure travels up as
// nullptr: the level that fails records its reason, and each container above releases what it had
// built and returns nullptr in turn. An instance serves one conversion, since why_ is not reset.
class Converter
{
public:
    Converter(bool mutableContainers, bool fromXml)
        : mutableContainers_(mutableContainers), fromXml_(fromXml)
    {
    }

    // +1 CF value, or nullptr with Why() set.
    CFTypeRef Convert(plist_t node, int depth)
    {
        // The root counts as depth 1 and each nesting level adds one, so a value at kMaxPlistDepth
        // still converts and one a level deeper fails. This bounds the recursion.
        if (depth > standin::kMaxPlistDepth)
            return Fail("property list nested too deeply");
        switch (plist_get_node_type(node))
        {
            case PLIST_BOOLEAN:
            {
                uint8_t value = 0;
                plist_get_bool_val(node, &value);
                return value != 0 ? kCFBooleanTrue : kCFBooleanFalse;
            }
            case PLIST_UINT:
                return ConvertInteger(node);
            case PLIST_REAL:
            {
                double value = 0;
                plist_get_real_val(node, &value);
                return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
            }
            case PLIST_STRING:
            {
                MallocBuffer text;
                plist_get_string_val(node, &text.bytes);
                return MakeString(text.bytes);
            }
            case PLIST_DATE:
            {
                double at = 0;
                if (!standin::ReadPlistDate(node, &at))
                    return Fail("unreadable date");
                return CFDateCreate(nullptr, at);
            }
            case PLIST_DATA:
            {
                MallocBuffer bytes;
                uint64_t length = 0;
                plist_get_data_val(node, &bytes.bytes, &length);
                // A null pointer is accepted for empty data, where there are no bytes to read.
                if (length > 0 && bytes.bytes == nullptr)
                    return Fail("unreadable data");
                return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.bytes),
                                    CFIndex(length));
            }
            case PLIST_UID:
            {
                uint64_t value = 0;
                plist_get_uid_val(node, &value);
                // The CF object holds 32 bits; narrowing without this test would turn 2^32 + 1
                // into UID 1.
                if (value > std::numeric_limits<uint32_t>::max())
                    return Fail("UID above 32 bits");
                return _CFKeyedArchiverUIDCreate(nullptr, uint32_t(value));
            }
            case PLIST_ARRAY:
                return ConvertArray(node, depth);
            case PLIST_DICT:
                return ConvertDictionary(node, depth);
            default:
                return Fail("unsupported property list value");
        }
    }

    // Meaningful after Convert has returned nullptr. The messages are string literals, so the
    // pointer outlives the converter.
    const char* Why() const { return why_; }

private:
    CFTypeRef Fail(const char* why)
    {
        why_ = why;
        return nullptr;
    }

    CFTypeRef MakeString(const char* text)
    {
        if (text == nullptr)
            return Fail("unreadable string");
        CFStringRef string = standin::MakeStringFromUtf8(text, std::strlen(text));
        return string != nullptr ? string : Fail("string is not valid UTF-8");
    }

    // libplist hands back both signs as uint64_t, so -1 and 2^64 - 1 arrive with the same bits.
    // IsPlistUnsignedAboveInt64 tells them apart: the unsigned one becomes an Unsigned number, the
    // other is reinterpreted as int64_t -1.
    CFTypeRef ConvertInteger(plist_t node)
    {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (standin::IsPlistUnsignedAboveInt64(node))
            return standin::MakeUnsignedNumber(value);
        auto signedValue = static_cast<int64_t>(value);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &signedValue);
    }

    CFTypeRef ConvertArray(plist_t node, int depth)
    {
        __CFArray* array = standin::MakeTypeArray(mutableContainers_);
        array->Values.reserve(plist_array_get_size(node));
        // The iterator walks the list once; indexing would walk it from the start every time.
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        bool ok = true;
        // A null iterator skips the loop; the size test afterwards accepts that just for an empty
        // array.
        while (ok && iter != nullptr)
        {
            plist_t child = nullptr;
            plist_array_next_item(node, iter, &child);
            // Either the end of the list or a child that cannot be read; the count below tells
            // which.
            if (child == nullptr)
                break;
            CFTypeRef item = Convert(child, depth + 1);
            if (item != nullptr)
            {
                array->Append(item);
                // Convert returned +1 and the array keeps its own reference, so this one is
                // dropped.
                CFRelease(item);
            }
            ok = item != nullptr;
        }
        std::free(iter);
        // Catches a walk that stopped early: three children read from a list of five is a failure,
        // not a shorter array.
        if (!ok || array->Values.size() != plist_array_get_size(node))
        {
            // A reason set by a child is more exact, so it is kept.
            if (why_ == nullptr)
                why_ = "unreadable array";
            CFRelease(array);
            return nullptr;
        }
        return array;
    }

    // XML writes a UID as a dictionary whose one key is "CF$UID"; read it back as a UID.
    CFTypeRef ConvertXmlUid(plist_t node)
    {
        // A mismatch records no reason: nullptr here means "not a UID", and ConvertDictionary goes
        // on to build a plain dictionary. A value of 2^32 ends up that way.
        plist_t value = plist_dict_get_item(node, "CF$UID");
        uint64_t uid = 0;
        if (value == nullptr || plist_get_node_type(value) != PLIST_UINT)
            return nullptr;
        plist_get_uint_val(value, &uid);
        return uid <= std::numeric_limits<uint32_t>::max()
                   ? _CFKeyedArchiverUIDCreate(nullptr, uint32_t(uid))
                   : nullptr;
    }

    CFTypeRef ConvertDictionary(plist_t node, int depth)
    {
        // Binary lists have their own UID node, so there the same dictionary stays a dictionary.
        // In XML, a lone CF$UID of 5 becomes UID 5, and a second key rules that out.
        if (fromXml_ && plist_dict_get_size(node) == 1)
            if (CFTypeRef uid = ConvertXmlUid(node))
                return uid;
        __CFDictionary* dictionary = standin::MakeTypeDictionary(mutableContainers_);
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        // No iterator is fine for an empty dictionary; with entries present it is a failure.
        bool ok = iter != nullptr || plist_dict_get_size(node) == 0;
        while (ok && iter != nullptr)
        {
            MallocBuffer key;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key.bytes, &value);
            // A null key marks the end of the entries.
            if (key.bytes == nullptr)
                break;
            CFTypeRef cfKey = MakeString(key.bytes);
            // After a bad key the value is not converted, so MakeString's reason stays in why_.
            CFTypeRef cfValue =
                cfKey != nullptr && value != nullptr ? Convert(value, depth + 1) : nullptr;
            if (cfValue != nullptr)
                dictionary->Set(cfKey, cfValue);
            else
                ok = false;
            // Both references are dropped on success and failure alike, since the dictionary holds
            // its own.
            if (cfKey != nullptr)
                CFRelease(cfKey);
            if (cfValue != nullptr)
                CFRelease(cfValue);
        }
        std::free(iter);
        if (!ok)
        {
            if (why_ == nullptr)
                why_ = "unreadable dictionary";
            CFRelease(dictionary);
            return nullptr;
        }
        return dictionary;
    }

    const bool mutableContainers_;
    const bool fromXml_;
    const char* why_ = nullptr;
};

}  // namespace

// Detects the format from the first bytes, checks the input as that format needs, lets libplist
// parse it, then converts the tree. The caller owns the result. On failure it returns nullptr and
// reports through error, and *format is written on success alone. The input must be a CFData;
// another CF type is refused as "no data".
extern "C" CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef,
                                                          CFDataRef data,
                                                          CFOptionFlags options,
                                                          CFPropertyListFormat* format,
                                                          CFErrorRef* error)
{
    if (data == nullptr || CFGetTypeID(data) != CFDataGetTypeID())
    {
        standin::ReportError(error, standin::kPropertyListReadCorruptError, "no data");
        return nullptr;
    }
    const UInt8* bytes = CFDataGetBytePtr(data);
    const auto length = size_t(CFDataGetLength(data));
    // libplist takes 32-bit lengths. Without this limit the casts below would wrap, and an input
    // of 2^32 + 8 bytes would be parsed as 8.
    if (length > std::numeric_limits<uint32_t>::max())
    {
        standin::ReportError(error, standin::kPropertyListReadCorruptError,
                             "property list too large");
        return nullptr;
    }

    // Frees the libplist tree on every return below, so the error paths need no cleanup of their
    // own.
    PlistTree tree;
    CFPropertyListFormat detected;
    if (IsBinary(bytes, length))
    {
        // Must run before plist_from_bin, so that libplist sees just input that passed. A non-null
        // result is the message to report.
        if (const char* why = standin::CheckBinaryPlist(bytes, length))
        {
            standin::ReportError(error, standin::kPropertyListReadCorruptError, why);
            return nullptr;
        }
        plist_from_bin(reinterpret_cast<const char*>(bytes), uint32_t(length), &tree.root);
        detected = kCFPropertyListBinaryFormat_v1_0;
    }
    else if (LooksLikeXml(bytes, length))
    {
        // XML allows no NUL character, and libplist 2.2 aborts on one inside a string;
        // trailing NULs (a C string's terminator) are only trimmed.
        size_t textLength = length;
        // Five bytes of "<a/>" and one NUL shrink to four. The loop cannot empty the text, because
        // LooksLikeXml has already found a '<' in it.
        while (textLength > 0 && bytes[textLength - 1] == 0)
            --textLength;
        if (std::memchr(bytes, 0, textLength) != nullptr)
        {
            standin::ReportError(error, standin::kPropertyListReadCorruptError,
                                 "XML property list contains a NUL byte");
            return nullptr;
        }
        plist_from_xml(reinterpret_cast<const char*>(bytes), uint32_t(textLength), &tree.root);
        detected = kCFPropertyListXMLFormat_v1_0;
    }
    else
    {
        standin::ReportError(error, standin::kPropertyListReadCorruptError,
                             "not an XML or binary property list (OpenStep text is not read)");
        return nullptr;
    }
    if (tree.root == nullptr)
    {
        standin::ReportError(error, standin::kPropertyListReadCorruptError,
                             detected == kCFPropertyListBinaryFormat_v1_0
                                 ? "malformed binary property list"
                                 : "malformed XML property list");
        return nullptr;
    }

    // Any option other than kCFPropertyListImmutable makes the containers mutable, at every depth.
    // The second argument turns on the CF$UID reading for XML.
    Converter converter(options != kCFPropertyListImmutable,
                        detected == kCFPropertyListXMLFormat_v1_0);
    CFTypeRef result = converter.Convert(tree.root, 1);
    if (result == nullptr)
    {
        standin::ReportError(error, standin::kPropertyListReadCorruptError, converter.Why());
        return nullptr;
    }
    // Written last, so a caller's variable keeps its old value when conversion fails.
    if (format != nullptr)
        *format = detected;
    return result;
}
