// CfTestSupport.cpp: helpers for the platform tests.
#include "CfTestSupport.hpp"

#include <CoreFoundation/CFKeyedArchiverUID.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace cftest
{

// Passes the size explicitly, so NULs inside the text are kept. Bytes that are not valid UTF-8
// give a Ref holding null.
Ref String(const std::string& utf8)
{
    return Ref(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                       CFIndex(utf8.size()), kCFStringEncodingUTF8, false));
}

Ref Int(long long value)
{
    return Ref(CFNumberCreate(nullptr, kCFNumberLongLongType, &value));
}

Ref Double(double value)
{
    return Ref(CFNumberCreate(nullptr, kCFNumberDoubleType, &value));
}

// The bytes are taken by size, not up to a NUL, so any binary content can be passed.
Ref Data(const std::string& bytes)
{
    return Ref(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
}

// The standard callbacks make the dictionary retain its keys and values and match keys by content,
// so an equal key in another object finds the same entry.
Ref MutableDictionary()
{
    return Ref(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks));
}

Ref MutableArray()
{
    return Ref(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
}

// A file that cannot be opened gives an empty Ref, while an empty file gives a data object of
// length zero, so callers can tell the two apart.
Ref ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Ref();
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    return Data(std::string(bytes.begin(), bytes.end()));
}

// Many values are temporary Refs that release their object at the end of the statement. They
// survive because the dictionary has retained them by then.
Ref EveryTypeDictionary(double dateTime)
{
    Ref dictionary = MutableDictionary();
    auto dict = dictionary.as<CFMutableDictionaryRef>();
    CFDictionarySetValue(dict, CFSTR("string"),
                         String("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80").get());
    CFDictionarySetValue(dict, CFSTR(""), CFSTR("empty key"));
    CFDictionarySetValue(dict, CFSTR("negative"), Int(-42).get());
    CFDictionarySetValue(dict, CFSTR("largest"), Int(INT64_MAX).get());
    CFDictionarySetValue(dict, CFSTR("smallest"), Int(INT64_MIN).get());
    CFDictionarySetValue(dict, CFSTR("real"), Double(0.1).get());
    CFDictionarySetValue(dict, CFSTR("tiny"), Double(-1e-300).get());
    CFDictionarySetValue(dict, CFSTR("yes"), kCFBooleanTrue);
    CFDictionarySetValue(dict, CFSTR("no"), kCFBooleanFalse);
    // The length of 6 is needed because the first byte is a NUL, which would otherwise end the
    // text at once.
    CFDictionarySetValue(dict, CFSTR("data"), Data(std::string("\0\x01\xFF<>&", 6)).get());
    CFDictionarySetValue(dict, CFSTR("date"), Ref(CFDateCreate(nullptr, dateTime)).get());
    CFDictionarySetValue(dict, CFSTR("uid"), Ref(_CFKeyedArchiverUIDCreate(nullptr, 3)).get());
    // Covers an empty dictionary and an empty array as elements, and text made of characters that
    // XML has to escape.
    Ref nested = MutableArray();
    CFArrayAppendValue(nested.as<CFMutableArrayRef>(), MutableDictionary().get());
    CFArrayAppendValue(nested.as<CFMutableArrayRef>(), MutableArray().get());
    CFArrayAppendValue(nested.as<CFMutableArrayRef>(), CFSTR("<&>"));
    CFDictionarySetValue(dict, CFSTR("nested"), nested.get());
    return dictionary;
}

std::string Utf8(CFStringRef string)
{
    if (string == nullptr)
        return "<null>";
    // Sized for the worst case plus the NUL: a string of 5 units gets 5 * 3 + 1 = 16 bytes.
    std::string out(size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(string),
                                                             kCFStringEncodingUTF8)) +
                        1,
                    '\0');
    if (!CFStringGetCString(string, out.data(), CFIndex(out.size()), kCFStringEncodingUTF8))
        return "<unconvertible>";
    // Cuts the unused tail at the first NUL, so a string with a NUL inside comes back only up to
    // that point: "a\0b" gives "a".
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

}  // namespace cftest
