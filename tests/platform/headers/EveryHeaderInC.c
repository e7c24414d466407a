/* EveryHeaderInC.c: every header the stand-in installs compiles as C11, as a driver or host
 * written in C includes them (the plain-C driver includes the CoreAudio and mach ones; these
 * are the rest as well). */
#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CFKeyedArchiverUID.h>
#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>
#include <mach/mach_time.h>
#include <pthread.h>
#include <standin/Bundles.h>
#include <standin/HostClock.h>

/* The records keep their layout in C too. */
_Static_assert(sizeof(AudioServerPlugInIOCycleInfo) == 224, "IOCycleInfo is 224 bytes");
_Static_assert(sizeof(AudioServerPlugInDriverInterface) == 23 * sizeof(void*),
               "the driver interface is 23 pointers");
_Static_assert(sizeof(AudioServerPlugInClientInfo) == 24, "ClientInfo is 24 bytes");
