// AudioHardwareBaseAlone.cpp: <CoreAudio/AudioHardwareBase.h> compiles alone, as the first and only
// include.
#include <CoreAudio/AudioHardwareBase.h>
