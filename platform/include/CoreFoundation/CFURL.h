// CFURL.h: what a device's icon and a bundle's resources need: URLs from text or file paths.
#pragma once
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

CF_EXTERN_C_BEGIN

typedef const struct __CFURL* CFURLRef;

CF_EXPORT CFTypeID CFURLGetTypeID(void);
CF_EXPORT CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator,
                                        const UInt8* URLBytes,
                                        CFIndex length,
                                        CFStringEncoding encoding,
                                        CFURLRef baseURL);
// Borrowed: the URL's text.
CF_EXPORT CFStringRef CFURLGetString(CFURLRef anURL);
// Borrowed: the URL the text is relative to, or NULL.
CF_EXPORT CFURLRef CFURLGetBaseURL(CFURLRef anURL);

typedef CFIndex CFURLPathStyle;
enum
{
    kCFURLPOSIXPathStyle = 0,
    kCFURLWindowsPathStyle = 2,
};

// +1 file URL ("file:///a%20b/c", a trailing slash for a directory); a relative path is taken
// relative to the current folder, as CF does. Only the POSIX style is supported here (else NULL).
CF_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator,
                                                 CFStringRef filePath,
                                                 CFURLPathStyle pathStyle,
                                                 Boolean isDirectory);
// +1: the path of a file URL, percent escapes decoded, without a trailing slash; NULL for a URL
// of another scheme.
CF_EXPORT CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
// The path as a C string (NUL included in maxBufLen); false when the buffer is too small or the
// URL is not a file URL. A relative URL is resolved against its base when asked.
CF_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url,
                                                   Boolean resolveAgainstBase,
                                                   UInt8* buffer,
                                                   CFIndex maxBufLen);

CF_EXTERN_C_END
