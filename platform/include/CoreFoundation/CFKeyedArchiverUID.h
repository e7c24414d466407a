// CFKeyedArchiverUID.h: the UID values of keyed-archive property lists. Private on macOS (not
// part of the umbrella header); hosts and tests that inspect such lists include it directly.
#pragma once
#include <CoreFoundation/CFBase.h>

CF_EXTERN_C_BEGIN

typedef const struct __CFKeyedArchiverUID* CFKeyedArchiverUIDRef;

CF_EXPORT CFTypeID _CFKeyedArchiverUIDGetTypeID(void);
CF_EXPORT CFKeyedArchiverUIDRef _CFKeyedArchiverUIDCreate(CFAllocatorRef allocator, uint32_t value);
CF_EXPORT uint32_t _CFKeyedArchiverUIDGetValue(CFKeyedArchiverUIDRef uid);

CF_EXTERN_C_END
