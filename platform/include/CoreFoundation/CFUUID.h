// CFUUID.h: 128-bit identifiers. Constant UUIDs are immortal; CFEqual compares the bytes.
#pragma once
#include <CoreFoundation/CFBase.h>

// Converts 128-bit identifiers between sixteen separate bytes, a plain byte struct, hexadecimal
// text and an opaque CFUUIDRef. Ownership depends on the way in: the constant getter's result
// needs no release, while a reference from a Create function belongs to the caller, who balances
// it with CFRelease. The struct and text forms lead back out of the reference.
CF_EXTERN_C_BEGIN

typedef const struct __CFUUID* CFUUIDRef;

// Every field is a single byte, so the struct is 16 bytes with no padding and no endianness to
// convert.
typedef struct
{
    // Bytes follow the text from left to right: the 8-4-4-4-12 groups are bytes 0-3, 4-5, 6-7, 8-9
    // and 10-15, so text starting "01234567-89AB" gives byte0 = 0x01 and byte4 = 0x89.
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;

// Compare with CFGetTypeID before casting an untyped CFTypeRef to CFUUIDRef.
CF_EXPORT CFTypeID CFUUIDGetTypeID(void);
// Immortal: never released, the same object for the same bytes.
CF_EXPORT CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc,
                                                   UInt8 byte0,
                                                   UInt8 byte1,
                                                   UInt8 byte2,
                                                   UInt8 byte3,
                                                   UInt8 byte4,
                                                   UInt8 byte5,
                                                   UInt8 byte6,
                                                   UInt8 byte7,
                                                   UInt8 byte8,
                                                   UInt8 byte9,
                                                   UInt8 byte10,
                                                   UInt8 byte11,
                                                   UInt8 byte12,
                                                   UInt8 byte13,
                                                   UInt8 byte14,
                                                   UInt8 byte15);
// +1, unlike the constant getter above, though the byte arguments come in the same order.
CF_EXPORT CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc,
                                          UInt8 byte0,
                                          UInt8 byte1,
                                          UInt8 byte2,
                                          UInt8 byte3,
                                          UInt8 byte4,
                                          UInt8 byte5,
                                          UInt8 byte6,
                                          UInt8 byte7,
                                          UInt8 byte8,
                                          UInt8 byte9,
                                          UInt8 byte10,
                                          UInt8 byte11,
                                          UInt8 byte12,
                                          UInt8 byte13,
                                          UInt8 byte14,
                                          UInt8 byte15);
// +1; the struct is passed by value, so the caller's copy need not outlive the call.
CF_EXPORT CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
// +1, or NULL unless the text is 8-4-4-4-12 hexadecimal digits (either case).
CF_EXPORT CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr);
// +1: upper-case 8-4-4-4-12 text.
CF_EXPORT CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);
// Returned by value: the bytes stay usable after uuid is released.
CF_EXPORT CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

CF_EXTERN_C_END
