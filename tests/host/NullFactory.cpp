// A plug-in executable whose factory returns no driver, for the host's error tests. It has the
// factory's exact type: a call through a mismatched type is undefined (clang's UBSan says so).
#include <CoreFoundation/CoreFoundation.h>

extern "C" __attribute__((visibility("default"))) void* NullFactory(CFAllocatorRef, CFUUIDRef)
{
    return nullptr;
}
