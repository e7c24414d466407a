// standin/Bundles.h: lets a host register the bundles it loads (not a macOS header), so that
// CFBundleGetBundleWithIdentifier finds a loaded plug-in as the system finds it on macOS. The
// plug-in never uses this; only hosts and tests do.
#pragma once
#include <CoreFoundation/CFBundle.h>

#ifdef __cplusplus
extern "C"
{
#endif

    // Registers the bundle in folder (the .driver folder) under its CFBundleIdentifier, read from
    // folder/Contents/Info.plist. False, registering nothing, when that plist cannot be read or
    // has no identifier. The same folder again counts the registration again; another folder
    // with that identifier takes the identifier over (a host that loads a second copy means
    // that one), with a count of one.
    __attribute__((visibility("default"))) Boolean StandInRegisterBundle(const char* folder);
    // Undoes one registration of the identifier; after the last, the identifier finds nothing.
    // Bundle objects are never freed, so what a plug-in borrowed stays valid while it runs.
    __attribute__((visibility("default"))) void StandInUnregisterBundle(CFStringRef identifier);

#ifdef __cplusplus
}
#endif
