// CFString.h: immutable Unicode strings (UTF-8 inside the stand-in).
#pragma once
#include <stdarg.h>

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>

CF_EXTERN_C_BEGIN

typedef UInt32 CFStringEncoding;
enum
{
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
};

typedef CFOptionFlags CFStringCompareFlags;
enum
{
    kCFCompareCaseInsensitive = 1,
};

CF_EXPORT CFTypeID CFStringGetTypeID(void);

// +1, or NULL when the bytes up to the first NUL are invalid for the encoding.
CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc,
                                                const char* cStr,
                                                CFStringEncoding encoding);
// +1, or NULL when the bytes are invalid for the encoding. Embedded NULs are kept.
CF_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc,
                                              const UInt8* bytes,
                                              CFIndex numBytes,
                                              CFStringEncoding encoding,
                                              Boolean isExternalRepresentation);
CF_EXPORT CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);

// clang checks CF format strings as it does on macOS (%@ included).
#define CF_FORMAT_FUNCTION(F, A) __attribute__((format(__CFString__, F, A)))
#define CF_FORMAT_ARGUMENT(A) __attribute__((format_arg(A)))

// +1: printf's directives, and %@ for a CF object (a string as itself, a number or boolean by
// its value, anything else by CFCopyDescription; NULL as "(null)"); %s and %c in the system
// encoding (MacRoman), %S, %ls, %C and %lc UTF-16; %D, %U and %O as d, u and o; width and
// precision on text in UTF-16 units; positional arguments (%2$@) as in printf. NULL when the
// format is not a CFString or mixes positional and sequential arguments or leaves one out.
// The format options are not used.
CF_EXPORT CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc,
                                               CFDictionaryRef formatOptions,
                                               CFStringRef format,
                                               ...) CF_FORMAT_FUNCTION(3, 4);
CF_EXPORT CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc,
                                                           CFDictionaryRef formatOptions,
                                                           CFStringRef format,
                                                           va_list arguments)
    CF_FORMAT_FUNCTION(3, 0);

// Length in UTF-16 code units.
CF_EXPORT CFIndex CFStringGetLength(CFStringRef theString);
CF_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// False when the buffer (including the NUL) is too small or a character cannot be encoded.
CF_EXPORT Boolean CFStringGetCString(CFStringRef theString,
                                     char* buffer,
                                     CFIndex bufferSize,
                                     CFStringEncoding encoding);
// A pointer to the string's bytes in that encoding when they are stored so, else NULL.
CF_EXPORT const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
CF_EXPORT CFComparisonResult CFStringCompare(CFStringRef theString1,
                                             CFStringRef theString2,
                                             CFStringCompareFlags compareOptions);

CF_EXPORT CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef string);
CF_EXPORT Boolean CFStringGetFileSystemRepresentation(CFStringRef string,
                                                      char* buffer,
                                                      CFIndex maxBufLen);

// An immortal, uniqued string for a literal (what CFSTR expands to).
CF_EXPORT CFStringRef __CFStringMakeConstantString(const char* cStr);
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

CF_EXTERN_C_END
