// Compat.hpp: names that differ between SDK releases. The stand-in headers already define
// kAudioObjectPropertyElementMain (= 0, the older name being ...Master), so nothing is mapped here.
// Included by Object.hpp; any kit user may include it.
#pragma once

#include <CoreAudio/AudioHardwareBase.h>
