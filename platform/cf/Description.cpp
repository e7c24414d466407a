// Description.cpp: CFCopyDescription and what %@ prints, in CF's shapes.
#include "Description.hpp"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "Runtime.hpp"

namespace
{

// Turns a CF object into text for CFCopyDescription and for the %@ directive. DebugDescription
// writes a head with the type name and address, then Details adds a body chosen by type and calls
// DebugDescription again for array items, dictionary keys and values, and a URL's base.
// FormattingDescription has short forms for strings, numbers and booleans and hands other types to
// DebugDescription. Both routes share NumberText, so a number reads the same in each apart from
// the plus sign that Details adds.
const char* TypeName(CFTypeID type)
{
    switch (type)
    {
        case standin::kAllocatorTypeID:
            return "CFAllocator";
        case standin::kStringTypeID:
            return "CFString";
        case standin::kDictionaryTypeID:
            return "CFDictionary";
        case standin::kArrayTypeID:
            return "CFArray";
        case standin::kDataTypeID:
            return "CFData";
        case standin::kBooleanTypeID:
            return "CFBoolean";
        case standin::kNumberTypeID:
            return "CFNumber";
        case standin::kURLTypeID:
            return "CFURL";
        case standin::kErrorTypeID:
            return "CFError";
        case standin::kUUIDTypeID:
            return "CFUUID";
        case standin::kKeyedArchiverUIDTypeID:
            return "CFKeyedArchiverUID";
        case standin::kDateTypeID:
            return "CFDate";
        case standin::kBundleTypeID:
            return "CFBundle";
        default:
            return "CFType";
    }
}

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...)
{
    // vsnprintf cuts the result at 127 characters. Text of unbounded length, such as string
    // contents or a byte dump, must be joined on by the caller and not passed through here.
    char buffer[128];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// The number's value as CF's formatting description writes it.
std::string NumberText(CFNumberRef number)
{
    // The unsigned reading comes first because a signed 64-bit integer can't hold values above
    // 9223372036854775807.
    uint64_t big = 0;
    if (standin::GetUnsignedNumber(number, &big))
        return Printed("%" PRIu64, big);
    if (!CFNumberIsFloatType(number))
    {
        int64_t value = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &value);
        return Printed("%" PRId64, value);
    }
    double value = 0;
    CFNumberGetValue(number, kCFNumberFloat64Type, &value);
    // NaN and the infinities are spelled out here because printf would write the infinities as inf
    // and -inf.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "+infinity" : "-infinity";
    // DBL_DIG is 15, so this prints up to 17 significant digits, enough to read back the same
    // double. The cost is that 0.1 shows as 0.10000000000000001.
    return Printed("%.*g", DBL_DIG + 2, value);
}

const char* NumberTypeName(CFNumberType type)
{
    // The order must follow the CFNumberType values, which start at 1: kCFNumberSInt32Type is 3
    // and finds its name at index 2. A type outside the range gets the SInt64 name.
    static const char* const kNames[] = {
        "kCFNumberSInt8Type",  "kCFNumberSInt16Type",   "kCFNumberSInt32Type",
        "kCFNumberSInt64Type", "kCFNumberFloat32Type",  "kCFNumberFloat64Type",
        "kCFNumberCharType",   "kCFNumberShortType",    "kCFNumberIntType",
        "kCFNumberLongType",   "kCFNumberLongLongType", "kCFNumberFloatType",
        "kCFNumberDoubleType", "kCFNumberCFIndexType",  "kCFNumberNSIntegerType",
        "kCFNumberCGFloatType"};
    return type >= 1 && type <= kCFNumberMaxType ? kNames[type - 1] : "kCFNumberSInt64Type";
}

std::string Indented(const std::string& text)
{
    // Adds a tab after each newline, so "a\nb" becomes "a\n\tb". The first line gets none because
    // the caller has already written its tab and index. Nested containers pass through once per
    // level and so move one tab further right each time.
    std::string out;
    for (char c : text)
    {
        out += c;
        if (c == '\n')
            out += '\t';
    }
    return out;
}

// What follows the "<CFType 0x... [0x...]>" head.
std::string Details(CFTypeRef cf)
{
    switch (CFGetTypeID(cf))
    {
        case standin::kStringTypeID:
            return "{contents = \"" + standin::StringUtf8(static_cast<CFStringRef>(cf)) + "\"}";
        case standin::kBooleanTypeID:
            return CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? "{value = true}"
                                                                    : "{value = false}";
        case standin::kNumberTypeID:
        {
            auto number = static_cast<CFNumberRef>(cf);
            std::string value = NumberText(number);
            // Finite values without a minus sign gain a plus, so 42 becomes +42. The infinities
            // already carry a sign, and nan stays bare.
            if (value[0] != '-' && value[0] != '+' && value != "nan")
                value = "+" + value;
            return "{value = " + value + ", type = " + NumberTypeName(CFNumberGetType(number)) +
                   "}";
        }
        case standin::kDataTypeID:
        {
            auto data = static_cast<CFDataRef>(cf);
            CFIndex length = CFDataGetLength(data);
            std::string bytes;
            // Each byte takes exactly two digits, so the bytes 1, 2 and 255 give 0102ff.
            for (CFIndex i = 0; i < length; ++i)
                bytes += Printed("%02x", CFDataGetBytePtr(data)[i]);
            return Printed("{length = %ld, capacity = %ld, bytes = 0x", length, length) + bytes +
                   "}";
        }
        case standin::kArrayTypeID:
        {
            auto array = static_cast<CFArrayRef>(cf);
            CFIndex count = CFArrayGetCount(array);
            std::string out = Printed("{count = %ld, values = (\n", count);
            for (CFIndex i = 0; i < count; ++i)
                out += Printed("\t%ld : ", i) +
                       Indented(standin::DebugDescription(CFArrayGetValueAtIndex(array, i))) + "\n";
            return out + ")}";
        }
        case standin::kDictionaryTypeID:
        {
            auto dictionary = static_cast<CFDictionaryRef>(cf);
            CFIndex count = CFDictionaryGetCount(dictionary);
            std::string out = Printed("{count = %ld, entries =>\n", count);
            // CFDictionaryGetKeysAndValues writes one slot per entry with no bounds check, so both
            // vectors must hold count elements. The entries come out in the hash table's order,
            // not in the order of insertion.
            std::vector<const void*> keys(static_cast<size_t>(count)), values(keys.size());
            CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
            for (CFIndex i = 0; i < count; ++i)
                out += Printed("\t%ld : ", i) + Indented(standin::DebugDescription(keys[i])) +
                       " = " + Indented(standin::DebugDescription(values[i])) + "\n";
            return out + "}";
        }
        case standin::kURLTypeID:
        {
            auto url = static_cast<CFURLRef>(cf);
            CFURLRef base = CFURLGetBaseURL(url);
            // The base is itself a URL, so its full description, head included, is nested here.
            return "{string = " + standin::StringUtf8(CFURLGetString(url)) +
                   ", encoding = 134217984, base = " +
                   (base != nullptr ? standin::DebugDescription(base) : "(null)") + "}";
        }
        case standin::kUUIDTypeID:
        {
            // The created string belongs to this function, so it is released once its text has
            // been copied out.
            CFStringRef text = CFUUIDCreateString(nullptr, static_cast<CFUUIDRef>(cf));
            std::string out = " " + standin::StringUtf8(text);
            CFRelease(text);
            return out;
        }
        case standin::kDateTypeID:
            return Printed(" %.17g", CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf)));
        case standin::kErrorTypeID:
        {
            // The copy may be null, in which case nothing follows the head and there is nothing to
            // release.
            CFStringRef text = CFErrorCopyDescription((CFErrorRef) const_cast<void*>(cf));
            std::string out = text != nullptr ? " \"" + standin::StringUtf8(text) + "\"" : "";
            if (text != nullptr)
                CFRelease(text);
            return out;
        }
        default:
            return "";
    }
}

}  // namespace

namespace standin
{

std::string DebugDescription(CFTypeRef cf)
{
    if (cf == nullptr)
        return "(null)";
    // The second address is that of the system default allocator, so it is the same for each
    // object described.
    return Printed("<%s %p [%p]>", TypeName(CFGetTypeID(cf)), cf,
                   static_cast<const void*>(kCFAllocatorSystemDefault)) +
           Details(cf);
}

std::string FormattingDescription(CFTypeRef cf)
{
    if (cf == nullptr)
        return "(null)";
    switch (CFGetTypeID(cf))
    {
        case kStringTypeID:
            return StringUtf8(static_cast<CFStringRef>(cf));
        case kNumberTypeID:
            return NumberText(static_cast<CFNumberRef>(cf));
        case kBooleanTypeID:
            return CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? "true" : "false";
        default:
            return DebugDescription(cf);
    }
}

}  // namespace standin

extern "C"
{
    CFStringRef CFCopyDescription(CFTypeRef cf)
    {
        // A null object gives no string here, while DebugDescription would give the text "(null)".
        if (cf == nullptr)
            return nullptr;
        std::string text = standin::DebugDescription(cf);
        // Contents are valid UTF-8 already; a %p or number adds only ASCII.
        return standin::MakeStringFromValidUtf8(std::move(text));
    }

}  // extern "C"
