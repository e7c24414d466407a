// CoreAudioTypes.h: stream formats, time stamps and channel descriptions (LP64 layouts).
#pragma once
#include <CoreAudio/CoreAudioBaseTypes.h>
