// CFPlugInCOM.h: the COM shapes of CoreFoundation plug-ins (CF's own codes, not Windows').
#pragma once
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFUUID.h>

// Gives plug-in and host one binary layout for calling through a table of function pointers. A
// caller passes the interface pointer first, and status codes carry success or failure in their
// sign.
CF_EXTERN_C_BEGIN

typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void* LPVOID;
// A by-value struct here, not a reference, so QueryInterface receives its own copy of the bytes.
typedef CFUUIDBytes REFIID;

#define STDMETHODCALLTYPE

#define S_OK ((HRESULT)0x00000000L)
#define S_FALSE ((HRESULT)0x00000001L)
#define E_NOTIMPL ((HRESULT)0x80000001L)
#define E_OUTOFMEMORY ((HRESULT)0x80000002L)
#define E_INVALIDARG ((HRESULT)0x80000003L)
#define E_NOINTERFACE ((HRESULT)0x80000004L)
#define E_POINTER ((HRESULT)0x80000005L)
#define E_HANDLE ((HRESULT)0x80000006L)
#define E_ABORT ((HRESULT)0x80000007L)
#define E_FAIL ((HRESULT)0x80000008L)
#define E_ACCESSDENIED ((HRESULT)0x80000009L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)

// Only the sign counts, so S_FALSE (1) succeeds, while E_NOINTERFACE, 0x80000004, becomes
// -2147483644 as a 32-bit SInt32 and fails.
#define SUCCEEDED(Status) ((HRESULT)(Status) >= 0)
#define FAILED(Status) ((HRESULT)(Status) < 0)

#define IUnknownUUID                                                                              \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorSystemDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, \
                                   0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

// Member order is binary layout: _reserved keeps slot zero, putting QueryInterface one pointer in.
// The last member omits its semicolon, which the user supplies.
#define IUNKNOWN_C_GUTS                                                                     \
    void* _reserved;                                                                        \
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void* thisPointer, REFIID iid, LPVOID* ppv); \
    ULONG(STDMETHODCALLTYPE* AddRef)(void* thisPointer);                                    \
    ULONG(STDMETHODCALLTYPE* Release)(void* thisPointer)

typedef struct IUnknownVTbl
{
    IUNKNOWN_C_GUTS;
} IUnknownVTbl;

CF_EXTERN_C_END
