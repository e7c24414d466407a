// PlistFuzzer.cpp: property-list reading on arbitrary bytes. Whatever parses must also write
// in both forms, and the binary form must read back equal; nothing may crash, hang or leak.
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <cstdlib>

namespace
{

void ReleaseIfSet(CFTypeRef object)
{
    if (object != nullptr)
        CFRelease(object);
}

void CheckWrites(CFPropertyListRef list)
{
    CFDataRef xml =
        CFPropertyListCreateData(nullptr, list, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    CFDataRef binary =
        CFPropertyListCreateData(nullptr, list, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    if (xml == nullptr || binary == nullptr)
        std::abort();  // anything read must be writable

    // XML keeps dates to the second only, so it must read back, not necessarily equal.
    CFPropertyListRef fromXml = CFPropertyListCreateWithData(nullptr, xml, 0, nullptr, nullptr);
    CFPropertyListRef fromBinary =
        CFPropertyListCreateWithData(nullptr, binary, 0, nullptr, nullptr);
    if (fromXml == nullptr || fromBinary == nullptr || !CFEqual(fromBinary, list))
        std::abort();
    CFRelease(fromXml);
    CFRelease(fromBinary);
    CFRelease(xml);
    CFRelease(binary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    CFDataRef data = CFDataCreate(nullptr, bytes, CFIndex(size));
    CFPropertyListFormat format = 0;
    CFErrorRef error = nullptr;
    CFOptionFlags options = size % 3;  // immutable, mutable containers, containers and leaves
    CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, options, &format, &error);
    if ((list == nullptr) == (error == nullptr))
        std::abort();  // exactly one of a result and an error
    if (list != nullptr)
    {
        if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
            std::abort();
        CheckWrites(list);
        CFPropertyListRef copy = CFPropertyListCreateDeepCopy(nullptr, list, options);
        if (copy == nullptr || !CFEqual(copy, list))
            std::abort();
        CFRelease(copy);
    }
    ReleaseIfSet(list);
    ReleaseIfSet(error);
    CFRelease(data);
    return 0;
}
