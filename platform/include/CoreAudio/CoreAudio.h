// CoreAudio.h: the framework's umbrella header (the parts the stand-in offers).
#pragma once
#include <CoreAudio/AudioHardwareBase.h>
#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreAudio/CoreAudioTypes.h>
