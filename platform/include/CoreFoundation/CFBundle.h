// CFBundle.h: the loaded plug-in's bundle as a driver sees it at load: found by identifier, its
// Info.plist values and its resources. The host registers each bundle it loads (standin/Bundles.h),
// as the system does on macOS; bundles are never created here from a path.
#pragma once
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

CF_EXTERN_C_BEGIN

typedef struct __CFBundle* CFBundleRef;

CF_EXPORT CFTypeID CFBundleGetTypeID(void);
// Borrowed: the registered bundle with that CFBundleIdentifier, or NULL.
CF_EXPORT CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
// Borrowed: the value of the key in the bundle's Info.plist, or NULL.
CF_EXPORT CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
// Borrowed: the whole Info.plist.
CF_EXPORT CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
// Borrowed: the value of CFBundleIdentifier.
CF_EXPORT CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// +1: the bundle's folder, as a directory URL.
CF_EXPORT CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
// +1: Contents/Resources, as a directory URL.
CF_EXPORT CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
// +1 URL of Contents/Resources[/subDirName]/resourceName[.resourceType] when that file or folder
// exists, else NULL. The type is an extension, with or without its dot; NULL means the name is
// the whole file name. Looked for outside any localization first, then in Base.lproj and in the
// development region's (CFBundleDevelopmentRegion, else en) .lproj folder. A NULL name finds
// nothing here (CF would return the first resource of the type).
CF_EXPORT CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle,
                                           CFStringRef resourceName,
                                           CFStringRef resourceType,
                                           CFStringRef subDirName);

CF_EXTERN_C_END
