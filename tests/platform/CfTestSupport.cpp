// CfTestSupport.cpp: helpers for the platform tests.
#include "CfTestSupport.hpp"

#include <fstream>
#include <iterator>
#include <vector>

namespace cftest
{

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

Ref Data(const std::string& bytes)
{
    return Ref(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
}

Ref MutableDictionary()
{
    return Ref(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks));
}

Ref MutableArray()
{
    return Ref(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
}

Ref ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Ref();
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    return Data(std::string(bytes.begin(), bytes.end()));
}

std::string Utf8(CFStringRef string)
{
    if (string == nullptr)
        return "<null>";
    std::string out(size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(string),
                                                             kCFStringEncodingUTF8)) +
                        1,
                    '\0');
    if (!CFStringGetCString(string, out.data(), CFIndex(out.size()), kCFStringEncodingUTF8))
        return "<unconvertible>";
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

}  // namespace cftest
