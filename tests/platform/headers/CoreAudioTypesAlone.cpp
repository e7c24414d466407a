// CoreAudioTypesAlone.cpp: <CoreAudio/CoreAudioTypes.h> compiles alone, as the first and only
// include.
#include <CoreAudio/CoreAudioTypes.h>
